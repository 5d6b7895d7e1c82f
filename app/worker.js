// Engine worker: has the WebAssembly engine decode photos, runs it on their pixels and keeps, for each item, its
// analysis, its decoded photo and its turned picture, within a byte budget.

import { zoomFactorOf } from './zoom.js';
import { keptFields } from './docapi.js';

const TIMES_KEPT = 64; // recent steps kept with their durations, for measurements

const times = [];
function timed(step, t0) {
  times.push({ step, ms: Math.round(performance.now() - t0) });
  if (times.length > TIMES_KEPT) times.shift();
}

let enginePromise = null;
// source: the engine's compiled module when given (a practice worker's), else its file.
function engine(source = null) {
  if (!enginePromise) {
    const base = self.location.origin;
    const t0 = performance.now();
    enginePromise = import(base + '/core.mjs')
      .then((m) => m.loadEngine(source || base + '/core.wasm'))
      .then((e) => {
        timed('load', t0);
        engineNow = e;
        return {
          call(name, args, buffers, step = name, opts = {}) {
            const t = performance.now();
            try {
              return e.call(name, args, buffers, opts);
            } finally {
              timed(step, t);
            }
          },
          read: e.read,
          free: e.free,
          module: e.module,
        };
      });
    enginePromise.catch(() => (enginePromise = null));
  }
  return enginePromise;
}

// Pixels kept at once, decoded photos and turned pictures together (a 12 MP photo takes 48 MB, its turned
// picture as much again): about four items' worth, the least recently used given back first.
const CACHE_BYTES = 400 * 1024 * 1024;

// An error while fetching or decoding the file: the page shows "could not open".
class LoadError extends Error {}
// The worker holds no analysis for the item (it was never analysed here): the page sends it whole.
class StaleError extends Error {}

// The file's bytes. src: the host's file address, or the Blob of a picked, dropped or cut-out picture (the
// page's policy lets a worker fetch only from its own origin, so in-memory pictures travel as Blobs, not as
// object addresses).
async function bytesOf(src) {
  const t0 = performance.now();
  let buf;
  if (src instanceof Blob) {
    buf = await src.arrayBuffer();
  } else {
    const res = await fetch(src);
    if (!res.ok) throw new Error('HTTP ' + res.status);
    buf = await res.arrayBuffer();
  }
  timed('fetch', t0);
  return new Uint8Array(buf);
}

// A file decoded by the browser, for the formats the engine holds no decoder for. No colour management: the
// batch tool reads a file's values as they are, and the page analyses the same.
async function browserDecode(file) {
  const t0 = performance.now();
  const bmp = await createImageBitmap(new Blob([file]), { imageOrientation: 'from-image', colorSpaceConversion: 'none' });
  timed('decode', t0);
  try {
    const t1 = performance.now();
    const c = new OffscreenCanvas(bmp.width, bmp.height);
    const g = c.getContext('2d', { willReadFrequently: true });
    g.drawImage(bmp, 0, 0);
    const px = g.getImageData(0, 0, bmp.width, bmp.height).data;
    timed('pixels', t1);
    return { w: bmp.width, h: bmp.height, px: new Uint8Array(px.buffer, px.byteOffset, px.byteLength) };
  } finally {
    bmp.close();
  }
}

// The photo upright as RGBA, decoded by the engine with the batch tool's own decoders, so that both see the
// same pixels; the browser decodes only what the engine cannot. The engine's picture stays in its memory
// (px a kept buffer), lent to each call on the photo: it never crosses to this side and back.
async function decode(src) {
  let file;
  try {
    file = await bytesOf(src);
  } catch (e) {
    throw new LoadError(String((e && e.message) || e));
  }
  const eng = await engine();
  let out;
  try {
    out = eng.call('decodeImage', {}, [file], 'decode', { keep: true });
  } catch (e) {
    throw new LoadError(String((e && e.message) || e));
  }
  if (out.result.decoded) return { w: out.result.w, h: out.result.h, px: out.buffers[out.result.buf] };
  try {
    return await browserDecode(file);
  } catch (e) {
    throw new LoadError(String((e && e.message) || e));
  }
}

