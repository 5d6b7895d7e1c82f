// Language layer: catalogue shape, dictionary and rule translation, " · " pieces and the start language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { tr, CATALOGUE, startLang, NEXT } from '../../app/i18n.js';

test('both dictionaries hold the same 145 keys and both rule tables 43 rules', () => {
  assert.equal(CATALOGUE.he.dict.size, 145);
  assert.equal(CATALOGUE.en.dict.size, 145);
  assert.deepEqual([...CATALOGUE.he.dict.keys()], [...CATALOGUE.en.dict.keys()]);
  assert.equal(CATALOGUE.he.rules.length, 43);
  assert.equal(CATALOGUE.en.rules.length, 43);
  for (const k of CATALOGUE.en.dict.keys()) assert.match(k, /[А-Яа-яЁё]/, k);
  // Only the language button's tooltip names Russian in its own script.
  for (const v of CATALOGUE.he.dict.values()) if (v !== 'שפה / Язык') assert.doesNotMatch(v, /[А-Яа-яЁё]/, v);
});

test('telling rows', () => {
  assert.equal(tr('Открыть файлы', 'he'), 'פתח קבצים');
  assert.equal(tr('Открыть файлы', 'en'), 'Open files');
  assert.equal(tr('Свиток', 'he'), 'תורה');
  assert.equal(tr('Язык / שפה', 'he'), 'שפה / Язык');
  assert.equal(tr('Язык / שפה', 'en'), 'Language / שפה');
  assert.equal(tr('Файлов: 3', 'he'), 'קבצים: 3');
  assert.equal(tr('Файлов: 3'), 'קבצים: 3', 'Hebrew by default');
});

test('rules and pieces', () => {
  const cases = [
    ['Файлов: 3', 'Files: 3'],
    ['42 строк', '42 lines'],
    ['2 из 3 (справа)', '2 of 3 (from the right)'],
    ['+0.3° · кол. 1/3 · 42 строк', '+0.3° · col. 1/3 · 42 lines'],
    ['⚠ -1.2° · ↻90° · 2 колонок · 22/21 строк', '⚠ -1.2° · ↻90° · 2 columns · 22/21 lines'],
    ['сохранено ✓ · +0.1° · весь текст', 'saved ✓ · +0.1° · all text'],
    ['№007_2 · קדש? · +0.0° · весь текст', '№007_2 · קדש? · +0.0° · all text'],
    ['обработка 2 из 5', 'processing 2 of 5'],
    ['дубликат «IMG_1.jpg» — не сохраняется', 'duplicate of “IMG_1.jpg” — not saved'],
    ['41 строк, должно быть 42', '41 lines, should be 42'],
    ['большой наклон снимка (-3.4°)', 'large photo skew (-3.4°)'],
    ['высота букв ~31 px', 'letter height ~31 px'],
    ['строки изогнуты (до 7 px): выпрямлено', 'lines are curved (up to 7 px): straightened'],
    ['3 · 42 строк · не сохраняется ⚠', '3 · 42 lines · not saved ⚠'],
    ['Сохранено файлов: 4 в /tmp/crop · с предупреждениями: 1 (кнопка ⚠)', 'Files saved: 4 to /tmp/crop · with warnings: 1 (⚠ button)'],
    ['Не удалось сохранить: disk full', 'Could not save: disk full'],
    ['Сканер: /scan → DUK · сканов 3 · сохранено 2 · в обработке 1', 'Scanner: /scan → DUK · scans 3 · saved 2 · processing 1'],
    ['определено: свиток · Свиток: выпрямление и плотная обрезка по буквам; каждая полная колонка на фото сохраняется отдельным файлом.',
      'detected: Torah · Torah: straightening and tight cropping to the letters; every complete column in the photo is saved as a separate file.'],
    ['Файлов к сохранению: 8. Пары тфилин: 2 — каждая в своей подпапке (001, 002, …), нумерация с 001 в каждой.',
      'Files to save: 8. Tefillin pairs: 2 — each in its own subfolder (001, 002, …), numbered from 001 in each.'],
  ];
  for (const [ru, en] of cases) assert.equal(tr(ru, 'en'), en, ru);
  assert.equal(tr('Сохранено файлов: 4 в /tmp/crop', 'he'), 'נשמרו קבצים: 4 אל /tmp/crop');
  // Hebrew isolates signed angles so that their sign stays on the left.
  assert.equal(tr('+0.3° · ↻90° · весь текст', 'he'), '\u2066+0.3°\u2069 · ↻\u206690°\u2069 · כל הטקסט');
});

test('texts without Cyrillic, unknown texts and surrounding blanks', () => {
  assert.equal(tr('IMG_0012.jpg', 'en'), 'IMG_0012.jpg');
  assert.equal(tr('  Готово \n', 'en'), '  Done \n');
  assert.equal(tr('неизвестная строка 30%', 'en'), 'неизвестная строка 30%');
  assert.equal(tr('колонка шире остальных на 30%', 'en'), 'column wider than the others by 30%');
  assert.equal(tr('колонка уже остальных на 25%', 'he'), 'העמודה צרה מהאחרות ב־25%');
  assert.equal(tr('', 'en'), '');
});

test('start language and cycle', () => {
  assert.equal(startLang('uk-UA', null), 'ru');
  assert.equal(startLang('iw-IL', null), 'he');
  assert.equal(startLang('de-DE', null), 'en');
  assert.equal(startLang('de-DE', 'he'), 'he');
  assert.equal(startLang('ru-RU', 'fr'), 'ru');
  assert.deepEqual([NEXT.ru, NEXT.he, NEXT.en], ['he', 'en', 'ru']);
});

test('every Russian text of the start document has a translation', () => {
  const html = readFileSync(new URL('../../app/index.html', import.meta.url), 'utf8');
  const body = html.slice(html.indexOf('<body'));
  const texts = [...body.matchAll(/>([^<>]+)</g)].map((m) => m[1].trim());
  const attrs = [...body.matchAll(/(?:title|aria-label)="([^"]+)"/g)].map((m) => m[1]);
  // Accessible labels of the two button groups stay in the source language.
  const kept = new Set(['Режим просмотра', 'Тип документа']);
  for (const t of [...texts, ...attrs]) {
    if (!/[А-Яа-яЁё]/.test(t) || kept.has(t)) continue;
    assert.doesNotMatch(tr(t, 'en'), /[А-Яа-яЁё]/, t);
    if (t !== 'Язык / שפה') assert.doesNotMatch(tr(t, 'he'), /[А-Яа-яЁё]/, t);
  }
});
