// Preferences: taking rules on load, key order on save, and the predicates of the state.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newState, loadPrefs, savePrefs, prefsOf, isBlk, isWhole, useWhite, totAng, cropRectB, round1 } from '../../app/state.js';

const store = (obj) => {
  const m = new Map(obj === undefined ? [] : [['velumo2', typeof obj === 'string' ? obj : JSON.stringify(obj)]]);
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, v), m };
};
const loaded = (obj) => {
  const s = newState();
  loadPrefs(store(obj), s);
  return s;
};

test('taking rules', () => {
  assert.equal(loaded({ margin: 0 }).margin, 0, 'a stored margin of 0 is taken');
  assert.equal(loaded({ margin: null }).margin, 3);
  assert.equal(loaded({ fmt: '' }).fmt, 'jpg', 'an empty fmt is not taken');
  assert.equal(loaded({ fmt: 'png' }).fmt, 'png');
  assert.equal(loaded({ docType: 'block' }).docType, 'mezuza');
  assert.equal(loaded({ docType: '' }).docType, 'scroll');
  assert.deepEqual(loaded({ exp: { scroll: 40 } }).exp, { scroll: 40, mezuza: 22, tefillin: 0 });
  assert.equal(loaded({ auto: false }).auto, false);
  assert.equal(loaded({ auto: null }).auto, true);
  assert.equal(loaded({ whitenM: true }).whitenM, true);
  assert.equal(loaded({ seqStart: 0 }).seqStart, 0);
  assert.equal(loaded({ scanDest: 'src' }).scanDest, 'src');
  assert.equal(loaded({ outDir: '' }).outDir, null);
  const z = loaded({ zooms: { result: 1.5, page: 'width' } });
  assert.deepEqual(z.zooms, { result: 1.5, page: 'width' });
  assert.equal(z.zoom, 1.5, 'the zoom starts from the result mode zoom');
});

test('a broken store keeps the defaults and what was taken', () => {
  const s = loaded('{not json');
  assert.equal(s.margin, 3);
  assert.equal(s.zoom, 'width');
  const t = newState();
  loadPrefs({ getItem: () => { throw new Error('denied'); } }, t);
  assert.equal(t.docType, 'scroll');
  assert.equal(loaded(undefined).fmt, 'jpg');
});

test('saving writes every key in order; auto from before the scanner watch', () => {
  const s = newState();
  const st = store();
  savePrefs(st, s);
  assert.deepEqual(Object.keys(JSON.parse(st.m.get('velumo2'))), ['margin', 'fmt', 'outDir', 'zooms', 'docType', 'auto', 'scanDest', 'exp', 'whiten', 'whitenM', 'dest', 'dukMode', 'allCols', 'dewarp', 'look', 'naming', 'seqStart'].filter((k) => k !== 'scanDest'));
  s.scanDest = 'dukLast';
  assert.equal(Object.keys(prefsOf(s))[6], 'scanDest');
  s.auto = false;
  s.scan = { prevAuto: true };
  assert.equal(prefsOf(s).auto, true);
  const back = newState();
  savePrefs(st, s);
  loadPrefs(st, back);
  assert.equal(back.scanDest, 'dukLast');
  assert.equal(back.auto, true);
  savePrefs({ setItem: () => { throw new Error('full'); } }, s); // ignored
});

test('predicates', () => {
  const s = newState();
  assert.equal(isBlk(s), false);
  s.docType = 'tefillin';
  assert.equal(isBlk(s), true);
  assert.equal(useWhite(s), true);
  s.whiten = false;
  assert.equal(useWhite(s), false);
  s.docType = 'mezuza';
  assert.equal(useWhite(s), false);
  s.whitenM = true;
  assert.equal(useWhite(s), true);
  assert.equal(isWhole({ scan: true }), true);
  assert.equal(isWhole({ scanNum: 0 }), true);
  assert.equal(isWhole({ scanNum: 3, partOf: 'a.jpg' }), false);
  assert.equal(isWhole({ scanNum: null }), false);
  assert.equal(isWhole(null), false);
  assert.equal(totAng({ q: 3, angle: -1.5 }), 268.5);
  assert.equal(totAng({ angle: null }), 0);
});

test('crop rectangle clips to the frame and rounds outward', () => {
  const s = newState();
  const it = { W: 100, H: 80 };
  assert.deepEqual(cropRectB(it, { x0: 10.5, y0: 20.2, x1: 50.1, y1: 60.9 }, s), { x0: 7, y0: 17, x1: 54, y1: 64 });
  assert.deepEqual(cropRectB(it, { x0: -3, y0: -3, x1: 103, y1: 83 }, s), { x0: 0, y0: 0, x1: 100, y1: 80 });
});

test('angle steps stay on tenths', () => {
  let a = 0;
  for (let i = 0; i < 3; i++) a = round1(a + 0.1);
  assert.equal(a, 0.3);
  assert.equal(round1(-0.15), -0.1);
  assert.equal(round1(12.3 - 1.1), 11.2);
});
