// Commands: every change of the items and the view goes through here, and marks what became stale.
import { S, curItem, usable, savePrefs, saveLang, round1, LANGUAGES } from './state.js';
import { engine } from './engine.js';
import { enqueue, runItemTask, analyseChecked, failed } from './queue.js';
import { urlOf } from './source.js';
import { checkAll } from './checks.js';
import { detectType, releaseParts } from './doctype.js';
import { sortParshiyot, moveItem } from './order.js';
import { mark, markItem } from './scheduler.js';
import { setStatus, setProgress, drawStatus } from './status.js';
import { fillTexts, NEXT } from './i18n.js';

export { sortParshiyot, moveItem };

const ready = () => {
  const it = curItem();
  return it && it.ready ? it : null;
};

// ---- selection

export function select(i) {
  if (!(i >= 0 && i < S.items.length)) return;
  const prev = S.items[S.cur];
  S.cur = i;
  return mark({ items: [prev, S.items[i]].filter(Boolean), panel: true, view: true });
}

export function selectNext(d) {
  if (!S.items.length) return;
  const i = S.cur < 0 ? 0 : S.cur + d;
  if (i >= 0 && i < S.items.length) return select(i);
}

export function nextFlagged() {
  const n = S.items.length;
  if (!n) return;
  const start = S.cur < 0 ? -1 : S.cur;
  for (let k = 1; k <= n; k++) {
    const i = (((start + k) % n) + n) % n;
    if (S.items[i].flag) return select(i);
  }
  setStatus('page.panel.no_warnings');
}

export function setMode(m) {
  S.mode = m;
  S.zoom = S.zooms[m] ?? (m === 'page' ? 'fit' : 'width');
  return mark({ panel: true, view: true });
}

// The zoom of the current mode, kept for that mode. The viewer applies it to the picture up at once (keeping
// the point under the pointer); a picture made later is made for it.
export function setZoomLevel(z) {
  S.zoom = z;
  S.zooms = { ...S.zooms, [S.mode]: z };
  savePrefs();
}

// The viewer's stage in CSS pixels {width, height}: the pictures made from now on (the one after an analysis
// included) are made for it. Nothing is marked: the view telling it is drawn at that size already.
export function setStageSize(size) {
  if (S.stage && S.stage.width === size.width && S.stage.height === size.height) return;
  S.stage = { width: size.width, height: size.height };
}

// ---- language

// Shows the page in language l: the fixed texts and the footer at once, every view at the next frame. The
// choice is kept, and the host is told, so that its dialogs and window title follow.
export function setLanguage(l) {
  if (!LANGUAGES.includes(l)) return;
  S.lang = l;
  saveLang();
  if (typeof document !== 'undefined') {
    fillTexts(document);
    drawStatus();
  }
  tellHostLanguage();
  return mark({ texts: true, list: true, view: true });
}

export const nextLanguage = () => setLanguage(NEXT[S.lang]);

export function tellHostLanguage() {
  const api = typeof window !== 'undefined' && window.api;
  if (!api || !api.setLanguage) return;
  Promise.resolve(api.setLanguage(S.lang)).catch((e) => console.error('language not passed to the host', e));
}

// ---- intake and removal

// Adds entries as items and queues their analysis; returns at once. Each item's checks are applied before
// the next step, and the tefillin sort of a finished batch runs after the last of them.
export function addEntries(entries, opts = {}) {
  const same = (a, b) => (a ?? 0) === (b ?? 0);
  const fresh = entries.filter(
    (e) => !e.path || !S.items.some((it) => it.path === e.path && same(it.mod, e.mod) && same(it.size, e.size)),
  );
  if (!fresh.length) return;
  const before = S.items.slice();
  const added = fresh.map((e) => ({ ...e, angle: null, col: null, ready: false, seq: ++S.seqN }));
  S.items.push(...added);
  S.manualOrder = false;
  if (S.cur < 0) S.cur = S.items.indexOf(added[0]);
  mark({ list: true, view: true });
  const g = S.gen;
  if (S.auto && !opts.scan) enqueue(() => detectTask(added, before, g));
  let done = 0;
  const total = added.length;
  for (const it of added) {
    enqueue(async () => {
      const got = await runItemTask(it, g);
      if (S.gen !== g) return;
      done++;
      setProgress(done < total ? 'page.progress.processing' : null, { done, total });
      mark({ items: got, panel: true, view: got.includes(curItem()) });
      if (done === total && S.docType === 'tefillin') await sortParshiyot();
      if (opts.scan && opts.after) await opts.after(got.length > 1 ? got : got[0]);
    });
  }
  setProgress('page.progress.processing', { done: 0, total });
}