// Item id → { src, photo, rot: {turn, img}, analysis, aid }; the map's order is the order of last use.
const items = new Map();
let analyses = 0; // each analysis is numbered, so a reference names exactly the one the page holds

// Gives back the pixels of a picture, which may be kept in the engine's memory.
function release(img) {
  if (img && img.px && !(img.px instanceof Uint8Array) && engineNow) engineNow.free(img.px);
}
let engineNow = null; // the loaded engine, for giving kept buffers back without waiting

function dropPhoto(e) {
  release(e.photo);
  e.photo = null;
}

function dropRot(e) {
  if (e.rot) release(e.rot.img);
  e.rot = null;
}

function entryOf(req) {
  let e = items.get(req.item);
  if (e && e.src !== req.src) {
    // another picture under the same id: nothing of the old one holds
    dropPhoto(e);
    dropRot(e);
    e = null;
  }
  if (!e) e = { src: req.src, photo: null, rot: null, analysis: null };
  items.delete(req.item);
  items.set(req.item, e);
  return e;
}

const keptBytes = (e) => (e.photo ? e.photo.px.byteLength : 0) + (e.rot ? e.rot.img.px.byteLength : 0);

// Gives back the pixels of the least recently used items until the budget holds; `keep` is in use.
function trim(keep) {
  let total = 0;
  for (const e of items.values()) total += keptBytes(e);
  for (const e of items.values()) {
    if (total <= CACHE_BYTES) break;
    if (e === keep) continue;
    total -= keptBytes(e);
    dropPhoto(e);
    dropRot(e);
  }
  // Still over with one item alone: its turned picture can be made again from the photo.
  if (total > CACHE_BYTES && keep.rot && keep.photo) dropRot(keep);
}

async function photoOf(e, req) {
  if (!e.photo) {
    e.photo = await decode(req.blob || req.url);
    trim(e);
  }
  return e.photo;
}

// The analysis to render with: the page's corrections over the worker's own record (its text-shape mask,
// which the page does not send again).
function analysisOf(e, req) {
  const a = req.analysis;
  if ('mask' in a) return a;
  const k = e.analysis;
  if (!k || k.q !== a.q || k.angle !== a.angle || k.W !== a.W || k.H !== a.H) throw new StaleError('no analysis kept');
  return { ...a, mask: k.mask };
}

async function turned(e, req) {
  if (e.rot && e.rot.turn === req.turn) return e.rot.img;
  dropRot(e);
  const photo = await photoOf(e, req);
  const eng = await engine();
  const out = eng.call('getRot', { photo: { w: photo.w, h: photo.h, buf: 0 }, analysis: analysisOf(e, req) }, [photo.px], 'getRot', { keep: true });
  e.rot = { turn: req.turn, img: { w: out.result.w, h: out.result.h, px: out.buffers[out.result.buf] } };
  trim(e);
  return e.rot.img;
}

// Column ci finished: from the kept turned picture when there is one, else turning only the part it reads.
async function render(e, req, analysis = analysisOf(e, req), ci = req.ci) {
  const eng = await engine();
  let out;
  if (e.rot && e.rot.turn === req.turn) {
    const r = e.rot.img;
    out = eng.call('colImage', { rot: { w: r.w, h: r.h, buf: 0 }, analysis, ci, render: req.render }, [r.px]);
  } else {
    const p = await photoOf(e, req);
    out = eng.call('colImageOfPhoto', { photo: { w: p.w, h: p.h, buf: 0 }, analysis, ci, render: req.render }, [p.px]);
  }
  return { w: out.result.w, h: out.result.h, px: out.buffers[out.result.buf] };
}

// The scale a picture of w × h is shown at in device pixels: fit is the view's zoom and size in CSS pixels
// ({zoom, width, height, dpr}) or a box ({w, h, dpr}).
function fitScale(fit, w, h) {
  if (!fit) return 1;
  const dpr = fit.dpr || 1;
  if (fit.zoom !== undefined) return zoomFactorOf(fit.zoom, { w, h }, { width: fit.width, height: fit.height }) * dpr;
  return Math.min(fit.w / w, fit.h / h) * dpr;
}

