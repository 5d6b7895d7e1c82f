// Viewer: the result or the whole turned page of the current item, its zoom, and the draggable frames.
import { S, curItem, usable, cropRect, cropRectB, turning } from './state.js';
import { engine, pixelCanvas } from './engine.js';
import { zoomFactorOf, stepFrom } from './zoom.js';
import { setCol, frameMoved, setStageSize, setZoomLevel } from './commands.js';
import { mark } from './scheduler.js';
import { t } from './i18n.js';

const MIN_SIDE = 20; // frame pixels a dragged edge keeps from the opposite one
const THUMB_H = 64;

let showToken = 0;

const $ = (id) => document.getElementById(id);

const REPORT_SIDE = 16; // the drawn picture is averaged over a copy this many pixels square
let drawnSeq = 0;

// A message in place of the picture; name: the item it is about, shown above it.
function stageMessage(text, name) {
  const wrap = $('canvasWrap');
  wrap.textContent = '';
  wrap.classList.remove('clip');
  const m = document.createElement('div');
  m.className = 'msg';
  if (name) {
    const n = document.createElement('div');
    n.className = 'nm';
    n.textContent = name;
    m.append(n);
  }
  const t = document.createElement('div');
  t.textContent = text;
  m.append(t);
  wrap.append(m);
  S.view = null;
}

// The mean of a canvas' own pixels (0–255), from a copy a few pixels square, or null when it cannot be read.
function meanOf(canvas) {
  try {
    const { g } = pixelCanvas(REPORT_SIDE, REPORT_SIDE);
    g.drawImage(canvas, 0, 0, REPORT_SIDE, REPORT_SIDE);
    const d = g.getImageData(0, 0, REPORT_SIDE, REPORT_SIDE).data;
    let sum = 0;
    for (let i = 0; i < d.length; i += 4) sum += d[i] + d[i + 1] + d[i + 2];
    return Math.round((sum / (d.length / 4) / 3) * 10) / 10;
  } catch (e) {
    console.error('drawn picture not readable', e);
    return null;
  }
}

// What the view now shows ({w, h, mean, preview}: its pixels and their mean), for the host and the tests: a
// blank or black canvas is told from a drawn picture without a screenshot.
function report(it, shown) {
  const r = { seq: ++drawnSeq, item: it.seq, name: it.name, mode: S.mode, ...shown };
  S.drawn = r;
  const host = globalThis.webkit && globalThis.webkit.messageHandlers && globalThis.webkit.messageHandlers.velumo;
  if (host) host.postMessage(JSON.stringify(r));
}

// The view drawn again at the next frame (with the panel); settles once drawn.
export const show = () => mark({ panel: true, view: true });

// Draws the current item; keepScroll: the stage keeps its scroll position (a change of the same picture).
export async function drawView(keepScroll = false) {
  const wrap = $('canvasWrap');
  const stage = $('stage');
  const it = curItem();
  setStageSize({ width: stage.clientWidth, height: stage.clientHeight });
  if (!it) {
    showToken++;
    wrap.textContent = '';
    S.view = null;
    return;
  }
  if (!it.ready || it.error) {
    showToken++;
    stageMessage(t(it.error ? 'page.stage.open_failed' : 'page.stage.processing'), it.error ? '' : it.name);
    return;
  }
  const tok = ++showToken;
  if (turning(it)) {
    drawTurning(it, keepScroll);
    return;
  }
  // The result needs no turned photo on this side: the worker keeps it. Made at the size it is shown.
  const view = { zoom: S.zoom, ...S.stage };
  const key = engine.viewKey(it, S.mode, view);
  // The same picture already up (the list or the panel changed): drawing it again would only stall the page.
  if (S.view && S.view.item === it && S.view.key === key && S.view.canvas.isConnected) {
    applyZoom();
    if (S.mode === 'page') drawFrame(it);
    return;
  }
  // Another item's picture never stays up while this one's is made.
  if (!S.view || S.view.item !== it) stageMessage(t('page.stage.loading'), it.name);
  const made = { q: it.q ?? 0, angle: it.angle ?? 0, mode: S.mode };
  let canvas;
  try {
    canvas = S.mode === 'result' ? await engine.finalOf(it, view) : await engine.getRot(it, view);
  } catch (e) {
    console.error('view failed:', it.name, e);
    if (tok === showToken) stageMessage(t('page.stage.show_failed'), it.name);
    return;
  }
  if (tok !== showToken) return;
  putPicture(it, canvas, keepScroll, { ...made, canvas });
  S.view.key = key;
  if (S.mode === 'page') drawFrame(it);
  report(it, { w: canvas.width, h: canvas.height, mean: meanOf(canvas), preview: false });
}

