// Status lines of the item list and the frames' labels, in Russian and as the English and Hebrew pages show
// them; the saved columns they count are the engine's check answer (WebAssembly in Node), as is the count of
// files to save.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import './fake_document.mjs';

const { stLine } = await import('../../app/list.js');
const { frameLabel } = await import('../../app/viewer.js');
const { S, newState } = await import('../../app/state.js');
const { t } = await import('../../app/i18n.js');
const { setCatalogues, LANGUAGES } = await import('../../app/messages.js');
const { summaryOf, docSettings, nameSettings } = await import('../../app/docapi.js');
const { applyChecks } = await import('../../app/checks.js');
const { filesToSave } = await import('../../app/naming.js');

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const WASM = process.env.VELUMO_WASM || join(ROOT, 'build-wasm', 'wasm');

let engine;
before(async () => {
  const read = (l) => JSON.parse(readFileSync(new URL(`../../app/messages/${l}.json`, import.meta.url), 'utf8'));
  setCatalogues(Object.fromEntries(LANGUAGES.map((l) => [l, read(l)])));
  for (const f of ['core.wasm', 'core.mjs']) assert.ok(existsSync(join(WASM, f)), `${join(WASM, f)} is missing: build build-wasm/`);
  const { loadEngine } = await import(pathToFileURL(join(WASM, 'core.mjs')).href);
  engine = await loadEngine(join(WASM, 'core.wasm'));
});

// The engine's check of a list, applied to its items by the page's own adapter; answers the check.
function check(items, s) {
  const r = engine.call('checkAll', { items: items.map((it) => summaryOf(it, { s })), doc: docSettings(s) }).result;
  applyChecks(items, r);
  return r;
}

const col = (x0, lines, extra = {}) => ({ box: { x0, x1: x0 + 100, y0: 0, y1: 100 }, lines, ...extra });
const item = (extra = {}) => ({
  name: 'a.jpg', ready: true, found: true, angle: 0.3, q: 0, col: 0, ncols: 3,
  cols: [col(0, 42), col(200, 41), col(400, 42)], ...extra,
});
const state = (extra = {}) => Object.assign(newState(), extra);
const inLang = (s, lang) => Object.assign(newState(), s, { lang });

test('status line cases', () => {
  const scroll = state();
  const one = state({ allCols: false });
  const tef = state({ docType: 'tefillin' });
  const mez = state({ docType: 'mezuza' });
  const cases = [
    [{ error: true, errId: 'page.item.failed' }, scroll, 'ошибка обработки', 'warn', 'processing error'],
    [{ error: true }, scroll, 'не удалось открыть', 'warn', 'could not open'],
    [{ ready: false }, scroll, 'обработка…', '', 'processing…'],
    [{ dup: 'b.jpg' }, scroll, 'дубликат «b.jpg» — не сохраняется', 'flag', 'duplicate of “b.jpg” — not saved'],
    [{ found: false }, scroll, 'текст не найден', 'warn', 'text not found'],
    [{}, scroll, '+0.3° · 3 колонки · 42/41 строк', '', '+0.3° · 3 columns · 42/41 lines'],
    [{ angle: -1.2, q: 1 }, one, '-1.2° · ↻90° · кол. 1/3 · 42 строки', '', '-1.2° · ↻90° · col. 1/3 · 42 lines'],
    [{ angle: 0, cols: [col(0, null)], ncols: 1 }, scroll, '0.0° · кол. 1/1', '', '0.0° · col. 1/1'],
    [{ flag: true, cols: [col(0, 41)], ncols: 1 }, mez, '⚠ +0.3° · весь текст · 41 строка', 'flag', '⚠ +0.3° · all text · 41 lines'],
    [{ saved: ['x'], flag: true, cols: [col(0, 22)], ncols: 1 }, mez, 'сохранено ✓ · +0.3° · весь текст · 22 строки', 'flag', 'saved ✓ · +0.3° · all text · 22 lines'],
    [{ saved: ['x'], cols: [col(0, 22)], ncols: 1 }, mez, 'сохранено ✓ · +0.3° · весь текст · 22 строки', 'ok', 'saved ✓ · +0.3° · all text · 22 lines'],
    [{ scanNum: 7, part: 2, parts: 2, angle: 0, cols: [col(0, 22)], ncols: 1 }, mez, '№007_2 · 0.0° · весь текст · 22 строки', '', '№007_2 · 0.0° · all text · 22 lines'],
    [{ scanNum: 12, cols: [col(0, null)], ncols: 1 }, mez, '№012 · +0.3° · весь текст', '', '№012 · +0.3° · all text'],
    [{ parsha: { k: 'Y', sure: false }, cols: [col(0, 9)], ncols: 1 }, tef, '\u2068והיה כי יביאך?\u2069 · +0.3° · весь текст · 9 строк', '', '\u2068והיה כי יביאך?\u2069 · +0.3° · all text · 9 lines'],
    [{ parsha: { k: 'K', sure: true }, cols: [col(0, 9)], ncols: 1 }, mez, '+0.3° · весь текст · 9 строк', '', '+0.3° · all text · 9 lines'],
  ];
  // The duplicate, the flag and the parsha are the case's own: a check of one item alone answers others.
  const checked = (extra, s) => {
    const it = item(extra);
    check([it], s);
    it.dup = extra.dup ?? null;
    it.flag = !!extra.flag;
    it.parsha = extra.parsha ?? null;
    return it;
  };
  for (const [extra, s, text, cls, en] of cases) {
    const it = checked(extra, s);
    const [line, c] = stLine(it, s);
    assert.equal(line, text);
    assert.equal(c, cls, text);
    assert.equal(stLine(it, inLang(s, 'en'))[0], en);
  }
  // Hebrew keeps each signed angle whole inside its right-to-left line.
  assert.equal(stLine(checked({ angle: -1.2, q: 1 }, one), inLang(one, 'he'))[0], '\u2066-1.2°\u2069 · ↻\u206690°\u2069 · עמ׳ 1/3 · 42 שורות');
  assert.equal(stLine(checked({ cols: [col(0, 1)], ncols: 1 }, mez), inLang(mez, 'he'))[0], '\u2066+0.3°\u2069 · כל הטקסט · שורה אחת');
});