async function detectTask(added, before, g) {
  try {
    const type = await detectType(added);
    if (S.gen !== g) return;
    if (type && type !== S.docType) {
      S.docType = type;
      savePrefs();
      for (const it of before) {
        if (!S.items.includes(it) || !usable(it)) continue;
        enqueue(async () => {
          await analyseChecked(it, true);
          mark({ item: it, view: curItem() === it });
        });
      }
    }
    mark({ panel: true });
  } catch (e) {
    console.error('type detection failed', e);
  }
}

export function clearList() {
  S.gen++;
  setProgress(null);
  for (const it of S.items) if (it.url && it.url.startsWith('blob:')) URL.revokeObjectURL(it.url);
  S.items = [];
  S.cur = -1;
  S.cache = { it: null, rot: null };
  S.view = null;
  S.flagged = 0;
  engine.dropCache();
  setStatus('page.status.cleared');
  return mark({ list: true, view: true });
}

// Removes the current item without asking.
export function removeCurrent() {
  const it = curItem();
  if (!it) return;
  // What the engine and the view keep of it is given back now, not when newer items push it out.
  engine.dropCache(it);
  if (it.url && it.url.startsWith('blob:')) URL.revokeObjectURL(it.url);
  S.items.splice(S.cur, 1);
  if (S.cur >= S.items.length) S.cur = S.items.length - 1;
  checkAll();
  return mark({ list: true, view: true });
}

// The list kept before a reload brought back: every photo analysed again, with the skew, turn, column and
// exclusions it had and its frames moved by hand put back where the columns are found again.
export function restoreList(kept) {
  const g = S.gen;
  const had = S.items.length;
  for (const k of kept.items) {
    if (!k || !k.entry || !k.entry.path) continue;
    const it = { ...k.entry, angle: null, col: null, ready: false, seq: ++S.seqN };
    const fix = k.fix;
    if (fix) {
      Object.assign(it, { q: fix.q ?? 0, angle: fix.angle ?? null, col: fix.col ?? null, cols: fix.cols ?? null });
      it.turnDoubt = !!fix.turnDoubt;
    }
    S.items.push(it);
    enqueue(async () => {
      if (!fix) await runItemTask(it, g);
      else {
        try {
          it.url = urlOf(it);
          await analyseChecked(it, true);
          putFramesBack(it, fix);
        } catch (e) {
          failed(it, e);
        }
      }
      mark({ item: it, panel: true, view: curItem() === it });
    });
  }
  if (S.cur < 0 && S.items.length > had) S.cur = Math.min(had + Math.max(0, kept.cur ?? 0), S.items.length - 1);
  return mark({ list: true, view: true });
}

function putFramesBack(it, fix) {
  if (!Array.isArray(fix.cols) || !Array.isArray(it.cols) || fix.cols.length !== it.cols.length) return;
  fix.cols.forEach((c, i) => {
    if (!c.manual || !c.box) return;
    Object.assign(it.cols[i].box, c.box);
    it.cols[i].manual = true;
  });
  it.manual = !!it.cols[it.col].manual;
}

// ---- corrections of the current item

export async function reanalyse(it, keepCol) {
  const turn = it.turnReq;
  // Of several quick keys only the analysis of the last one runs: the earlier ones are already stale.
  await enqueue(() => (it.turnReq === turn ? analyseChecked(it, keepCol) : null));
  // A failed analysis leaves the item as it was: its picture is made again rather than shown turned.
  if (it.turnReq === turn) it.turnDone = turn;
  await markItem(it);
}

// A new turn asked for by the user: the view shows the picture turned by it at once, the analysis follows.
function turnAsked(it, keepCol) {
  it.turnReq = (it.turnReq ?? 0) + 1;
  it.turnDoubt = false; // the user has looked at the turn
  mark({ item: it, panel: true, view: true, keepScroll: true });
  return reanalyse(it, keepCol);
}

export function changeAngle(d) {
  const it = ready();
  if (!it) return;
  it.angle = round1((it.angle ?? 0) + d);
  return turnAsked(it, true);
}

export function rotateQ(d) {
  const it = ready();
  if (!it) return;
  it.q = ((it.q ?? 0) + d + 4) % 4;
  it.saved = null;
  return turnAsked(it, false);
}

export function angAuto() {
  const it = ready();
  if (!it) return;
  it.angle = null;
  it.col = null;
  // No angle to show before the analysis finds it: the picture stays as it is until then.
  it.turnReq = (it.turnReq ?? 0) + 1;
  return reanalyse(it, false);
}

