// Column checks on the page: the engine derives warnings, duplicates, flags and parshiyot; the page shows them.
import { S } from './state.js';
import { checkItems } from './doccalls.js';
import { mark } from './scheduler.js';

let nextRun = 0;
let latest = Promise.resolve();

const ints = (v) => (Array.isArray(v) ? v.filter(Number.isInteger) : []);

// Writes one check's results into the items it was computed from: with the duplicates and flags, the
// columns each item saves (right to left) and their line counts, which every view and count reads.
export function applyChecks(items, r) {
  items.forEach((it, k) => {
    const c = r.items[k];
    if (!c) return;
    it.dup = c.dup ?? null;
    it.flag = !!c.flag;
    it.savedCols = ints(c.saved);
    it.savedLines = ints(c.lines);
    if (!c.checked) return;
    if (Array.isArray(it.cols)) it.cols.forEach((col, i) => (col.warns = (c.warns && c.warns[i]) || []));
    it.parsha = c.parsha ? { k: c.parsha.k, sure: !!c.parsha.sure } : null;
  });
}

// Re-checks every item. Checks run in the engine's worker; when a newer check starts before an older one
// answers, the older answer is dropped, so the list always shows the checks of its latest state. Settles
// once the latest check started so far has been applied.
export function checkAll() {
  const run = ++nextRun;
  const items = S.items.slice();
  const p = checkItems(items)
    .then((r) => {
      if (run !== nextRun) return;
      applyChecks(items, r);
      S.flagged = r.flagged ?? items.filter((it) => it.flag).length;
      mark({ items, panel: true, frames: true });
    })
    .catch((e) => console.error('checks failed', e));
  latest = p;
  return checksSettled();
}

// Settles when the latest check has been applied (or dropped for a newer one, which it then waits for).
export async function checksSettled() {
  let p;
  do {
    p = latest;
    await p;
  } while (p !== latest);
}
