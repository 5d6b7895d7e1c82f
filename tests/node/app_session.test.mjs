// The list kept for a reload: host files with their corrections; a scan's parts as the scan; page files left out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newState } from '../../app/state.js';
import { sessionOf, keepSession, keptSession, SESSION_KEY } from '../../app/session.js';

const box = (x0) => ({ x0, y0: 0, x1: x0 + 50, y1: 90 });
const memory = () => {
  const m = new Map();
  return { getItem: (k) => m.get(k) ?? null, setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k) };
};

test('kept: corrections of analysed host files, one entry per split scan, no page files', () => {
  const s = newState();
  s.docType = 'mezuza';
  const file = (name, extra) => ({ path: '/p/' + name, name, dir: '/p', mod: 5, size: 7, ...extra });
  s.items = [
    file('a.jpg', { ready: true, q: 1, angle: -0.4, col: 1, manual: true, turnDoubt: true, cols: [{ box: box(0), auto: box(0), exclude: true }, { box: box(60), auto: box(70), manual: true }] }),
    { name: 'dropped.jpg', file: {}, ready: true },
    file('scan.jpg', { name: 'scan_1.jpg', partOf: 'scan.jpg', ready: true }),
    file('scan.jpg', { name: 'scan_2.jpg', partOf: 'scan.jpg', ready: true }),
    file('b.jpg', { ready: false }),
    file('c.jpg', { ready: true, error: true }),
  ];
  s.cur = 3;
  const k = sessionOf(s);
  assert.deepEqual(k.items.map((x) => x.entry.name), ['a.jpg', 'scan.jpg', 'b.jpg', 'c.jpg']);
  assert.equal(k.cur, 1, 'the current part points at its scan');
  assert.deepEqual(k.items[0].fix, {
    q: 1,
    angle: -0.4,
    col: 1,
    manual: true,
    turnDoubt: true, // a turn in doubt stays flagged after a reload
    cols: [{ box: box(0), auto: box(0), manual: false, exclude: true }, { box: box(60), auto: box(70), manual: true, exclude: false }],
  });
  assert.deepEqual(k.items.slice(1).map((x) => x.fix ?? null), [null, null, null]);
  assert.equal(k.docType, 'mezuza');
});

test('keeping and reading back through the storage; damage reads as nothing kept', () => {
  const store = memory();
  const s = newState();
  s.items = [{ path: '/p/a.jpg', name: 'a.jpg', dir: '/p', ready: false }];
  keepSession(store, s);
  assert.equal(keptSession(store).items[0].entry.path, '/p/a.jpg');
  for (const bad of ['{', 'null', '{"items":[]}', '{"items":5}']) {
    store.setItem(SESSION_KEY, bad);
    assert.equal(keptSession(store), null, bad);
  }
  const failing = { getItem: () => null, setItem: () => { throw new Error('full'); }, removeItem: () => {} };
  assert.doesNotThrow(() => keepSession(failing, s));
});
