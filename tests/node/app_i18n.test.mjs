// The page's language: texts by id in the state's language, signed angles kept whole in Hebrew, the document's
// fixed texts filled by their ids, and the start language.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { t, msg, textOf, fillTexts, startLang, NEXT } from '../../app/i18n.js';
import { newState } from '../../app/state.js';
import { setCatalogues, LANGUAGES } from '../../app/messages.js';

before(() => {
  const read = (l) => JSON.parse(readFileSync(new URL(`../../app/messages/${l}.json`, import.meta.url), 'utf8'));
  setCatalogues(Object.fromEntries(LANGUAGES.map((l) => [l, read(l)])));
});

const inLang = (lang) => Object.assign(newState(), { lang });

test('texts follow the state language, and numbers choose their words', () => {
  const cases = [
    ['ru', 'page.item.lines', { n: 1 }, '1 строка'],
    ['ru', 'page.item.lines', { n: 42 }, '42 строки'],
    ['ru', 'page.item.lines', { n: 11 }, '11 строк'],
    ['he', 'page.item.lines', { n: 1 }, 'שורה אחת'],
    ['he', 'page.item.lines', { n: 2 }, '2 שורות'],
    ['en', 'page.item.lines', { n: 1 }, '1 line'],
    ['en', 'page.item.lines', { n: 41 }, '41 lines'],
    ['ru', 'page.ask.info_current', { n: 1 }, 'Текущий снимок: 1 файл.'],
    ['ru', 'page.ask.info_current', { n: 5 }, 'Текущий снимок: 5 файлов.'],
    ['en', 'page.ask.info_current', { n: 2 }, 'Current photo: 2 files.'],
    ['en', 'page.status.sorted', { sets: 1 }, 'Sorted: 1 set'],
    ['he', 'page.status.saved_columns', { n: 2, names: '001.jpg, 002.jpg' }, 'עמודות שנשמרו: 2 (001.jpg, 002.jpg)'],
    // Signed angles stay whole inside right-to-left text, and only there.
    ['he', 'page.about.key_skew', {}, 'הטיה \u2066−0.1°\u2069 / \u2066+0.1°\u2069'],
    ['en', 'page.about.key_skew', {}, 'skew −0.1° / +0.1°'],
  ];
  for (const [lang, id, params, want] of cases) assert.equal(t(id, params, inLang(lang)), want, `${lang} ${id}`);
  const parts = [msg('page.status.files_saved_to', { n: 3, folder: '/out' }), false, msg('page.status.with_warnings', { n: 1 })];
  assert.equal(textOf(parts, inLang('en')), 'Files saved: 3 to /out · with warnings: 1 (⚠ button)');
  assert.equal(textOf(parts, inLang('ru')), 'Сохранено файлов: 3 в /out · с предупреждениями: 1 (кнопка ⚠)');
});

// A document of a few elements that name their messages, enough for fillTexts.
function fakeDocument() {
  const el = (attrs, text = '') => ({
    attrs: new Map(Object.entries(attrs)),
    textContent: text,
    getAttribute(a) {
      return this.attrs.has(a) ? this.attrs.get(a) : null;
    },
    setAttribute(a, v) {
      this.attrs.set(a, String(v));
    },
  });
  const els = {
    open: el({ 'data-msg': 'page.toolbar.open_files', title: 'Ctrl+O' }),
    lang: el({ 'data-msg': 'page.toolbar.lang', 'data-msg-title': 'page.toolbar.lang_title' }),
    group: el({ 'data-msg-aria': 'page.panel.type_group' }),
    about: el({ 'data-msg-title': 'page.toolbar.about_title' }, '?'),
  };
  return {
    els,
    documentElement: {},
    title: '',
    querySelectorAll: (sel) => Object.values(els).filter((e) => e.attrs.has(sel.slice(1, -1))),
  };
}

test('fixed texts are filled by their ids, and the document takes the language and its direction', () => {
  const doc = fakeDocument();
  const { open, lang, group, about } = doc.els;
  const seen = (l) => {
    fillTexts(doc, inLang(l));
    return [open.textContent, open.getAttribute('title'), lang.textContent, lang.getAttribute('title'), group.getAttribute('aria-label'),
      about.textContent, doc.documentElement.lang, doc.documentElement.dir, doc.title];
  };
  assert.deepEqual(seen('ru'), ['Открыть файлы', 'Ctrl+O', 'עב', 'Язык / שפה', 'Тип документа', '?', 'ru', 'ltr', 'Velumo — обрезка колонок']);
  assert.deepEqual(seen('he'), ['פתח קבצים', 'Ctrl+O', 'EN', 'שפה / Language', 'סוג המסמך', '?', 'he', 'rtl', 'Velumo — חיתוך עמודות']);
  assert.deepEqual(seen('en'), ['Open files', 'Ctrl+O', 'RU', 'Language / שפה', 'Document type', '?', 'en', 'ltr', 'Velumo — column cropping']);
});

test('start language and cycle', () => {
  assert.equal(startLang('uk-UA', null), 'ru');
  assert.equal(startLang('iw-IL', null), 'he');
  assert.equal(startLang('de-DE', null), 'en');
  assert.equal(startLang('de-DE', 'he'), 'he');
  assert.equal(startLang('ru-RU', 'fr'), 'ru');
  assert.deepEqual([NEXT.ru, NEXT.he, NEXT.en], ['he', 'en', 'ru']);
});