// The picture at the scale it is shown when that is smaller, with the size of the full one: what the view
// shows, without sending and drawing all of its pixels. Its pixels are this side's own.
async function fitted(img, fit) {
  const full = { fullW: img.w, fullH: img.h };
  const s = fitScale(fit, img.w, img.h);
  const eng = await engine();
  if (!(s > 0 && s < 1)) return { ...img, px: img.px instanceof Uint8Array ? img.px : eng.read(img.px), ...full };
  const out = eng.call('scaled', { img: { w: img.w, h: img.h, buf: 0 }, s }, [img.px]);
  return { w: out.result.w, h: out.result.h, px: out.buffers[out.result.buf], ...full };
}

async function encode(img, fmt) {
  const c = new OffscreenCanvas(img.w, img.h);
  c.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(img.px.buffer, img.px.byteOffset, img.px.byteLength), img.w, img.h), 0, 0);
  const blob = await c.convertToBlob(fmt === 'png' ? { type: 'image/png' } : { type: 'image/jpeg', quality: 0.95 });
  return new Uint8Array(await blob.arrayBuffer());
}

// Pixels sent to the page: a copy when the worker keeps the original.
const sent = (img, kept) => {
  const px = img.px === kept ? img.px.slice() : img.px;
  return { value: { ...img, px }, transfer: [px.buffer] };
};

const WARM_W = 800; // the practice page's size, pixels: large enough that every step of an analysis runs
const WARM_H = 600;

// A page of dark letter-like strokes in rows on light parchment, with a slight turn of its lines.
function practicePage() {
  const px = new Uint8Array(WARM_W * WARM_H * 4);
  for (let y = 0; y < WARM_H; y++) {
    for (let x = 0; x < WARM_W; x++) {
      const ly = y - Math.round(x * 0.02); // lines 1° off the level
      const inText = x > 300 && x < 900 && ly > 100 && ly < 800;
      const letter = inText && ly % 40 < 22 && x % 17 < 11 && ((x * 7 + ly * 3) >> 4) % 5 !== 0;
      const v = letter ? 40 : 225;
      const i = 4 * (y * WARM_W + x);
      px[i] = v;
      px[i + 1] = v - (letter ? 0 : 10);
      px[i + 2] = v - (letter ? 0 : 30);
      px[i + 3] = 255;
    }
  }
  return px;
}

// Set as the user's first request arrives: from then on the warm-up gives way (see warmUp).
let userWork = false;

// The next task of this worker: a request that arrived meanwhile is taken first.
const nextTask = () => new Promise((r) => setTimeout(r, 0));

// Runs the steps of a photo once on a small page, so the engine's code is compiled to its fast tier before
// the user's first photo (a browser first runs WebAssembly through a quick, slower compile and optimises a
// function only after it ran: a 12 MP photo's first analysis took four times its later ones in Node): each
// step of an analysis and its rendering first, as the analysis gains most, then the decoders. Each step is a task of
// its own, and here beside the user's work the warm-up stops as soon as the user asks for anything: a photo
// opened meanwhile waits at most for the one step running. Failures only cost that head start.
async function warmUp(eng) {
  const photo = { w: WARM_W, h: WARM_H, buf: 0 };
  const px = practicePage();
  const render = { docType: 'scroll', margin: 3, whiten: true, look: 'photo', whole: false };
  const kept = [];
  const keep = (out) => {
    kept.push(...out.buffers);
    return out;
  };
  let a = null;
  let rot = null;
  let col = null;
  const steps = [
    () => {
      a = eng.call('analyse', { photo, settings: { docType: 'scroll' } }, [px]).result;
      delete a.thumbnail;
    },
    () => a.cols && a.cols.length && (rot = keep(eng.call('getRot', { photo, analysis: a }, [px], 'getRot', { keep: true }))),
    () => rot && eng.call('colImage', { rot: { w: rot.result.w, h: rot.result.h, buf: 0 }, analysis: a, ci: 0, render }, [rot.buffers[0]]),
    () => a.cols && a.cols.length && (col = keep(eng.call('colImageOfPhoto', { photo, analysis: a, ci: 0, render }, [px], 'colImageOfPhoto', { keep: true }))),
    () => col && eng.call('scaled', { img: { w: col.result.w, h: col.result.h, buf: 0 }, s: 0.5 }, [col.buffers[0]]),
    async () => {
      const c = new OffscreenCanvas(WARM_W, WARM_H);
      c.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(px.buffer), WARM_W, WARM_H), 0, 0);
      const files = [];
      for (const type of ['image/jpeg', 'image/png']) files.push(new Uint8Array(await (await c.convertToBlob({ type })).arrayBuffer()));
      return files.map((file) => () => keep(eng.call('decodeImage', {}, [file], 'decodeImage', { keep: true })));
    },
  ];
  try {
    while (steps.length) {
      await nextTask();
      if (userWork) return false;
      const more = await steps.shift()();
      if (Array.isArray(more)) steps.unshift(...more);
    }
    return true;
  } catch (e) {
    console.error('engine warm-up failed', e);
    return false;
  } finally {
    for (const k of kept) eng.free(k);
  }
}

