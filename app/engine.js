// Engine client: the Web Worker holding the engine, and the page-side steps around analysis and rendering.
import { S, isWhole, useWhite, totAng } from './state.js';

let worker = null;
let nextId = 1;
const pending = new Map();

// A failure of the engine side; `load` tells a file that could not be opened from any other failure.
export class EngineError extends Error {
  constructor(message, load) {
    super(message);
    this.load = load;
  }
}

function post(op, req, transfer = []) {
  if (!worker) {
    worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
    worker.onmessage = (ev) => {
      const { id, ok, value, load, message } = ev.data;
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value);
      else p.reject(new EngineError(message, load));
    };
    worker.onerror = (ev) => {
      for (const p of pending.values()) p.reject(new EngineError(ev.message || 'engine worker failed', false));
      pending.clear();
    };
  }
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    worker.postMessage({ id, op, req }, transfer);
  });
}

// What the engine needs to know of an item to render it (no pixels, no page objects).
export function summaryOf(it) {
  return {
    W0: it.W0, H0: it.H0, q: it.q ?? 0, angle: it.angle ?? 0, W: it.W, H: it.H, s: it.s, bg: it.bg,
    dark: it.dark ?? 100, letterH: it.letterH ?? 30, mask: it.mask ?? null, cols: it.cols ?? [], col: it.col ?? 0,
    found: !!it.found, fp: it.fp ?? '', RW: it.RW, RH: it.RH, sy: it.sy, medH: it.medH,
  };
}

export function renderSettings(it, s = S) {
  return {
    docType: s.docType, margin: s.margin, dewarp: !!s.dewarp, look: s.look, whiten: useWhite(s),
    whole: isWhole(it), darkBg: !!it.darkBg,
  };
}

// The picture itself for a picked or dropped file (it.file) or an in-memory cut-out (it.blob).
export const blobOf = (it) => it.file || it.blob || null;

// Each item gets a stable key for the worker's turned image; the rotation is part of it.
const ids = new WeakMap();
let nextKey = 1;
const keyOf = (it) => {
  if (!ids.has(it)) ids.set(it, nextKey++);
  return ids.get(it) + '@' + totAng(it) + '@' + it.url;
};

// Pixels from the worker ({w, h, px}) in a canvas of this thread. Plain pixels rather than bitmaps handed
// between threads: the canvas then holds exactly the worker's pixels in every engine.
export function canvasOf(img) {
  const c = document.createElement('canvas');
  c.width = img.w;
  c.height = img.h;
  const data = new ImageData(new Uint8ClampedArray(img.px.buffer, img.px.byteOffset, img.px.byteLength), img.w, img.h);
  c.getContext('2d').putImageData(data, 0, 0);
  return c;
}

// Analyses one item in place as a document of the given type; rejects with EngineError (load set when the
// image could not be opened).
async function analyse(it, keepCol, docType = S.docType) {
  const s = { ...S, docType };
  const settings = {
    docType, whole: isWhole(it), q: it.q ?? 0, angle: it.angle ?? null, whiten: useWhite(s),
    margin: S.margin, keepCol: !!keepCol, col: it.col ?? null, prevCols: keepCol ? it.cols ?? [] : [],
    offX: it.offX ?? 0, offY: it.offY ?? 0, scanW: it.scanW ?? null, scanH: it.scanH ?? null,
  };
  const { analysis: a, thumb } = await post('analyse', { url: it.url, blob: blobOf(it), settings, render: renderSettings(it, s) });
  for (const k of ['W0', 'H0', 'q', 'angle', 'W', 'H', 's', 'bg', 'dark', 'letterH', 'mask', 'cols', 'col', 'found', 'fp', 'RW', 'RH', 'sy', 'medH']) it[k] = a[k];
  if (a.parsha) {
    it.letters = a.parsha.letters ?? undefined;
    it.lastGap = a.parsha.lastGap ?? null;
    it.sig = a.parsha.sig && a.parsha.sig.length ? Float32Array.from(a.parsha.sig) : null;
  }
  it.maskCanvas = null;
  it.ncols = it.cols.length;
  it.box = it.cols[it.col].box;
  it.manual = false;
  it.ready = true;
  it.saved = null;
  it.thumb = thumb ? canvasOf(thumb) : null;
  if (S.cache.it === it) dropCache(it);
}

// The whole turned photo of the item as a canvas, kept for the item until it changes.
async function getRot(it) {
  if (S.cache.it === it && S.cache.rot) return S.cache.rot;
  const rot = canvasOf(await post('getRot', { key: keyOf(it), url: it.url, blob: blobOf(it), analysis: summaryOf(it) }));
  S.cache = { it, rot };
  return rot;
}

function dropCache(it) {
  if (!it || S.cache.it === it) S.cache = { it: it ? S.cache.it : null, rot: null };
  if (worker) post('drop', { item: it ? keyOf(it).split('@')[0] : null }).catch(() => {});
}

// The finished picture of column ci as a canvas, or encoded as 'jpg'/'png' bytes when fmt is given.
async function colImage(it, ci, fmt) {
  const got = await post('colImage', {
    key: keyOf(it), url: it.url, blob: blobOf(it), analysis: summaryOf(it), ci, render: renderSettings(it), fmt: fmt || null,
  });
  return fmt ? got : canvasOf(got);
}

export const engine = {
  load: () => post('load', {}),
  analyse,
  getRot,
  dropCache,
  colImage,
  finalOf: (it) => colImage(it, it.col ?? 0),
  // The parchments of a scan as PNG cut-outs with their fields, or null (document logic).
  scanParts: (it) => post('scanParts', { url: it.url, blob: blobOf(it), name: it.name, seq: it.seq ?? 0 }),
  // Any other engine call by name (document logic): {result, buffers}.
  call: (name, args, buffers = []) => post('call', { name, args, buffers }, buffers.map((b) => b.buffer)),
};
