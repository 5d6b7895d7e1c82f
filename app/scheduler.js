// One render per frame: what became stale is marked here, and the list, panel and viewer are drawn from the state.
const stale = { list: false, items: new Set(), thumbs: new Set(), panel: false, view: false, frames: false, keepScroll: false, texts: false };
let renderers = {};
let planned = null; // the promise of the next flush, while one is planned

// The views' draw functions: {texts(), list(), item(it), thumb(it), panel(), view(keepScroll) → promise, frames()},
// and done(), called after each render (the list is kept for a reload then).
export function setRenderers(r) {
  renderers = r;
}

const nextFrame = (f) =>
  typeof requestAnimationFrame === 'function' && !(typeof document !== 'undefined' && document.hidden)
    ? requestAnimationFrame(() => f())
    : setTimeout(f, 0);

async function flush() {
  planned = null;
  const s = { ...stale };
  stale.list = stale.panel = stale.view = stale.frames = stale.keepScroll = stale.texts = false;
  stale.items = new Set();
  stale.thumbs = new Set();
  if (s.texts && renderers.texts) renderers.texts();
  if (renderers.thumb) for (const it of s.thumbs) renderers.thumb(it);
  if (s.list && renderers.list) renderers.list();
  else if (renderers.item) for (const it of s.items) renderers.item(it);
  if ((s.panel || s.view || s.list) && renderers.panel) renderers.panel();
  if (s.view && renderers.view) await renderers.view(s.keepScroll);
  else if (s.frames && renderers.frames) renderers.frames();
  if (renderers.done) renderers.done();
}

// Marks what became stale: {texts, list, item, items, thumb, panel, view, frames, keepScroll}; answers a promise settled once it is drawn.
export function mark(what = {}) {
  if (what.list) stale.list = true;
  if (what.item) stale.items.add(what.item);
  if (what.items) for (const it of what.items) stale.items.add(it);
  if (what.panel) stale.panel = true;
  if (what.view) stale.view = true;
  if (what.thumb) stale.thumbs.add(what.thumb);
  if (what.frames) stale.frames = true;
  if (what.keepScroll) stale.keepScroll = true;
  if (what.texts) stale.texts = true;
  if (!planned) planned = new Promise((resolve) => nextFrame(() => flush().then(resolve, (e) => {
    console.error('render failed', e);
    resolve();
  })));
  return planned;
}

// Everything stale that the current item shows: its row, the panel and the view.
export const markItem = (it, extra = {}) => mark({ item: it, panel: true, view: true, ...extra });
