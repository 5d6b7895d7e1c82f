// Engine client: the Web Worker holding the engine, and the page-side steps around analysis and rendering.
import { S, isWhole, useWhite, totAng } from './state.js';

let worker = null;
let nextId = 1;
const pending = new Map();

// A failure of the engine side; `load` tells a file that could not be opened from any other failure.
export class EngineError extends Error {
  constructor(message, load, stale = false) {
    super(message);
    this.load = load;
    this.stale = stale;
  }
}

function post(op, req, transfer = []) {
  if (!worker) {
    worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
    worker.onmessage = (ev) => {
      const { id, ok, value, load, stale, message } = ev.data;
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value);
      else p.reject(new EngineError(message, load, stale));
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

// Each item gets a stable id in the worker, which keeps its analysis, photo and turned picture under it.
const ids = new WeakMap();
let nextKey = 1;
const idOf = (it) => {
  if (!ids.has(it)) ids.set(it, nextKey++);
  return ids.get(it);
};
// The worker's reference to the analysis it keeps of the item (each analysis has its own number), or null
// before the item's first analysis.
const refOf = (it) => (it.aid ? { item: idOf(it), src: it.url, aid: it.aid } : null);
// The item as the worker knows it: its id, its picture, and the turn its turned picture is made with.
const itemReq = (it) => ({
  item: idOf(it), src: it.url, url: it.url, blob: blobOf(it), turn: totAng(it) + '@' + it.W + 'x' + it.H + '@' + it.bg,
});

// A rendering request with the page's corrections only (the worker holds the rest of the analysis); sent
// once more with the whole analysis when the worker has none for the item.
async function withAnalysis(op, it, req) {
  const { mask, ...light } = summaryOf(it);
  try {
    return await post(op, { ...itemReq(it), ...req, analysis: light });
  } catch (e) {
    if (!(e instanceof EngineError && e.stale)) throw e;
    return post(op, { ...itemReq(it), ...req, analysis: { ...light, mask } });
  }
}

// A w × h canvas of this thread and its drawing context, its pixels kept in memory rather than on the
// graphics processor: the view reads every picture it shows back (its mean), and in WebKitGTK, which keeps
// a plain canvas on the graphics processor, that read-back waited for the processor's queue (a median of
// 11 ms for a screen-size picture, up to 98 ms under load, against under 1 ms in memory), and so did every
// strip copied in.
export function pixelCanvas(w, h) {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return { c, g: c.getContext('2d', { willReadFrequently: true }) };
}

const imageDataOf = (img) => new ImageData(new Uint8ClampedArray(img.px.buffer, img.px.byteOffset, img.px.byteLength), img.w, img.h);

// Pixels from the worker ({w, h, px}) in a canvas of this thread. Plain pixels rather than bitmaps handed
// between threads: the canvas then holds exactly the worker's pixels in every engine.
export function canvasOf(img) {
  const { c, g } = pixelCanvas(img.w, img.h);
  g.putImageData(imageDataOf(img), 0, 0);
  return c;
}

// Takes an analysis record, numbered aid by the worker that keeps it, into the page item.
export function takeAnalysis(it, a, aid) {
  it.aid = aid;
  for (const k of ['W0', 'H0', 'q', 'angle', 'W', 'H', 's', 'bg', 'dark', 'letterH', 'mask', 'cols', 'col', 'found', 'fp', 'RW', 'RH', 'sy', 'medH', 'skewUnsure']) it[k] = a[k];
  if (a.parsha) {
    it.letters = a.parsha.letters ?? undefined;
    it.lastGap = a.parsha.lastGap ?? null;
    it.sig = a.parsha.sig && a.parsha.sig.length ? Float32Array.from(a.parsha.sig) : null;
  }
}

// Analyses one item in place as a document of the given type; rejects with EngineError (load set when the
// image could not be opened).
async function analyse(it, keepCol, docType = S.docType) {
  const s = { ...S, docType };
  const turn = it.turnReq ?? 0;
  const settings = {
    docType, whole: isWhole(it), q: it.q ?? 0, angle: it.angle ?? null, whiten: useWhite(s),
    margin: S.margin, keepCol: !!keepCol, col: it.col ?? null, prevCols: keepCol ? it.cols ?? [] : [],
    offX: it.offX ?? 0, offY: it.offY ?? 0, scanW: it.scanW ?? null, scanH: it.scanH ?? null,
  };
  const render = renderSettings(it, s);
  const show = s.mode === 'result' && S.stage ? fitOf({ zoom: S.zooms.result ?? 'width', ...S.stage }) : null;
  const { analysis: a, thumb, aid, shown } = await post('analyse', { ...itemReq(it), settings, render, show });
  // The user turned the photo again meanwhile: the analysis of that newer turn follows, and this one's
  // angles would overwrite it.
  if ((it.turnReq ?? 0) !== turn) return false;
  takeAnalysis(it, a, aid);
  it.turnDone = turn;
  // A turn found in doubt stays in doubt through analyses that keep it, until the user turns the photo.
  if (settings.angle === null) it.turnDoubt = !!a.turnDoubt;
  it.maskCanvas = null;
  it.ncols = it.cols.length;
  it.box = it.cols[it.col].box;
  it.manual = false;
  it.ready = true;
  it.saved = null;
  it.thumb = thumb ? canvasOf(thumb) : null;
  // The page's turned picture is of the old analysis; the worker keeps the photo for the next one.
  if (S.cache.it === it) S.cache = { it: null, rot: null };
  // The result as the view will show it, made by the worker right after the analysis; its canvas is filled
  // a strip per task, so that a batch's analyses never stall the page.
  if (shown) keep(it, shownKey(it, 'result', it.col ?? 0, render, show), canvasInSteps(shown), shown.px.byteLength);
  return true;
}

// The screen-size canvases last shown or made for each item, so that showing an item again needs no engine
// call and no copy of its pixels while nothing it depends on changed; the least recently used are given
// back past the budget.
const KEPT_BYTES = 192 * 1024 * 1024;
const kept = new Map(); // item → {key, canvas: a promise of it, bytes}; in the order of last use

function shownKey(it, mode, ci, render, fit) {
  const col = mode === 'result' && it.cols ? it.cols[ci] : null; // the whole page shows no frame
  const box = col ? [col.box.x0, col.box.y0, col.box.x1, col.box.y1] : null;
  const f = fit ? [fit.zoom, fit.width, fit.height, fit.w, fit.h, fit.dpr] : null;
  return JSON.stringify([mode, it.aid, it.url, ci, box, mode === 'result' ? render : null, f]);
}

function keep(it, key, canvas, bytes) {
  kept.delete(it);
  kept.set(it, { key, canvas, bytes });
  let total = 0;
  for (const k of kept.values()) total += k.bytes;
  for (const [o, k] of kept) {
    if (total <= KEPT_BYTES || o === it) break;
    total -= k.bytes;
    kept.delete(o);
  }
}

function keptCanvas(it, key) {
  const k = kept.get(it);
  if (!k || k.key !== key) return null;
  kept.delete(it);
  kept.set(it, k);
  return k.canvas;
}

// What a picture is made for: `view` is the place it is shown ({zoom, width, height}: the viewer's zoom and
// its stage in CSS pixels) or a box {w, h} in CSS pixels; in device pixels for the worker.
function fitOf(view) {
  if (!view) return null;
  const dpr = (typeof devicePixelRatio === 'number' && devicePixelRatio > 0 && devicePixelRatio) || 1;
  return { ...view, dpr };
}

const SHARPEN_SLACK = 1.1; // a picture shown this much larger than its pixels is made again at full size
const STRIP_PX = 128 * 1024; // pixels copied into a canvas filled in steps per task, so no task stalls the page

// Screen-size canvas → the request for its full-resolution picture, until it is needed.
const pendingFull = new WeakMap();
const resizes = typeof ResizeObserver === 'function' ? new ResizeObserver(onResize) : null;
let watched = null; // the one canvas watched: only the view's picture is ever made again

function watch(c) {
  if (watched && watched !== c) resizes.unobserve(watched);
  watched = c;
  resizes.observe(c);
}

function onResize(entries) {
  for (const en of entries) {
    const c = en.target;
    if (!c.isConnected) continue;
    const shown = c.clientWidth * ((typeof devicePixelRatio === 'number' && devicePixelRatio) || 1);
    const full = pendingFull.get(c);
    if (full && shown > c.width * SHARPEN_SLACK) {
      pendingFull.delete(c);
      resizes.unobserve(c);
      if (watched === c) watched = null;
      full().catch((e) => console.error('full-resolution picture failed', e));
    }
  }
}

// A canvas filled a strip of rows per task, with the size of the full picture it shows (as shownCanvas).
// The first strip waits for a task of its own too: the task that takes an analysis' answer stays short.
async function canvasInSteps(img) {
  const { c, g } = pixelCanvas(img.w, img.h);
  c.fullW = img.fullW ?? img.w;
  c.fullH = img.fullH ?? img.h;
  const data = imageDataOf(img);
  const rows = Math.max(1, Math.floor(STRIP_PX / img.w));
  for (let y = 0; y < img.h; y += rows) {
    await new Promise((r) => setTimeout(r, 0));
    g.putImageData(data, 0, 0, 0, y, img.w, Math.min(rows, img.h - y));
  }
  return c;
}

// The picture from the worker as a canvas; fullW, fullH: the size of the full picture it shows. With `full`
// (a view's picture), a smaller one is replaced where it is shown by the full picture once the view shows it
// larger than its pixels.
function shownCanvas(img, full) {
  const c = canvasOf(img);
  c.fullW = img.fullW ?? img.w;
  c.fullH = img.fullH ?? img.h;
  return asShown(c, full);
}

// A canvas put up again (see shownCanvas).
function asShown(c, full) {
  if (full && resizes && c.width < c.fullW) {
    pendingFull.set(c, async () => {
      const big = await canvasInSteps(await full());
      big.fullW = c.fullW;
      big.fullH = c.fullH;
      if (c.isConnected) c.replaceWith(big);
      if (S.view && S.view.canvas === c) S.view.canvas = big;
      if (S.cache.rot === c) S.cache = { ...S.cache, rot: big };
    });
    watch(c);
  }
  return c;
}

// The whole turned photo of the item as a canvas, kept for the item until it changes; made for the view
// when one is given (see fitOf), else at full resolution.
async function getRot(it, view) {
  if (S.cache.it === it && S.cache.rot) {
    const c = S.cache.rot;
    if (pendingFull.has(c) && resizes) watch(c);
    return c;
  }
  const full = view ? () => withAnalysis('getRot', it, {}) : null;
  const fit = fitOf(view);
  const key = shownKey(it, 'page', 0, null, fit);
  let rot = await keptCanvas(it, key);
  if (rot) asShown(rot, full);
  else {
    rot = shownCanvas(await withAnalysis('getRot', it, { fit }), full);
    if (fit) keep(it, key, Promise.resolve(rot), rot.width * rot.height * 4);
  }
  S.cache = { it, rot };
  return rot;
}

// Forgets what is kept of the item (removed, or its picture replaced); without one, every kept picture.
function dropCache(it) {
  if (!it || S.cache.it === it) S.cache = { it: null, rot: null };
  if (it) kept.delete(it);
  else kept.clear();
  if (worker) post('drop', { item: it ? idOf(it) : null }).catch(() => {});
}

// The finished picture of column ci as a canvas (made for the view when one is given, see fitOf), or
// encoded as 'jpg'/'png' bytes when fmt is given.
async function colImage(it, ci, fmt, view) {
  const render = renderSettings(it);
  if (fmt) return withAnalysis('colImage', it, { ci, render, fmt });
  const fit = fitOf(view);
  const key = shownKey(it, 'result', ci, render, fit);
  const zoomed = view && view.zoom !== undefined;
  const full = zoomed ? () => withAnalysis('colImage', it, { ci, render }) : null;
  const c = await keptCanvas(it, key);
  if (c) return asShown(c, full);
  const made = shownCanvas(await withAnalysis('colImage', it, { ci, render, fit }), full);
  if (fit) keep(it, key, Promise.resolve(made), made.width * made.height * 4);
  return made;
}

// A thumbnail canvas of the current column, at most h pixels high, made at that size by the worker.
async function thumbOf(it, h) {
  return canvasOf(await withAnalysis('colThumb', it, { ci: it.col ?? 0, render: renderSettings(it), h }));
}

// What a view's picture of the item is made from: equal keys, equal pictures (see drawView).
const viewKey = (it, mode, view) => {
  const fit = fitOf(view);
  return mode === 'result' ? shownKey(it, mode, it.col ?? 0, renderSettings(it), fit) : shownKey(it, mode, 0, null, fit);
};

export const engine = {
  // Loaded, then practised on a small page in the background (see the worker's warm-up).
  load: () =>
    post('load', {}).then(() => {
      post('warm', {}).catch(() => {});
    }),
  analyse,
  getRot,
  dropCache,
  colImage,
  finalOf: (it, view) => colImage(it, it.col ?? 0, null, view),
  viewKey,
  thumbOf,
  // The parchments of a scan as PNG cut-outs with their fields, or null (document logic).
  scanParts: (it) => post('scanParts', { ...itemReq(it), name: it.name, seq: it.seq ?? 0 }),
  // The worker's recent steps with their durations, [{step, ms}] (measurements).
  timings: () => post('timings', {}),
  // Any other engine call by name (document logic): {result, buffers}.
  call: (name, args, buffers = []) => post('call', { name, args, buffers }, buffers.map((b) => b.buffer)),
  // A document call whose args.items carry the references of refOf (see docapi's refSummaryOf): the worker
  // fills in what it keeps of each analysis; rejects as stale when it keeps none for an item.
  docCall: (name, args) => post('docCall', { name, args }),
  refOf,
};
