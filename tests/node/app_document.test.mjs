// The page's item summaries against the engine's document calls (WebAssembly in Node): what the page sends
// parses, and what comes back lands on the right items and columns, its warnings shown in every language.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { summaryOf, refSummaryOf, keptFields, KEPT_FIELDS, docSettings, nameSettings } from '../../app/docapi.js';
import { takeAnalysis } from '../../app/engine.js';
import { applyChecks } from '../../app/checks.js';
import { newState } from '../../app/state.js';
import { warnText } from '../../app/panel.js';
import { setCatalogues } from '../../app/messages.js';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const WASM = process.env.VELUMO_WASM || join(ROOT, 'build-wasm', 'wasm');

let engine;
before(async () => {
  for (const f of ['core.wasm', 'core.mjs']) assert.ok(existsSync(join(WASM, f)), `${join(WASM, f)} is missing: build build-wasm/`);
  const { loadEngine } = await import(pathToFileURL(join(WASM, 'core.mjs')).href);
  engine = await loadEngine(join(WASM, 'core.wasm'));
  const read = (l) => JSON.parse(readFileSync(join(ROOT, 'app', 'messages', `${l}.json`), 'utf8'));
  setCatalogues({ ru: read('ru'), he: read('he'), en: read('en') });
});
const call = (name, args) => engine.call(name, args).result;
// The checks as the page receives them: warnings as {code, params}, formatted where they are shown.
const checked = (args) => call('checkAll', args);

const col = (x0, lines, extra = {}) => ({
  box: { x0, y0: 10, x1: x0 + 300, y1: 900 }, auto: null, lines, pitch: 20, touch: false, partial: false, cut: false,
  exclude: false, manual: false, warp: { xs: [1, 2], ref: [3, 4], d: [[0]], maxDev: 2 }, strip: false, stripNear: false, warns: ['old'],
  ...extra,
});
// A page item as the analysis leaves it (with page-only fields the summary must leave out).
const item = (name, extra = {}) => ({
  name, dir: '/photos', path: '/photos/' + name, ready: true, error: false, found: true, q: 0, angle: 0.4, col: 0,
  letterH: 30, fp: name, cols: [col(400, 42)], li: {}, thumb: {}, url: 'blob:x', mask: { runs: [] }, seq: 1, ...extra,
});

test('checks: line counts, duplicates and unanalysed items come back onto the page items', () => {
  const s = newState();
  const a = item('a.jpg', { cols: [col(400, 42), col(0, 41)] });
  const b = item('b.jpg', { fp: 'a.jpg' });
  const c = item('c.jpg', { ready: false, cols: null, flag: true });
  const d = item('d.jpg', { error: true });
  const items = [a, b, c, d];
  const r = checked({ items: items.map((it) => summaryOf(it, { s })), doc: docSettings(s) });
  applyChecks(items, r);
  assert.equal(r.flagged, 2);
  assert.deepEqual([a.flag, b.flag, c.flag, d.flag], [true, false, false, true]);
  assert.equal(b.dup, 'a.jpg', 'the later of two equal fingerprints is the duplicate');
  assert.equal(a.dup, null);
  assert.deepEqual(a.cols[0].warns, []);
  assert.deepEqual(a.cols[1].warns, [{ code: 'warn.line_count', params: { expected: 42, lines: 41 } }]);
  assert.deepEqual(c.cols, null, 'an unanalysed item is left alone');
  assert.equal(warnText(a.cols[1].warns[0], 'ru'), '41 строк, должно быть 42');
  assert.equal(warnText(a.cols[1].warns[0], 'en'), '41 lines, should be 42');

  // No check with 0 expected lines; a scroll skew above 3° is warned, its angle kept whole in Hebrew.
  s.exp = { ...s.exp, scroll: 0 };
  a.angle = -3.4;
  applyChecks(items, checked({ items: items.map((it) => summaryOf(it, { s })), doc: docSettings(s) }));
  assert.equal(a.cols[1].warns.length, 1);
  assert.equal(warnText(a.cols[1].warns[0], 'en'), 'large photo skew (-3.4°)');
  assert.equal(warnText(a.cols[1].warns[0], 'he'), 'הטיה גדולה של התמונה (\u2066-3.4°\u2069)');
});

test('every warning the engine writes has its text in every language', () => {
  const s = newState();
  const cases = [
    item('nf.jpg', { found: false }),
    item('strip.jpg', { cols: [col(0, 42, { strip: true, stripNear: true, cut: true })] }),
    item('part.jpg', { cols: [col(0, null, { partial: true })], letterH: 14, skewUnsure: true }),
    item('turn.jpg', { turnDoubt: true }),
    // Widths against the median of 15 line spacings: one half wider, one a third narrower.
    item('wide.jpg', { cols: [col(0, 42), col(400, 42), col(800, 42, { box: { x0: 800, y0: 10, x1: 1250, y1: 900 } }),
      col(1300, 42, { box: { x0: 1300, y0: 10, x1: 1500, y1: 900 } })] }),
  ];
  const r = checked({ items: cases.map((it) => summaryOf(it, { s })), doc: docSettings(s) });
  applyChecks(cases, r);
  const codes = cases.flatMap((it) => it.cols.flatMap((c) => c.warns));
  const warns = codes.map((w) => warnText(w, 'ru'));
  assert.ok(warns.length >= 9, warns.join(' | '));
  assert.ok(warns.includes('колонка шире остальных на 50%') && warns.includes('колонка уже остальных на 33%'), warns.join(' | '));
  // A turn found in doubt reaches the page as a warning of its own.
  assert.ok(warns.includes('снимок, возможно, повёрнут неверно (вверх ногами или на четверть) — проверьте поворот'), warns.join(' | '));
  for (const w of codes) {
    for (const lang of ['en', 'he']) {
      const text = warnText(w, lang);
      assert.ok(text !== w.code && !/[А-Яа-яЁё{}]/.test(text), `${lang}: no text for ${JSON.stringify(w)}: «${text}»`);
    }
  }
  // A tefillin item of unsure parsha carries the low-confidence warning on its current column.
  s.docType = 'tefillin';
  const t = item('t.jpg', { letters: 280 });
  applyChecks([t], checked({ items: [summaryOf(t, { s })], doc: docSettings(s) }));
  assert.deepEqual(t.parsha, { k: 'S', sure: false });
  assert.equal(warnText(t.cols[0].warns.at(-1), 'en'), 'parsha identified with low confidence — check the order');
});