// The current column decides what a block type or a single-column save keeps: checked again.
export function setCol(it, n) {
  it.col = n;
  it.box = it.cols[n].box;
  it.manual = !!it.cols[n].manual;
  checkAll();
  return markItem(it, { keepScroll: S.mode === 'page', thumb: it });
}

export function changeCol(d) {
  const it = ready();
  if (!it || S.docType !== 'scroll' || !it.cols) return;
  const n = it.col + d;
  if (n < 0 || n > it.ncols - 1) return;
  return setCol(it, n);
}

export function toggleSkip() {
  const it = ready();
  if (!it || S.docType !== 'scroll' || !S.allCols || !it.cols) return;
  const c = it.cols[it.col];
  c.exclude = !c.exclude;
  it.saved = null;
  checkAll();
  return markItem(it, { keepScroll: true });
}

// The frame of the current column dragged by hand to a new box (already written into it.box); the frames
// decide the columns' order and widths, so the list is checked again.
export function frameMoved(it) {
  it.manual = true;
  it.cols[it.col].manual = true;
  it.saved = null;
  checkAll();
  return mark({ item: it, panel: true, thumb: it });
}

export function frameReset() {
  const it = ready();
  if (!it || !it.cols) return;
  const c = it.cols[it.col];
  if (!c.auto) return;
  Object.assign(c.box, { x0: c.auto.x0, y0: c.auto.y0, x1: c.auto.x1, y1: c.auto.y1 });
  c.manual = false;
  it.manual = false;
  it.saved = null;
  checkAll();
  return markItem(it, { keepScroll: true, thumb: it });
}

// ---- settings

function unsaveAll() {
  for (const it of S.items) it.saved = null;
  mark({ items: S.items });
}

// Drawing settings changed: the current picture and its thumbnail are drawn again, nothing is analysed.
function redraw() {
  const it = ready();
  unsaveAll();
  return mark({ panel: true, view: !!it, keepScroll: true, thumb: it && !it.error ? it : null });
}

export function setMargin(v) {
  S.margin = v;
  savePrefs();
  return redraw();
}

export function setAllCols(on) {
  S.allCols = on;
  savePrefs();
  checkAll();
  return redraw();
}

export function setDewarp(on) {
  S.dewarp = on;
  savePrefs();
  return redraw();
}

export function setLook(v) {
  S.look = v;
  savePrefs();
  return redraw();
}

export function setWhiten(on) {
  if (S.docType === 'mezuza') S.whitenM = on;
  else S.whiten = on;
  savePrefs();
  unsaveAll();
  return reanalyseAll();
}

export function setFmt(v) {
  S.fmt = v;
  savePrefs();
}

export function setExpected(v) {
  S.exp = { ...S.exp, [S.docType]: v };
  savePrefs();
  return checkAll();
}

export function setOutDir(d) {
  S.outDir = d;
  savePrefs();
  return mark({ panel: true });
}

// ---- document type

// Every analysed item analysed again in the current settings (angle and column kept), the current one first.
export function reanalyseAll() {
  const cur = curItem();
  const order = [cur, ...S.items.filter((x) => x !== cur)].filter(usable);
  return Promise.all(
    order.map((it) =>
      enqueue(async () => {
        if (!S.items.includes(it) || !usable(it)) return;
        await analyseChecked(it, true);
        await mark({ item: it, panel: true, view: curItem() === it });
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
  }
  mark({ panel: true });
  if (t === S.docType) return Promise.resolve();
  S.docType = t;
  savePrefs();
  unsaveAll();
  return reanalyseAll();
}

// Auto button: detection on, and the type detected again from the analysed items (the first ones, until
// they agree). The items themselves are left as they are: only a change of type analyses the list again,
// corrections kept.
function autoButton() {
  S.auto = true;
  savePrefs();
  mark({ panel: true });
  if (!S.items.some(usable)) return Promise.resolve();
  return enqueue(async () => {
    const batch = S.items.filter(usable);
    if (!batch.length) return;
    const probed = [];
    let type;
    try {
      type = await detectType(batch, probed);
    } finally {
      // An item already in the list is never split: the cut-outs of the probes are not needed.
      for (const it of probed) {
        if (it._parts) releaseParts(it._parts);
        if (it._parts !== undefined) it._parts = null;
      }
    }
    // Not awaited: the re-analyses it queues run after this task.
    setDocType(type, true);
  });
}
