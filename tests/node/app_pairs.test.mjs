// Tefillin pairs saved into numbered subfolders even when no folder of their own is known: then under the
// host's default folder, as the naming dialog announced. Folder and name rules come from the engine itself.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const WASM = process.env.VELUMO_WASM || join(ROOT, 'build-wasm', 'wasm');

import './fake_document.mjs';

const { S } = await import('../../app/state.js');
const { engine } = await import('../../app/engine.js');
const { pairBase, saveTefGroups } = await import('../../app/naming.js');

let saves;
before(async () => {
  assert.ok(existsSync(join(WASM, 'core.wasm')), `${WASM}/core.wasm is missing: build build-wasm/`);
  const { loadEngine } = await import(pathToFileURL(join(WASM, 'core.mjs')).href);
  const core = await loadEngine(join(WASM, 'core.wasm'));
  engine.call = async (name, args) => ({ result: core.call(name, args).result });
  engine.colImage = async () => new Uint8Array([0xff, 0xd8, 0xff]);
  engine.dropCache = () => {};
  const api = {
    defaultDir: async () => '/home/u/Downloads/crop',
    nextSub: async () => 1,
    save: async ({ dir, outDir, name }) => {
      saves.push({ dir, outDir, name });
      return (outDir || dir) + '/' + name;
    },
  };
  globalThis.window = { api, goDefaultDir() {}, goNextSub() {} };
});

const item = (name, dir) => ({ name, dir, path: dir ? dir + '/' + name : '', ready: true, found: true, col: 0, cols: [{ box: { x0: 0, y0: 0, x1: 9, y1: 9 } }] });

test('pair subfolders: the DUK or output folder, "crop" beside the photos, else the host default', async () => {
  S.docType = 'tefillin';
  const cases = [
    [{ saveDir: '/duk/TEF3', outDir: '/out' }, '/photos', '/duk/TEF3'],
    [{ saveDir: null, outDir: '/out' }, '/photos', '/out'],
    [{ saveDir: null, outDir: null }, '/photos', '/photos/crop'],
    [{ saveDir: null, outDir: null }, '', '/home/u/Downloads/crop'],
  ];
  for (const [set, dir, want] of cases) {
    Object.assign(S, set);
    assert.equal(await pairBase(item('a.jpg', dir)), want, JSON.stringify([set, dir]));
  }
});

test('with no folder known, every pair still lands in its own numbered subfolder, numbered from 001', async () => {
  Object.assign(S, { docType: 'tefillin', saveDir: null, outDir: null, naming: 'seq', seqStart: 5, fmt: 'jpg' });
  const groups = [[item('a.jpg', ''), item('b.jpg', '')], [item('c.jpg', ''), item('d.jpg', '')]];
  saves = [];
  const base = await pairBase(groups[0][0]);
  assert.equal(await saveTefGroups(groups, base), 4);
  assert.deepEqual(
    saves.map((s) => s.outDir + '/' + s.name),
    ['/home/u/Downloads/crop/001/001.jpg', '/home/u/Downloads/crop/001/002.jpg', '/home/u/Downloads/crop/002/001.jpg', '/home/u/Downloads/crop/002/002.jpg'],
  );
  assert.equal(S.seqStart, 5, 'the numbering the user chose is back after the pairs');
});
