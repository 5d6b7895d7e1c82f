// Column checks on the page: the engine derives warnings, duplicates, flags and parshiyot; the page shows them.
import { S, curItem } from './state.js';
import { checkItems } from './doccalls.js';
import { updateListItem } from './list.js';
import { updatePanel } from './panel.js';
import { drawFrame } from './viewer.js';

let nextRun = 0;
let latest = Promise.resolve();

// Writes one check's results into the items it was computed from.
export function applyChecks(items, r) {
  items.forEach((it, k) => {
    const c = r.items[k];
    if (!c) return;
    it.dup = c.dup ?? null;
    it.flag = !!c.flag;
    if (!c.checked) return;
    if (Array.isArray(it.cols)) it.cols.forEach((col, i) => (col.warns = (c.warns && c.warns[i]) || []));
    it.parsha = c.parsha ? { k: c.parsha.k, sure: !!c.parsha.sure } : null;
  });
}

// Re-checks every item. Checks run in the engine's worker; when a newer check starts before an older one
// answers, the older answer is dropped, so the list always shows the checks of its latest state.
export function checkAll() {
  const run = ++nextRun;
  const items = S.items.slice();
  const p = checkItems(items)
    .then((r) => {
      if (run !== nextRun) return;
      applyChecks(items, r);
      S.flagged = r.flagged ?? items.filter((it) => it.flag).length;
      const wc = document.getElementById('warnCount');
      wc.textContent = S.flagged > 0 ? '(' + S.flagged + ')' : '';
      for (const it of items) updateListItem(it);
      const cur = curItem();
      if (cur) {
        updatePanel();
        if (S.mode === 'page' && S.view && cur.ready && !cur.error) drawFrame(cur);
      }
    })
    .catch((e) => console.error('checks failed', e));
  latest = p;
  return p;
}

// Settles when the latest check has been applied (or dropped for a newer one, which it then waits for).
export async function checksSettled() {
  let p;
  do {
    p = latest;
    await p;
  } while (p !== latest);
}