test('file names over a save list: running numbers skip duplicates and follow each item', () => {
  const s = newState();
  Object.assign(s, { naming: 'seq', seqStart: 8 });
  const a = item('a.jpg', { cols: [col(400, 42), col(0, 42)] });
  const b = item('b.jpg', { fp: 'a.jpg' });
  const c = item('c.jpg');
  const list = [a, b, c];
  applyChecks(list, checked({ items: list.map((it) => summaryOf(it, { s })), doc: docSettings(s) }));
  const names = (i) => call('fileNames', { items: list.map((it) => summaryOf(it, { s })), index: i, doc: docSettings(s), naming: nameSettings(s) });
  assert.deepEqual(names(0), [{ ci: 0, name: '008.jpg' }, { ci: 1, name: '009.jpg' }]);
  assert.deepEqual(names(1), []);
  assert.deepEqual(names(2), [{ ci: 0, name: '010.jpg' }]);
  Object.assign(s, { naming: 'orig', fmt: 'png' });
  assert.deepEqual(names(0).map((f) => f.name), ['a_crop_1.png', 'a_crop_2.png']);
});

test('summaries leave page objects out and carry the signature only for the ordering', () => {
  const s = newState();
  const sig = new Float32Array(20 * 48).fill(0.25);
  const it = item('p.jpg', { sig, letters: 300.0, scanId: 7, scanNum: 3 });
  const plain = summaryOf(it, { s });
  assert.deepEqual(plain.sig, []);
  assert.equal(plain.cols[0].warp, null);
  assert.deepEqual(plain.cols[0].warns, []);
  for (const k of ['li', 'thumb', 'url', 'mask']) assert.equal(k in plain, false, k);
  assert.equal(plain.inScanRun, false);
  s.scan = { id: 7 };
  const full = summaryOf(it, { sig: true, s });
  assert.equal(full.sig.length, 960);
  assert.equal(full.inScanRun, true);
  // The engine accepts both forms.
  const back = call('sortParshiyot', { items: [full, summaryOf(item('q.jpg'), { s })], doc: { ...docSettings(s), docType: 'tefillin' } });
  assert.equal(back.order.length, 2);
  // An expected count typed with a fraction still reaches the engine as a whole number.
  s.exp = { scroll: 41.7, mezuza: '', tefillin: 0 };
  assert.deepEqual(docSettings(s).exp, { scroll: 41, mezuza: 0, tefillin: 0 });
});

// An analysed item goes to a document call as the worker's reference plus the page's own fields; the worker
// adds the fields of the analysis it keeps. Together they must be the summary the page would have sent.
test('an item sent by reference gets back exactly the fields the page holds of its analysis', () => {
  const s = newState();
  const sig = Array.from({ length: 20 * 48 }, (_, i) => (i % 7) / 10); // tenths are not exact in 32 bits
  const a = {
    W0: 900, H0: 1200, q: 1, angle: 0.4, W: 1200, H: 900, found: true, letterH: 31, fp: 'f1', col: 0,
    cols: [col(400, 42), col(0, 41)], parsha: { letters: 301.6, lastGap: 0.25, sig },
  };
  const it = { name: 'a.jpg', dir: '/photos', url: 'blob:a', ready: true, seq: 2 };
  takeAnalysis(it, a, 7);
  it.cols[1].exclude = true; // a correction: travels with the page's fields
  const ref = { item: 3, src: it.url, aid: it.aid };
  for (const withSig of [false, true]) {
    const light = refSummaryOf(it, ref, { sig: withSig, s });
    assert.deepEqual(light.ref, { ...ref, sig: withSig });
    for (const k of KEPT_FIELDS) assert.equal(k in light, false, k);
    const { ref: _ref, ...own } = light;
    assert.deepEqual({ ...own, ...keptFields(a, { sig: withSig }) }, summaryOf(it, { sig: withSig, s }));
  }
  // Without a reference, or for an item that is not analysed or failed, the summary goes whole.
  assert.deepEqual(refSummaryOf(it, null, { s }), summaryOf(it, { s }));
  for (const extra of [{ ready: false }, { error: true }]) {
    const other = { ...it, ...extra };
    assert.deepEqual(refSummaryOf(other, ref, { s }), summaryOf(other, { s }));
  }
});
