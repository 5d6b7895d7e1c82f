// Tefillin order on the page: the engine sorts the list into sets of K, Y, S, I; the user may move items by hand.
import { S, curItem, usable } from './state.js';
import { sortItems } from './doccalls.js';
import { mark } from './scheduler.js';
import { setStatus } from './status.js';
import { msg } from './i18n.js';
import { checkAll, checksSettled } from './checks.js';

// Sorts the whole list by parshiyot and reports on the status line. The parshiyot are those of the latest
// checks, so a photo whose check is still under way is never sorted as unclassified.
export async function sortParshiyot() {
  await checksSettled();
  if (!S.items.some(usable)) return;
  const items = S.items.slice();
  const r = await sortItems(items);
  if (!r || !r.sorted) return;
  S.manualOrder = false;
  items.forEach((it, k) => {
    const f = r.fields[k] || {};
    it.parsha = f.parsha ? { k: f.parsha.k, sure: !!f.parsha.sure } : null;
    it.parshaFixed = !!f.parshaFixed;
    it.tefKind = f.tefKind ?? null;
    if (f.cY === null || f.cY === undefined) delete it.cY;
    else it.cY = f.cY;
  });
  // Items that left the list while the engine sorted stay out; items that arrived meanwhile follow.
  const sorted = r.order.map((i) => items[i]).filter((it) => S.items.includes(it));
  const cur = curItem();
  S.items = [...sorted, ...S.items.filter((it) => !sorted.includes(it))];
  S.cur = cur ? S.items.indexOf(cur) : S.items.length ? 0 : -1;
  mark({ list: true, view: true });
  await checkAll();
  const unsure = S.items.filter((it) => it.parsha && !it.parsha.sure).length;
  setStatus([msg('page.status.sorted', { sets: r.sets }), unsure && msg('page.status.sort_unsure', { n: unsure })]);
}

// Swaps the current item with its neighbour above (−1) or below (+1); the order is then the user's.
export function moveItem(d) {
  const i = S.cur;
  const j = i + d;
  if (i < 0 || i >= S.items.length || j < 0 || j >= S.items.length) return;
  [S.items[i], S.items[j]] = [S.items[j], S.items[i]];
  S.cur = j;
  S.manualOrder = true;
  checkAll();
  return mark({ list: true, view: true });
}
