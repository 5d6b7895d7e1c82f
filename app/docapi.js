// Item summaries for the engine's document calls (no pixels, no page objects) and the settings they read.
import { S } from './state.js';

const whole = (v) => (Number.isFinite(Number(v)) ? Math.max(0, Math.floor(Number(v))) : 0);
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// A column as the document logic reads it; the line warp and old warnings stay on the page.
function colSummary(c) {
  return {
    box: c.box,
    auto: c.auto ?? null,
    lines: num(c.lines),
    pitch: num(c.pitch) ?? 0,
    touch: !!c.touch,
    partial: !!c.partial,
    cut: !!c.cut,
    exclude: !!c.exclude,
    manual: !!c.manual,
    warp: null,
    strip: !!c.strip,
    stripNear: !!c.stripNear,
    warns: [],
  };
}

// True when the item belongs to the scanner run under way.
export const inScanRun = (it, s = S) => !!(s.scan && it.scanId !== undefined && it.scanId !== null && it.scanId === s.scan.id);

// The summary of one item; the first-word signature only when asked for (the ordering needs it, the checks not).
export function summaryOf(it, { sig = false, s = S } = {}) {
  const ready = !!it.ready;
  const out = {
    name: it.name ?? '',
    dir: it.dir ?? '',
    seq: num(it.seq) ?? 0,
    scanNum: num(it.scanNum),
    inScanRun: inScanRun(it, s),
    partOf: it.partOf ?? '',
    part: num(it.part) ?? 0,
    parts: num(it.parts) ?? 0,
    cx: num(it.cx) ?? 0,
    cy: num(it.cy) ?? 0,
    pw: num(it.pw) ?? 0,
    ph: num(it.ph) ?? 0,
    stem: it.stem ?? '',
    ext: it.ext ?? '',
    ready,
    error: !!it.error,
    found: !!it.found,
    cols: ready && Array.isArray(it.cols) ? it.cols.map(colSummary) : [],
    col: ready ? num(it.col) : null,
    letterH: Math.round(num(it.letterH) ?? 0),
    angle: num(it.angle),
    skewUnsure: !!it.skewUnsure,
    q: num(it.q) ?? 0,
    turnDoubt: !!it.turnDoubt,
    fp: it.fp ?? '',
    letters: num(it.letters) === null ? null : Math.round(it.letters),
    lastGap: num(it.lastGap),
    sig: sig && it.sig && it.sig.length ? Array.from(it.sig) : [],
    parsha: it.parsha ? { k: it.parsha.k, sure: !!it.parsha.sure } : null,
    parshaFixed: !!it.parshaFixed,
    tefKind: it.tefKind ?? null,
    cY: num(it.cY),
    dup: it.dup ?? null,
    flag: !!it.flag,
  };
  return out;
}

// The fields of a summary that the analysis alone gives and the page never corrects. The worker keeps them
// with the item's analysis, so an analysed item goes to a document call as its reference without them.
export const KEPT_FIELDS = ['found', 'letterH', 'fp', 'letters', 'lastGap', 'sig'];

// Those fields from an analysis record as the engine answered it, in the form summaryOf gives them for the
// page item that took the record; the first-word signature only when asked for.
export function keptFields(a, { sig = false } = {}) {
  const p = a.parsha || {};
  return {
    found: !!a.found,
    letterH: Math.round(num(a.letterH) ?? 0),
    fp: a.fp ?? '',
    letters: num(p.letters) === null ? null : Math.round(p.letters),
    lastGap: num(p.lastGap),
    sig: sig && p.sig && p.sig.length ? Array.from(Float32Array.from(p.sig)) : [],
  };
}

// The summary of an item for a call through the worker: with `ref` (the worker's reference to the item's
// kept analysis) the kept fields are left to the worker.
export function refSummaryOf(it, ref, { sig = false, s = S } = {}) {
  if (!ref || !it.ready || it.error) return summaryOf(it, { sig, s });
  const out = summaryOf(it, { s });
  for (const k of KEPT_FIELDS) delete out[k];
  out.ref = { ...ref, sig };
  return out;
}

export function docSettings(s = S) {
  return {
    docType: s.docType,
    exp: { scroll: whole(s.exp.scroll), mezuza: whole(s.exp.mezuza), tefillin: whole(s.exp.tefillin) },
    allCols: !!s.allCols,
  };
}

export function nameSettings(s = S) {
  const n = Number(s.seqStart);
  return { naming: s.naming === 'seq' ? 'seq' : 'orig', seqStart: Number.isFinite(n) ? Math.floor(n) : 0, fmt: s.fmt === 'png' ? 'png' : 'jpg' };
}

// Text of a failure: hosts reject with plain text, the engine and the page with errors.
export const errText = (e) => (typeof e === 'string' ? e : (e && e.message) || String(e));

// Three digits at least, zero-padded.
export const pad3 = (v) => String(v).padStart(3, '0');