// The size of a w × h picture turned by deg, as the engine frames it.
function turnedSize(w, h, deg) {
  const r = (deg * Math.PI) / 180;
  const c = Math.abs(Math.cos(r));
  const s = Math.abs(Math.sin(r));
  return { w: Math.max(1, Math.round(w * c + h * s)), h: Math.max(1, Math.round(w * s + h * c)) };
}

const QUARTER_DEG = 45; // beyond this the turn is a quarter turn: the frames of before no longer fit

const PREVIEW_MAX_PX = 500000; // a turned preview holds at most this many pixels; the view stretches it

// The item turned by the user, its analysis not back yet: the picture shown before, turned by the
// difference as the engine turns it (clockwise for a positive angle), drawn at once from the screen-size
// picture the view was given, at most PREVIEW_MAX_PX pixels (the analysis' picture replaces it within
// seconds, and a turned draw costs by the pixel in software rendering). A turned copy rather than a CSS
// rotation of the canvas shown: under a rotated box WebKitGTK's own screenshot of the page showed the
// canvas blank, so its pixels on screen could not be vouched for.
function drawTurning(it, keepScroll) {
  const base = S.view && S.view.item === it ? S.view.base : null;
  if (!base || base.mode !== S.mode) {
    stageMessage(t('page.stage.loading'), it.name);
    return;
  }
  const d = ((it.q ?? 0) - base.q) * 90 + (it.angle ?? base.angle) - base.angle;
  const src = base.canvas;
  const k = Math.min(1, Math.sqrt(PREVIEW_MAX_PX / (src.width * src.height)));
  const size = turnedSize(src.width * k, src.height * k, d);
  const { c, g } = pixelCanvas(size.w, size.h);
  g.fillStyle = it.bg || '#ffffff';
  g.fillRect(0, 0, size.w, size.h);
  g.translate(size.w / 2, size.h / 2);
  g.rotate((d * Math.PI) / 180);
  g.scale(k, k);
  g.drawImage(src, -src.width / 2, -src.height / 2);
  const full = turnedSize(src.fullW ?? src.width, src.fullH ?? src.height, d);
  c.fullW = full.w;
  c.fullH = full.h;
  putPicture(it, c, keepScroll, base);
  const quarter = Math.abs((((d % 180) + 180) % 180) - 90) < QUARTER_DEG;
  if (S.mode === 'page' && !quarter) drawFrame(it);
  // Its size as the picture it turns (in that picture's pixels), the mean of its own pixels.
  const px = turnedSize(src.width, src.height, d);
  report(it, { w: px.w, h: px.h, mean: meanOf(c), preview: true });
}

