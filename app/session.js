// The list and its corrections kept in the tab's session storage, so that a reload of the page (after a crash
// of the web process, say) brings them back.
import { S } from './state.js';

export const SESSION_KEY = 'velumoList';
const KEEP_MAX_ITEMS = 5000; // beyond this the list is not kept: its text would outgrow the storage

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const boxOf = (b) => (b ? { x0: b.x0, y0: b.y0, x1: b.x1, y1: b.y1 } : null);

// What is kept of one item: where its photo is and what the user set. Parts cut from a scan are kept as
// the scan itself, which is split again; a page file (no path) cannot be opened again and is left out.
function keptOf(it) {
  const entry = { path: it.path, name: it.partOf || it.name, dir: it.dir ?? '', mod: it.mod ?? 0, size: it.size ?? 0 };
  if (it.partOf) return { entry };
  const fix = {
    q: it.q ?? 0,
    angle: num(it.angle),
    col: num(it.col),
    cols: Array.isArray(it.cols)
      ? it.cols.map((c) => ({ box: boxOf(c.box), ...(c.auto ? { auto: boxOf(c.auto) } : {}), manual: !!c.manual, exclude: !!c.exclude }))
      : null,
    manual: !!it.manual,
    turnDoubt: !!it.turnDoubt,
  };
  return { entry, fix: it.ready && !it.error ? fix : null };
}

// The session as a plain object: {items: [{entry, fix}], cur, docType}.
export function sessionOf(s = S) {
  const items = [];
  const seen = new Set();
  let cur = -1;
  s.items.forEach((it, i) => {
    if (!it.path) return;
    const k = keptOf(it);
    const key = k.entry.path + '\n' + k.entry.mod + '\n' + k.entry.size;
    if (it.partOf && seen.has(key)) {
      if (i === s.cur) cur = items.length - 1;
      return;
    }
    seen.add(key);
    if (i === s.cur) cur = items.length;
    items.push(k);
  });
  return { items: items.slice(0, KEEP_MAX_ITEMS), cur, docType: s.docType };
}

export function keepSession(storage = globalThis.sessionStorage, s = S) {
  try {
    if (s.items.length > KEEP_MAX_ITEMS) storage.removeItem(SESSION_KEY);
    else storage.setItem(SESSION_KEY, JSON.stringify(sessionOf(s)));
  } catch {
    // not kept: a reload then starts with an empty list
  }
}

// The kept session, or null when there is none or it is unreadable.
export function keptSession(storage = globalThis.sessionStorage) {
  try {
    const v = JSON.parse(storage.getItem(SESSION_KEY) ?? 'null');
    return v && Array.isArray(v.items) && v.items.length ? v : null;
  } catch {
    return null;
  }
}
