// Engine worker: decodes photos, runs the WebAssembly engine on their pixels and keeps the one turned image.

let enginePromise = null;
function engine() {
  if (!enginePromise) {
    const base = self.location.origin;
    enginePromise = import(base + '/core.mjs').then((m) => m.loadEngine(base + '/core.wasm'));
    enginePromise.catch(() => (enginePromise = null));
  }
  return enginePromise;
}

// An error while fetching or decoding the file: the page shows "could not open".
class LoadError extends Error {}

// src: the host's file address, or the Blob of a picked, dropped or cut-out picture (the page's policy lets a
// worker fetch only from its own origin, so in-memory pictures travel as Blobs, not as object addresses).
async function decode(src) {
  let bmp;
  try {
    let blob = src;
    if (!(src instanceof Blob)) {
      const res = await fetch(src);
      if (!res.ok) throw new Error('HTTP ' + res.status);
      blob = await res.blob();
    }
    bmp = await createImageBitmap(blob, { imageOrientation: 'from-image' });
  } catch (e) {
    throw new LoadError(String((e && e.message) || e));
  }
  try {
    const c = new OffscreenCanvas(bmp.width, bmp.height);
    const g = c.getContext('2d', { willReadFrequently: true });
    g.drawImage(bmp, 0, 0);
    const px = g.getImageData(0, 0, bmp.width, bmp.height).data;
    return { w: bmp.width, h: bmp.height, px: new Uint8Array(px.buffer, px.byteOffset, px.byteLength) };
  } finally {
    bmp.close();
  }
}

// The one turned full-resolution image: key names the item and its rotation.
let rot = null; // { key, img }

async function turned(req) {
  if (rot && rot.key === req.key) return rot.img;
  rot = null;
  const photo = await decode(req.blob || req.url);
  const e = await engine();
  const out = e.call('getRot', { photo: { w: photo.w, h: photo.h, buf: 0 }, analysis: req.analysis }, [photo.px]);
  const img = { w: out.result.w, h: out.result.h, px: out.buffers[out.result.buf] };
  rot = { key: req.key, img };
  return img;
}

async function render(req) {
  const src = await turned(req);
  const e = await engine();
  const out = e.call('colImage', { rot: { w: src.w, h: src.h, buf: 0 }, analysis: req.analysis, ci: req.ci, render: req.render }, [src.px]);
  return { w: out.result.w, h: out.result.h, px: out.buffers[out.result.buf] };
}

async function encode(img, fmt) {
  const c = new OffscreenCanvas(img.w, img.h);
  c.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(img.px.buffer, img.px.byteOffset, img.px.byteLength), img.w, img.h), 0, 0);
  const blob = await c.convertToBlob(fmt === 'png' ? { type: 'image/png' } : { type: 'image/jpeg', quality: 0.95 });
  return new Uint8Array(await blob.arrayBuffer());
}

const ops = {
  async load() {
    await engine();
    return {};
  },
  async analyse(req) {
    const photo = await decode(req.blob || req.url);
    const e = await engine();
    const out = e.call('analyse', { photo: { w: photo.w, h: photo.h, buf: 0 }, settings: req.settings }, [photo.px]);
    const a = out.result;
    const tn = a.thumbnail;
    const px = tn && tn.w > 0 && tn.h > 0 ? out.buffers[tn.buf] : null;
    const thumb = px ? { w: tn.w, h: tn.h, px } : null;
    delete a.thumbnail;
    // Tefillin letters and first word measured again on the finished crop, free of table and cloth;
    // a failure keeps the analysis' own features.
    if (req.render && req.settings && req.settings.docType === 'tefillin' && a.found) {
      try {
        const f = e.call('parshaFromCrop', { photo: { w: photo.w, h: photo.h, buf: 0 }, analysis: a, render: req.render }, [photo.px]);
        a.parsha = f.result;
      } catch (err) {
        console.error('parsha features on the crop failed', err);
      }
    }
    return { value: { analysis: a, thumb }, transfer: thumb ? [thumb.px.buffer] : [] };
  },
  // A copy of the turned image: the worker keeps its own for the next picture of the item.
  async getRot(req) {
    const img = await turned(req);
    const px = img.px.slice();
    return { value: { w: img.w, h: img.h, px }, transfer: [px.buffer] };
  },
  async colImage(req) {
    const img = await render(req);
    if (req.fmt) {
      const bytes = await encode(img, req.fmt);
      return { value: bytes, transfer: [bytes.buffer] };
    }
    return { value: img, transfer: [img.px.buffer] };
  },
  async call(req) {
    const e = await engine();
    const out = e.call(req.name, req.args, req.buffers || []);
    return { value: out, transfer: out.buffers.map((b) => b.buffer) };
  },
  // The parchments of a scan, each cut-out encoded as PNG for the page to hold; null for fewer than two.
  async scanParts(req) {
    const photo = await decode(req.blob || req.url);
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
  async drop(req) {
    if (!req.item || (rot && rot.key.startsWith(req.item + '@'))) rot = null;
    return {};
  },
};

self.onmessage = async (ev) => {
  const { id, op, req } = ev.data;
  try {
    const r = await ops[op](req || {});
    self.postMessage({ id, ok: true, value: r.value }, r.transfer || []);
  } catch (e) {
    self.postMessage({ id, ok: false, load: e instanceof LoadError, message: String((e && e.message) || e) });
  }
};
