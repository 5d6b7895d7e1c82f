// Document types: the type detected from a batch's first images, and scans split into parts.
import { S, curItem } from './state.js';
import { engine } from './engine.js';
import { urlOf } from './source.js';
import { mark } from './scheduler.js';
import { partOrder, typeOfBatch } from './doccalls.js';

export function releaseParts(parts) {
  for (const p of parts) if (p.url && p.url.startsWith('blob:') && !S.items.includes(p)) URL.revokeObjectURL(p.url);
}

// One image's line count for the type: its first parchment analysed as a mezuza, the first column's count.
async function probeLines(it) {
  if (!it.url) it.url = urlOf(it);
  if (it._parts === undefined) it._parts = it.partOf ? null : await scanParts(it);
  const part = it._parts && it._parts.length ? it._parts[0] : null;
  // A stand-in is analysed, so that an item already in the list keeps its own analysis and corrections.
  const probe = { ...(part ?? it), angle: null, col: null, q: 0, cols: null, ready: false, found: false };
  await engine.analyse(probe, false, 'mezuza');
  const c0 = probe.cols && probe.cols.length ? probe.cols[0] : null;
  return c0 ? c0.lines : null;
}

// The type of a batch: its first items probed in order until the engine judges their line counts to agree,
// so that one doubtful photo cannot type the batch. Each probed item is added to `probed`. An image that
// fails gives no count; when every probe failed, the first failure is passed on.
export async function detectType(items, probed = []) {
  const remembered = S.docType;
  const lines = [];
  let judged = { type: remembered, decided: false, probes: Infinity };
  let failure = null;
  for (const it of items) {
    if (judged.decided || lines.length >= judged.probes) break;
    probed.push(it);
    try {
      lines.push(await probeLines(it));
    } catch (e) {
      failure ??= e;
      lines.push(null);
    }
    judged = await typeOfBatch(lines, remembered);
  }
  if (failure && lines.every((n) => n == null)) throw failure;
  if (judged.type === 'scroll')
    for (const it of probed)
      if (it._parts) {
        releaseParts(it._parts);
        it._parts = null;
      }
  return judged.type;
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
  engine.dropCache(it);
  if (it.url && it.url.startsWith('blob:')) URL.revokeObjectURL(it.url);
  if (wasCur) S.cur = i;
  mark({ list: true, view: wasCur });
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
  mark({ list: true, view: true });
}