test('saved columns decide the count and the line numbers', () => {
  const s = state();
  const it = item({ cols: [col(0, 22), col(200, 21, { exclude: true }), col(400, 21)] });
  check([it], s);
  assert.equal(stLine(it, s)[0], '⚠ +0.3° · 2 колонки · 21/22 строк', 'right to left');
  it.cols[2].exclude = true;
  assert.equal(stLine(it, s)[0], '⚠ +0.3° · 2 колонки · 21/22 строк', 'the list shows the latest check');
  check([it], s);
  assert.equal(stLine(it, s)[0], '⚠ +0.3° · кол. 1/3 · 22 строки');
});

// Every column, the current one, an excluded one, a duplicate and a photo still in analysis: the list line
// and the count of files to save say what the engine's check answered, and the save writes as many files.
test("the list's counts are the engine's answer", async () => {
  const list = () => [
    item({ name: 'a.jpg', fp: 'a', col: 1 }),
    item({ name: 'b.jpg', fp: 'b', cols: [col(0, 42), col(200, 40, { exclude: true }), col(400, 41)] }),
    item({ name: 'c.jpg', fp: 'a' }),
    item({ name: 'd.jpg', fp: 'd', ready: false }),
    item({ name: 'e.jpg', fp: 'e', cols: [col(0, null)], ncols: 1 }),
  ];
  const settings = [
    ['every column', state(), [3, 2, 0, 0, 1]],
    ['the current column', state({ allCols: false }), [1, 1, 0, 0, 1]],
    ['a block type', state({ docType: 'mezuza' }), [1, 1, 0, 0, 1]],
  ];
  for (const [what, s, want] of settings) {
    const items = list();
    const r = check(items, s);
    assert.deepEqual(r.items.map((c) => c.saved.length), want, what);
    items.forEach((it, i) => {
      if (!it.ready || it.dup) return;
      const line = stLine(it, s)[0];
      const n = r.items[i].saved.length, counts = r.items[i].lines;
      const cols = s.docType !== 'scroll' ? t('page.item.all_text', {}, s)
        : n > 1 ? t('page.item.columns', { n }, s) : t('page.item.column_of', { n: it.col + 1, total: it.ncols }, s);
      const lines = counts.length === 1 ? ' · ' + t('page.item.lines', { n: counts[0] }, s)
        : counts.length ? ' · ' + t('page.item.lines_several', { counts: counts.join('/') }, s) : '';
      assert.ok(line.endsWith(cols + lines), `${what}: ${it.name}: ${line}`);
    });
    Object.assign(S, s, { items });
    const files = await filesToSave(items);
    assert.equal(files, want.reduce((a, b) => a + b, 0), what);
    const names = engine.call('listFileNames', { items: items.map((it) => summaryOf(it, { s })), doc: docSettings(s), naming: nameSettings(s) }).result;
    assert.equal(names.flat().length, files, what + ': the save writes the files counted');
  }
});

test('frame labels count columns from the right', () => {
  const s = state();
  const it = item({ cols: [col(0, 42, { exclude: true }), col(200, null), col(400, 41, { warns: ['41 строк, должно быть 42'] }), col(600, 42, { partial: true, warns: ['неполная колонка у края фото'] })], ncols: 4 });
  assert.deepEqual([0, 1, 2, 3].map((i) => frameLabel(it, i, s)), ['4 · 42 строки · не сохраняется', '3', '2 · 41 строка ⚠', '1 · 42 строки']);
  assert.equal(frameLabel(it, 0, inLang(s, 'en')), '4 · 42 lines · not saved');
  assert.equal(frameLabel(it, 0, inLang(s, 'he')), '4 · 42 שורות · לא נשמרת');
  assert.equal(frameLabel(it, 0, state({ allCols: false })), '4 · 42 строки');
  assert.equal(frameLabel(it, 0, state({ docType: 'mezuza' })), '');
});

test('a warning shows as the engine gave it: a text as it is, an id with its numbers from the catalogue', async () => {
  const { warnText } = await import('../../app/panel.js');
  const { setCatalogues } = await import('../../app/messages.js');
  setCatalogues({ ru: { 'warn.lines': 'строк {n}' }, he: {}, en: { 'warn.lines': '{n, plural, one {# line} other {# lines}}' } });
  assert.equal(warnText('41 строка вместо 42', 'en'), '41 строка вместо 42');
  assert.equal(warnText({ code: 'warn.lines', params: { n: 41 } }, 'ru'), 'строк 41');
  assert.equal(warnText({ code: 'warn.lines', params: { n: 1 } }, 'he'), '1 line', 'a language without the id falls back to English');
});
