// Document types: the type buttons, the type detected from a batch's first image, and scans split into parts.
import { S, savePrefs, curItem } from './state.js';
import { engine } from './engine.js';
import { enqueue } from './queue.js';
import { renderList, updateListItem, select, urlOf } from './list.js';
import { show } from './viewer.js';
import { updatePanel } from './panel.js';
import { partOrder, typeOfLines } from './doccalls.js';

const usable = (it) => it && it.ready && !it.error;

// Every analysed item analysed again in the current settings (angle and column kept), the current one first.
export function reanalyseAll() {
  const cur = curItem();
  const order = [cur, ...S.items.filter((x) => x !== cur)].filter(usable);
  return Promise.all(
    order.map((it) =>
      enqueue(async () => {
        if (!S.items.includes(it) || !usable(it)) return;
        await engine.analyse(it, true);
        updateListItem(it);
        if (curItem() === it) await show();
      }),
    ),
  );
}

// A choice by hand ends automatic detection unless keepAuto; a new type clears the saved marks and
// analyses every analysed item again. 'auto' is the Auto button.
export function setDocType(t, keepAuto = false) {
  if (t === 'auto') return autoButton();
  if (!keepAuto && S.auto) {
    S.auto = false;
    savePrefs();
    updatePanel();
  }
  if (t === S.docType) return Promise.resolve();
  S.docType = t;
  savePrefs();
  updatePanel();
  for (const it of S.items) {
    it.saved = null;
    updateListItem(it);
  }
  return reanalyseAll();
}

// Auto button: detection on, and the type of the first analysed item detected again.
function autoButton() {
  S.auto = true;
  savePrefs();
  updatePanel();
  const first = S.items.find(usable);
  if (!first) return Promise.resolve();
  return enqueue(async () => {
    if (!S.items.includes(first)) return;
    let type;
    try {
      type = await detectType(first);
    } finally {
      // An item already in the list is never split: the cut-outs of the probe are not needed.
      if (first._parts) releaseParts(first._parts);
      if (first._parts !== undefined) first._parts = null;
    }
    // Not awaited: the re-analyses it queues run after this task.
    setDocType(type, true);
    try {
      await engine.analyse(first);
    } catch (e) {
      console.error('analysis failed:', first.name, e);
      first.error = true;
      first.ready = true;
      first.errMsg = e && e.load ? 'не удалось открыть' : 'ошибка обработки';
    }
    updateListItem(first);
    if (curItem() === first) await show();
  });
}

export function releaseParts(parts) {
  for (const p of parts) if (p.url && p.url.startsWith('blob:') && !S.items.includes(p)) URL.revokeObjectURL(p.url);
}

function forget(it) {
  it.angle = null;
  it.col = null;
  it.q = 0;
  it.ready = false;
  it.cols = null;
  it.found = false;
  it.thumb = null;
}

// The type of an item's document: its first parchment analysed as a mezuza, then judged by its line count.
export async function detectType(it) {
  const remembered = S.docType;
  S.docType = 'mezuza';
  let probe = it;
  try {
    if (!it.url) it.url = urlOf(it);
    if (it._parts === undefined) it._parts = it.partOf ? null : await scanParts(it);
    probe = it._parts && it._parts.length ? it._parts[0] : it;
    await engine.analyse(probe);
  } finally {
    S.docType = remembered;
  }
  const c0 = probe.cols && probe.cols.length ? probe.cols[0] : null;
  const lines = c0 ? c0.lines : null;
  // At once, so that nothing sees the probe's analysis as the item's own.
  forget(it);
  if (probe !== it) forget(probe);
  updateListItem(it);
  const type = await typeOfLines(lines, remembered);
  if (type === 'scroll' && it._parts) {
    releaseParts(it._parts);
    it._parts = null;
  }
  return type;
}

// The parchments of a scan as new items, each cut-out held as a PNG under an object address; null for one.
export async function scanParts(it) {
  if (!it.url) it.url = urlOf(it);
  const got = await engine.scanParts(it);
  if (!got || !got.length) return null;
  return got.map((p) => {
    const blob = new Blob([p.png], { type: 'image/png' });
    return {
      name: p.name,
      dir: it.dir,
      path: it.path,
      mod: it.mod,
      size: it.size,
      blob,
      url: URL.createObjectURL(blob),
      partOf: it.name,
      part: p.part,
      parts: p.parts,
      angle: null,
      col: null,
      ready: false,
      scanId: it.scanId,
      scanNum: it.scanNum,
      seq: (it.seq ?? 0) + p.part / 100,
      darkBg: !!p.darkBg,
      offX: p.offX,
      offY: p.offY,
      scanW: p.scanW,
      scanH: p.scanH,
      cx: p.cx,
      cy: p.cy,
      pw: p.pw,
      ph: p.ph,
      stem: p.stem,
      ext: p.ext,
    };
  });
}

// Puts the parts in the item's place; answers the parts, or none when the item has left the list.
export function replaceWithParts(it, parts) {
  const i = S.items.indexOf(it);
  if (i < 0) return [];
  const wasCur = S.cur === i;
  S.items.splice(i, 1, ...parts);
  if (S.cur > i) S.cur += parts.length - 1;
  if (S.cache.it === it) engine.dropCache(it);
  if (it.url && it.url.startsWith('blob:')) URL.revokeObjectURL(it.url);
  renderList();
  if (wasCur) select(i);
  return parts;
}

// Analysed parts of one scan into reading order by their straightened text.
export async function orderParts(parts) {
  let places;
  try {
    places = await partOrder(parts);
  } catch (e) {
    console.error('part order failed', e);
    return;
  }
  if (!places || !places.length) return;
  const ordered = places.map((p) => parts[p.index]);
  places.forEach((p) => (parts[p.index].seq = p.seq));
  const pos = parts.map((p) => S.items.indexOf(p));
  if (pos.some((i) => i < 0)) return;
  const cur = curItem();
  pos.sort((a, b) => a - b);
  pos.forEach((at, k) => (S.items[at] = ordered[k]));
  places.forEach((p) => {
    parts[p.index].part = p.part;
    parts[p.index].name = p.name;
  });
  S.cur = cur ? Math.max(0, S.items.indexOf(cur)) : S.cur;
  renderList();
  updatePanel();
}
