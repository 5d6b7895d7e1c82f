// The steps after analysis and around type detection, with the engine replaced: checks applied before the
// tefillin sort and before the files of a save are counted, whatever order the answers come in; detection
// leaves the items and the state's type alone.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import './fake_document.mjs';

const { S } = await import('../../app/state.js');
const { engine } = await import('../../app/engine.js');
const cmd = await import('../../app/commands.js');
const { queueEmpty } = await import('../../app/queue.js');
const { checkAll } = await import('../../app/checks.js');
const { filesToSave } = await import('../../app/naming.js');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const PARSHIYOT = ['K', 'Y', 'S', 'I'];
let calls;
let slowCheck; // (items) => delay of a check's answer in ms

// An engine whose checks classify every analysed item (by its number) and mark names with "dup" as
// duplicates; the answer of a check may come late.
beforeEach(() => {
  calls = [];
  slowCheck = () => 0;
  S.items = [];
  S.cur = -1;
  S.gen++;
  S.auto = false;
  S.queue = Promise.resolve();
  engine.scanParts = async () => null;
  engine.analyse = async (it) => {
    Object.assign(it, { ready: true, found: true, cols: [{ box: { x0: 0, y0: 0, x1: 9, y1: 9 }, lines: 4 }], col: 0, ncols: 1, angle: 0 });
  };
  engine.call = async (name, args) => {
    calls.push({ name, args });
    if (name === 'checkAll') {
      await sleep(slowCheck(args.items));
      return {
        result: {
          items: args.items.map((x) => ({
            checked: x.ready,
            flag: false,
            dup: /dup/.test(x.name) ? 'a.jpg' : null,
            saved: x.ready && !/dup/.test(x.name) ? [0] : [],
            lines: [],
            warns: [[]],
            parsha: x.ready ? { k: PARSHIYOT[Number((x.name.match(/\d+/) ?? ['0'])[0]) % 4], sure: true } : null,
          })),
          flagged: 0,
        },
      };
    }
    if (name === 'sortParshiyot') {
      const n = args.items.length;
      return { result: { sorted: true, order: [...Array(n).keys()], fields: args.items.map((x) => ({ parsha: x.parsha })), sets: n / 4 } };
    }
    if (name === 'typeOfBatch') {
      // The engine's rule in small: a vote per count, decided on two votes and a lead of one.
      const votes = new Map();
      for (const n of args.lines.filter((x) => x != null)) {
        const t = n >= 30 ? 'scroll' : n >= 13 ? 'mezuza' : 'tefillin';
        votes.set(t, (votes.get(t) ?? 0) + 1);
      }
      const ranked = [...votes].sort((a, b) => b[1] - a[1]);
      if (!ranked.length) return { result: { type: args.remembered, decided: false, probes: 5 } };
      const lead = ranked[0][1] - (ranked[1]?.[1] ?? 0);
      return { result: { type: ranked[0][0], decided: ranked[0][1] >= 2 && lead >= 1, probes: 5 } };
    }
    throw new Error('unexpected call ' + name);
  };
});

test('a tefillin batch is sorted after the check of its last photo, even when that check answers last', async () => {
  S.docType = 'tefillin';
  const entries = Array.from({ length: 8 }, (_, i) => ({ name: `t${i}.jpg`, dir: '', url: 'blob:t' + i }));
  // The check that first sees the last photo analysed answers after everything else.
  slowCheck = (items) => (items.length === 8 && items.every((x) => x.ready) ? 40 : 0);
  cmd.addEntries(entries);
  await queueEmpty();
  const sorts = calls.filter((c) => c.name === 'sortParshiyot');
  assert.equal(sorts.length, 1);
  assert.deepEqual(
    sorts[0].args.items.map((x) => x.parsha && x.parsha.k),
    entries.map((_, i) => PARSHIYOT[i % 4]),
    'every photo is classified when the sort reads the list',
  );
});

test('files to save are counted after the latest check: a duplicate it finds is left out', async () => {
  S.docType = 'scroll';
  S.allCols = true;
  S.items = ['a1.jpg', 'dup2.jpg', 'c3.jpg'].map((name) => ({ name, dir: '', ready: true, found: true, cols: [{ box: { x0: 0, y0: 0, x1: 9, y1: 9 } }], col: 0 }));
  slowCheck = () => 40;
  checkAll();
  assert.equal(await filesToSave(S.items), 2);
});

test('the Auto button detects the type on a stand-in: the first photo keeps its analysis and its skew', async () => {
  S.docType = 'scroll';
  const first = { name: 'a1.jpg', dir: '', url: 'blob:a', ready: true, found: true, angle: 1.3, q: 1, col: 0, cols: [{ box: { x0: 0, y0: 0, x1: 9, y1: 9 }, lines: 42 }] };
  S.items = [first];
  S.cur = 0;
  const analysed = [];
  engine.analyse = async (it, keepCol, docType) => {
    analysed.push({ it, docType, stateType: S.docType });
    it.ready = true;
    it.cols = [{ box: { x0: 0, y0: 0, x1: 9, y1: 9 }, lines: 42 }];
  };
  await cmd.setDocType('auto');
  await queueEmpty();
  assert.equal(S.auto, true);
  assert.equal(S.docType, 'scroll');
  assert.deepEqual(analysed.map((a) => [a.it === first, a.docType, a.stateType]), [[false, 'mezuza', 'scroll']]);
  assert.deepEqual([first.angle, first.q, first.cols[0].lines], [1.3, 1, 42]);
});

test('a new batch is typed by its first photos together: a sideways first photo does not decide it', async () => {
  S.docType = 'scroll';
  S.auto = true;
  const counts = { 'side.jpg': 29, 'b.jpg': 42, 'c.jpg': 41, 'd.jpg': 42 };
  const probed = [];
  engine.analyse = async (it, keepCol, docType) => {
    if (docType === 'mezuza') probed.push(it.name);
    Object.assign(it, { ready: true, found: true, cols: [{ box: { x0: 0, y0: 0, x1: 9, y1: 9 }, lines: counts[it.name] }], col: 0 });
  };
  cmd.addEntries(Object.keys(counts).map((name) => ({ name, dir: '', url: 'blob:' + name })));
  await queueEmpty();
  assert.equal(S.docType, 'scroll');
  // Probing stops once the counts agree: the last photo is analysed only as the batch's own type.
  assert.deepEqual(probed, ['side.jpg', 'b.jpg', 'c.jpg']);
  assert.deepEqual(calls.filter((c) => c.name === 'typeOfBatch').map((c) => c.args.lines), [[29], [29, 42], [29, 42, 41]]);
});

test('a detected change of type analyses the list again in the new type, corrections kept', async () => {
  S.docType = 'scroll';
  const first = { name: 'm1.jpg', dir: '', url: 'blob:m', ready: true, found: true, angle: -0.7, q: 0, col: 0, cols: [{ box: { x0: 0, y0: 0, x1: 9, y1: 9 }, lines: 22 }] };
  S.items = [first];
  S.cur = 0;
  const analysed = [];
  engine.analyse = async (it, keepCol, docType) => {
    analysed.push({ first: it === first, keepCol: !!keepCol, docType, angle: it.angle });
    it.ready = true;
    it.cols = [{ box: { x0: 0, y0: 0, x1: 9, y1: 9 }, lines: 22 }];
  };
  await cmd.setDocType('auto');
  await queueEmpty();
  assert.equal(S.docType, 'mezuza');
  assert.deepEqual(analysed, [
    { first: false, keepCol: false, docType: 'mezuza', angle: null },
    { first: true, keepCol: true, docType: 'mezuza', angle: -0.7 },
  ]);
});