const ops = {
  async load() {
    await engine();
    return {};
  },
  // The warm-up runs in a practice worker of its own on this engine's compiled code: the browser optimises
  // that code for every instance of it, and the user's first photo, run here meanwhile, waits for none of it.
  // Where a worker cannot start one, the warm-up runs here, giving way to the user's requests.
  async warm() {
    const eng = await engine();
    const t0 = performance.now();
    let whole = false;
    let helper = null;
    try {
      if (typeof Worker !== 'function' || !eng.module) throw new Error('no practice worker here');
      helper = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
      whole = await new Promise((resolve, reject) => {
        helper.onmessage = (ev) => (ev.data.ok ? resolve(ev.data.value.whole) : reject(new Error(ev.data.message)));
        helper.onerror = (ev) => reject(new Error(ev.message || 'practice worker failed'));
        helper.postMessage({ id: 0, op: 'practise', req: { module: eng.module } });
      });
      timed('warm-up (practice worker)', t0);
    } catch (e) {
      whole = await warmUp(eng);
      timed(whole ? 'warm-up' : 'warm-up (cut short)', t0);
    } finally {
      if (helper) helper.terminate();
    }
    return {};
  },
  // In a practice worker: the warm-up on the engine's module sent by the engine worker.
  async practise(req) {
    const eng = await engine(req.module);
    return { value: { whole: await warmUp(eng) } };
  },
  // The recent steps with their durations in ms, oldest first; taken, so the next answer holds only newer ones.
  async timings() {
    return { value: times.splice(0) };
  },
  async analyse(req) {
    const e = entryOf(req);
    const photo = await photoOf(e, req);
    const eng = await engine();
    const out = eng.call('analyse', { photo: { w: photo.w, h: photo.h, buf: 0 }, settings: req.settings }, [photo.px]);
    const a = out.result;
    const tn = a.thumbnail;
    const px = tn && tn.w > 0 && tn.h > 0 ? out.buffers[tn.buf] : null;
    const thumb = px ? { w: tn.w, h: tn.h, px } : null;
    delete a.thumbnail;
    // Tefillin letters and first word measured again on the finished crop, free of table and cloth;
    // a failure keeps the analysis' own features.
    if (req.render && req.settings && req.settings.docType === 'tefillin' && a.found) {
      try {
        const f = eng.call('parshaFromCrop', { photo: { w: photo.w, h: photo.h, buf: 0 }, analysis: a, render: req.render }, [photo.px]);
        a.parsha = f.result;
      } catch (err) {
        console.error('parsha features on the crop failed', err);
      }
    }
    e.analysis = a;
    e.aid = ++analyses;
    if (e.rot && e.rot.turn !== req.turn) dropRot(e);
    // The result at the size the view shows it, when asked: switching to the item then needs no call.
    let shown = null;
    if (req.show && req.render && a.found && a.cols && a.cols.length) {
      try {
        // From the photo: a kept turned picture may be of the angle before this analysis.
        shown = await fitted(await render(e, { ...req, turn: null }, a, a.col ?? 0), req.show);
      } catch (err) {
        console.error('result picture after the analysis failed', err);
      }
    }
    const transfer = [thumb, shown].filter(Boolean).map((x) => x.px.buffer);
    return { value: { analysis: a, thumb, aid: e.aid, shown }, transfer };
  },
  // The turned photo (at most req.fit when given); the worker keeps its own for the item's next picture.
  async getRot(req) {
    const e = entryOf(req);
    const img = await turned(e, req);
    return sent(await fitted(img, req.fit), img.px);
  },
  // A thumbnail of column ci, made at its own height h (see the engine's colThumb).
  async colThumb(req) {
    const e = entryOf(req);
    const eng = await engine();
    const analysis = analysisOf(e, req);
    const args = { analysis, ci: req.ci, render: req.render, h: req.h };
    let out;
    if (e.rot && e.rot.turn === req.turn) {
      const r = e.rot.img;
      out = eng.call('colThumb', { ...args, rot: { w: r.w, h: r.h, buf: 0 } }, [r.px]);
    } else {
      const p = await photoOf(e, req);
      out = eng.call('colThumb', { ...args, photo: { w: p.w, h: p.h, buf: 0 } }, [p.px]);
    }
    const img = { w: out.result.w, h: out.result.h, px: out.buffers[out.result.buf] };
    return { value: img, transfer: [img.px.buffer] };
  },
  async colImage(req) {
    const e = entryOf(req);
    const img = await render(e, req);
    if (req.fmt) {
      const bytes = await encode(img, req.fmt);
      return { value: bytes, transfer: [bytes.buffer] };
    }
    const out = await fitted(img, req.fit);
    return { value: out, transfer: [out.px.buffer] };
  },
  async call(req) {
    const e = await engine();
    const out = e.call(req.name, req.args, req.buffers || []);
    return { value: out, transfer: out.buffers.map((b) => b.buffer) };
  },
  // A document call whose items may come as references to the analyses kept here: each gets the fields of
  // its analysis back (the page sends only its own fields and corrections).
  async docCall(req) {
    const list = req.args.items.map((x) => {
      if (!x.ref) return x;
      const { ref, ...own } = x;
      const e = items.get(ref.item);
      if (!e || e.src !== ref.src || !e.analysis || e.aid !== ref.aid) throw new StaleError('no analysis kept');
      return { ...own, ...keptFields(e.analysis, { sig: !!ref.sig }) };
    });
    return ops.call({ name: req.name, args: { ...req.args, items: list } });
  },
  // The parchments of a scan, each cut-out encoded as PNG for the page to hold; null for fewer than two.
  async scanParts(req) {
    const photo = await photoOf(entryOf(req), req); // kept: a scan of one parchment is analysed next
    const e = await engine();
    const out = e.call('scanParts', { photo: { w: photo.w, h: photo.h, buf: 0 }, name: req.name, seq: req.seq }, [photo.px]);
    const got = Array.isArray(out.result) ? out.result : null;
    if (!got) return { value: null };
    const parts = [];
    for (const p of got) {
      const png = await encode({ w: p.image.w, h: p.image.h, px: out.buffers[p.image.buf] }, 'png');
      parts.push({ ...p, image: null, png });
    }
    return { value: parts, transfer: parts.map((p) => p.png.buffer) };
  },
  // One item forgotten (removed, or its picture replaced); without an item every kept pixel is given back.
  async drop(req) {
    if (req.item === null || req.item === undefined) {
      for (const e of items.values()) {
        dropPhoto(e);
        dropRot(e);
      }
    } else {
      const e = items.get(req.item);
      if (e) {
        dropPhoto(e);
        dropRot(e);
      }
      items.delete(req.item);
    }
    return {};
  },
};

// Requests that are not the user's: the warm-up goes on beside them.
const BACKGROUND = new Set(['load', 'warm', 'practise', 'timings']);

self.onmessage = async (ev) => {
  const { id, op, req } = ev.data;
  if (!BACKGROUND.has(op)) userWork = true;
  try {
    const r = await ops[op](req || {});
    self.postMessage({ id, ok: true, value: r.value }, r.transfer || []);
  } catch (e) {
    self.postMessage({ id, ok: false, load: e instanceof LoadError, stale: e instanceof StaleError, message: String((e && e.message) || e) });
  }
};
