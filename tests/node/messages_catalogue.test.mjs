// The message catalogue as the page formats it: every message in every language, the plural rules, and the
// page's code, which names its texts by id and holds none of its own.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setCatalogues, format, messageIds, LANGUAGES } from '../../app/messages.js';

const DIR = join(resolve(dirname(fileURLToPath(import.meta.url)), '../..'), 'app', 'messages');
const raw = {};
before(() => {
  for (const l of LANGUAGES) raw[l] = readFileSync(join(DIR, `${l}.json`), 'utf8');
  setCatalogues(Object.fromEntries(LANGUAGES.map((l) => [l, JSON.parse(raw[l])])));
});

// Every parameter a template names, each given the number 2.
const paramsOf = (text) => Object.fromEntries([...text.matchAll(/\{\s*([A-Za-z_]\w*)\s*[,}]/g)].map((m) => [m[1], 2]));

test('every id is in all three files, each file sorted by id, and every message renders in full', () => {
  const ids = messageIds('en');
  assert.ok(ids.length > 10);
  for (const l of LANGUAGES) {
    const own = Object.keys(JSON.parse(raw[l]));
    assert.deepEqual([...own].sort(), [...ids].sort(), `${l}: ids differ from English`);
    assert.deepEqual(own, [...own].sort(), `${l}: not sorted by id`);
    for (const id of own) {
      const text = JSON.parse(raw[l])[id];
      const out = format(l, id, paramsOf(text));
      assert.ok(out && !/[{}#]/.test(out), `${l} ${id}: «${out}»`);
      if (l !== 'ru') assert.ok(!/[\u0400-\u04FF]/.test(out), `${l} ${id}: Cyrillic in «${out}»`);
    }
  }
});

test('warnings choose their words by number in each language', () => {
  const cases = [
    ['en', 1, '1 line, should be 42'],
    ['en', 41, '41 lines, should be 42'],
    ['he', 1, 'שורה אחת, צריך להיות 42'],
    ['he', 41, '41 שורות, צריך להיות 42'],
    ['ru', 41, '41 строк, должно быть 42'],
  ];
  for (const [l, lines, want] of cases) assert.equal(format(l, 'warn.line_count', { lines, expected: 42 }), want);
  assert.equal(format('en', 'warn.skew', { deg: -3.4 }), 'large photo skew (-3.4°)');
  assert.equal(format('he', 'no.such.id'), 'no.such.id');
});

// The page's code and document: every file under app/ but the catalogues.
function pageSources(dir = join(DIR, '..'), base = '') {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const rel = base + e.name;
    if (e.isDirectory()) {
      if (e.name !== 'messages') out.push(...pageSources(join(dir, e.name), rel + '/'));
    } else if (/\.(js|html)$/.test(e.name)) out.push([rel, readFileSync(join(dir, e.name), 'utf8')]);
  }
  return out;
}

test('the page writes no text of its own: no Cyrillic in its code, and every id it names is in all three catalogues', () => {
  const sources = pageSources();
  assert.ok(sources.some(([f]) => f === 'index.html') && sources.some(([f]) => f === 'app.js'));
  const named = new Set();
  for (const [file, text] of sources) {
    const lines = text.split('\n');
    lines.forEach((line, i) => assert.doesNotMatch(line, /[\u0400-\u04FF]/, `${file}:${i + 1} holds Cyrillic text`));
    for (const m of text.matchAll(/['"](page\.[A-Za-z0-9_.]*[A-Za-z0-9_])['"]/g)) named.add(m[1]);
  }
  assert.ok(named.has('page.toolbar.open_files') && named.has('page.item.lines'), 'ids are found in the code and the document');
  for (const l of LANGUAGES) {
    const ids = new Set(Object.keys(JSON.parse(raw[l])));
    const missing = [...named].filter((id) => !ids.has(id));
    assert.deepEqual(missing, [], `${l}: ids the page names but the catalogue lacks`);
  }
});
