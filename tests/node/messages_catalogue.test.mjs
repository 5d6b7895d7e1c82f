// The message catalogue as the page formats it: every message in every language, and the plural rules.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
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