// Puts the canvas on the stage as the view of the item; base: the engine's picture it was drawn from.
function putPicture(it, canvas, keepScroll, base) {
  const wrap = $('canvasWrap');
  const stage = $('stage');
  const sl = stage.scrollLeft;
  const st = stage.scrollTop;
  wrap.textContent = '';
  wrap.classList.toggle('clip', S.mode === 'page');
  const box = document.createElement('div');
  box.className = 'pic';
  box.append(canvas);
  wrap.append(box);
  // Sizes of the full picture: the canvas may hold fewer pixels until the view needs them.
  S.view = { w: canvas.fullW ?? canvas.width, h: canvas.fullH ?? canvas.height, canvas, z: 1, box, frame: null, item: it, base };
  applyZoom();
  if (keepScroll) {
    stage.scrollLeft = sl;
    stage.scrollTop = st;
  } else {
    stage.scrollTop = 0;
    stage.scrollLeft = Math.max(0, (stage.scrollWidth - stage.clientWidth) / 2);
  }
}

export function zoomFactor() {
  const stage = $('stage');
  return zoomFactorOf(S.zoom, S.view, { width: stage.clientWidth, height: stage.clientHeight });
}

export function applyZoom() {
  const z = zoomFactor();
  if (S.view) {
    S.view.z = z;
    S.view.box.style.width = Math.round(S.view.w * z) + 'px';
    S.view.box.style.height = Math.round(S.view.h * z) + 'px';
  }
  $('zVal').textContent = S.view ? Math.round(z * 100) + '%' : '—';
  $('zWidth').classList.toggle('primary', S.zoom === 'width');
  $('zFit').classList.toggle('primary', S.zoom === 'fit');
}

export function setZoom(z, anchor) {
  const stage = $('stage');
  const old = S.view ? zoomFactor() : 1;
  setZoomLevel(z);
  const ax = anchor ? anchor.x : stage.clientWidth / 2;
  const ay = anchor ? anchor.y : stage.clientHeight / 2;
  // Content points are taken from the picture's corner, so its margin does not scale with it.
  const corner = () => {
    if (!S.view) return { x: 0, y: 0 };
    const p = S.view.box.getBoundingClientRect();
    const st = stage.getBoundingClientRect();
    return { x: p.left - st.left + stage.scrollLeft, y: p.top - st.top + stage.scrollTop };
  };
  const c0 = corner();
  const cx = stage.scrollLeft + ax - c0.x;
  const cy = stage.scrollTop + ay - c0.y;
  applyZoom();
  const k = (S.view ? S.view.z : 1) / old;
  const c1 = corner();
  stage.scrollLeft = cx * k + c1.x - ax;
  stage.scrollTop = cy * k + c1.y - ay;
  const it = curItem();
  if (S.mode === 'page' && it && S.view) drawFrame(it);
}

export function stepZoom(dir, anchor) {
  const next = stepFrom(S.view ? zoomFactor() : 1, dir);
  if (next !== null) setZoom(next, anchor);
}

// Label of column i of a scroll item (empty for the block types).
export function frameLabel(it, i, s = S) {
  if (s.docType !== 'scroll') return '';
  const c = it.cols[i];
  let label = String(it.ncols - i);
  if (c.lines !== null && c.lines !== undefined) label += ' · ' + t('page.item.lines', { n: c.lines }, s);
  if (s.allCols && c.exclude) label += ' · ' + t('page.frame.not_saved', {}, s);
  if (c.warns && c.warns.length && !c.partial) label += ' ⚠';
  return label;
}

function place(el, r, z) {
  el.style.left = r.x0 * z + 'px';
  el.style.top = r.y0 * z + 'px';
  el.style.width = (r.x1 - r.x0) * z + 'px';
  el.style.height = (r.y1 - r.y0) * z + 'px';
}

function tagOf(el, text) {
  let tag = el.querySelector('.tag');
  if (!tag) {
    tag = document.createElement('div');
    tag.className = 'tag';
    el.append(tag);
  }
  tag.textContent = text;
  tag.hidden = !text;
  // Measured in place: the frame is already in the picture box.
  const box = el.parentElement;
  tag.classList.remove('end');
  if (text && box) tag.classList.toggle('end', el.offsetLeft + tag.offsetWidth > box.clientWidth);
}

export function drawFrame(it) {
  const v = S.view;
  if (!v || !it.cols) return;
  const z = v.z;
  if (!v.frame || !v.frame.isConnected) {
    const f = document.createElement('div');
    f.className = 'frame cur';
    for (const e of ['l', 'r', 't', 'b']) {
      const h = document.createElement('div');
      h.className = 'h ' + e;
      h.addEventListener('pointerdown', (ev) => startDrag(ev, e));
      f.append(h);
    }
    v.box.append(f);
    v.frame = f;
  }
  place(v.frame, cropRect(it), z);
  tagOf(v.frame, frameLabel(it, it.col));
  v.frame.classList.toggle('skip', !!(S.allCols && it.cols[it.col].exclude));
  for (const o of v.box.querySelectorAll('.frame.other')) o.remove();
  if (S.docType !== 'scroll') return;
  it.cols.forEach((c, i) => {
    if (i === it.col) return;
    const o = document.createElement('div');
    o.className = 'frame other';
    o.classList.toggle('skip', !!(S.allCols && c.exclude));
    o.title = t('page.frame.select');
    place(o, cropRectB(it, c.box), z);
    v.box.append(o);
    tagOf(o, frameLabel(it, i));
    o.addEventListener('pointerdown', (ev) => {
      ev.preventDefault();
      ev.stopPropagation();
      setCol(it, i);
    });
  });
}

export function startDrag(ev, edge) {
  ev.preventDefault();
  ev.stopPropagation();
  const it = curItem();
  if (!it || !S.view) return;
  const z = S.view.z;
  const sx = ev.clientX;
  const sy = ev.clientY;
  const b0 = { ...it.box };
  const b = it.box;
  const move = (e) => {
    const dx = (e.clientX - sx) / z;
    const dy = (e.clientY - sy) / z;
    if (edge === 'l') b.x0 = Math.min(b0.x0 + dx, b.x1 - MIN_SIDE);
    if (edge === 'r') b.x1 = Math.max(b0.x1 + dx, b.x0 + MIN_SIDE);
    if (edge === 't') b.y0 = Math.min(b0.y0 + dy, b.y1 - MIN_SIDE);
    if (edge === 'b') b.y1 = Math.max(b0.y1 + dy, b.y0 + MIN_SIDE);
    const m = S.margin;
    b.x0 = Math.max(b.x0, -m);
    b.y0 = Math.max(b.y0, -m);
    b.x1 = Math.min(b.x1, it.W + m);
    b.y1 = Math.min(b.y1, it.H + m);
    if (S.view) drawFrame(it);
  };
  const up = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    frameMoved(it);
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
}

// The frames of the current item drawn again over the picture already shown (page mode only).
export function drawFrames() {
  const it = curItem();
  if (S.mode === 'page' && S.view && S.view.item === it && usable(it)) drawFrame(it);
}

// The list's thumbnail of the current item: its finished picture, made by the engine at the thumbnail's size.
export async function drawThumb(it) {
  if (curItem() !== it) return;
  try {
    it.thumb = await engine.thumbOf(it, THUMB_H);
  } catch (e) {
    console.error('thumbnail failed:', it.name, e);
    return;
  }
  mark({ item: it });
}

export function wireViewer() {
  const stage = $('stage');
  stage.addEventListener(
    'wheel',
    (ev) => {
      if (!ev.ctrlKey || !S.view) return;
      ev.preventDefault();
      const r = stage.getBoundingClientRect();
      stepZoom(ev.deltaY < 0 ? 1 : -1, { x: ev.clientX - r.left, y: ev.clientY - r.top });
    },
    { passive: false },
  );
  window.addEventListener('resize', () => {
    setStageSize({ width: stage.clientWidth, height: stage.clientHeight });
    if (S.zoom !== 'width' && S.zoom !== 'fit') return;
    applyZoom();
    const it = curItem();
    if (S.mode === 'page' && it && S.view) drawFrame(it);
  });
}
