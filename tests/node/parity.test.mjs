// WebAssembly parity: a fixed chain of core calls on rendered fixtures gives the same maps and records
// in Node on core.wasm as natively through velumo-call.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { assertSameSteps, loadWasm, nativeCall, recorder, renderFixture } from './parity_lib.mjs';

// Rendered photos: an upright scroll page on a table, a page photographed sideways and tilted,
// and a scan holding two parchments.
const FIXTURES = [
  { name: 'scroll page', args: ['--seed', '21', '--size', '1000x750', '--columns', '2', '--seam', '--curve', '0.5'] },
  {
    name: 'rotated page',
    args: ['--seed', '22', '--size', '1000x750', '--type', 'mezuza', '--q', '1', '--angle', '2', '--surround', 'cloth'],
  },
  {
    name: 'two parchments',
    args: ['--seed', '23', '--size', '1000x500', '--type', 'tefillin', '--parts', '2x1', '--surround', 'scanner'],
    multi: true,
  },
];

// ---- the chain, the same for both engines; every call and its answer is recorded

function runChain(call, fx) {
  const steps = [];
  const run = recorder(call, steps);
  const { w, h } = fx;
  const G = { w, h, buf: 0 };
  run('otsu', { gray: G }, [fx.gray]);
  run('darkLimit', { gray: G }, [fx.gray]);
  run('paperMask', { gray: G, sat: { w, h, buf: 1 }, multi: !!fx.multi }, [fx.gray, fx.sat]);
  const ink = run('inkOf', { gray: G, sat: { w, h, buf: 1 }, multi: !!fx.multi, whole: false }, [fx.gray, fx.sat]);
  const L = run('letterOnly', { bin: ink.result, noLines: false }, ink.buffers);
  const medH = L.result.medH;
  const o = run('findOrientationSmall', { bin: L.result.bin }, L.buffers);
  run('findOrientation', { bin: L.result.bin }, L.buffers);
  run('orientScore', { bin: L.result.bin, q: o.result.q, angle: o.result.angle }, L.buffers);
  run('components', { bin: L.result.bin }, L.buffers);
  run('dilate', { m: ink.result, rx: 3, ry: 2 }, ink.buffers);
  run('erode', { m: ink.result, rx: 1, ry: 1 }, ink.buffers);
  run('fillHoles', { m: ink.result }, ink.buffers);
  if (fx.multi) {
    const parts = run('findParts', { bin: L.result.bin, medH }, L.buffers);
    return { steps, parts: parts.result };
  }

  // Turn the letter map upright, then measure its columns and lines.
  let bin = L.buffers[0];
  let B = { w, h, buf: 0 };
  for (let q = 0; q < o.result.q; q++) {
    const r = run('rot90', { bin: B }, [bin]);
    bin = r.buffers[0];
    B = r.result;
  }
  run('findAngle', { bin: B, withScore: true, lo: -3, hi: 3 }, [bin]);
  run('topSharp', { bin: B }, [bin]);
  run('upsideVote', { bin: B, medH }, [bin]);
  const cols = run('findColumns', { bin: B, medH, keepAll: false }, [bin]).result.cols;
  let counted = 0;
  for (const c of cols) {
    const box = run('tightBox', { bin: B, x0: c.x0, x1: c.x1, medH, keepAll: false }, [bin]).result;
    const lc = run('countLines', { bin: B, box, medH }, [bin]).result;
    if (lc) {
      counted++;
      run('lineWarp', { bin: B, box, pitch: lc.pitch, medH }, [bin]);
    }
    run('textMask', { bin: B, box }, [bin]);
  }
  return { steps, cols, counted, q: o.result.q };
}

let engine;
let work;
const fixtures = [];

before(async () => {
  engine = await loadWasm();
  work = mkdtempSync(join(tmpdir(), 'velumo-parity-'));
  FIXTURES.forEach((f, i) => fixtures.push({ ...f, ...renderFixture(work, `f${i}`, f.args) }));
});

process.on('exit', () => work && rmSync(work, { recursive: true, force: true }));

for (const [i, f] of FIXTURES.entries()) {
  test(`parity on the ${f.name}`, () => {
    const fx = fixtures[i];
    const wasm = runChain(engine.call, fx);
    const native = runChain(nativeCall, fx);
    assertSameSteps(native.steps, wasm.steps);
    // The chain must have reached its later steps, or parity would prove little.
    if (fx.multi) {
      assert.ok(Array.isArray(native.parts) && native.parts.length === 2, 'two parchments found');
    } else {
      assert.equal(native.q, fx.truth.q, 'quarter turn found');
      assert.ok(native.cols.length >= 1 && native.counted >= 1, 'columns found and lines counted');
    }
  });
}

test('errors cross the boundary the same way', () => {
  const gray = new Uint8Array(12);
  for (const [name, args, bufs] of [
    ['noSuchCall', {}, []],
    ['inkOf', { gray: { w: 5, h: 3, buf: 0 } }, [gray]],
    ['dilate', { m: { w: 4, h: 3, buf: 1 }, rx: 1, ry: 1 }, [gray]],
    ['dilate', { m: { w: 4, h: 3, buf: 0 }, rx: -1, ry: 1 }, [gray]],
  ]) {
    let wasmErr = null;
    let nativeErr = null;
    try {
      engine.call(name, args, bufs);
    } catch (e) {
      wasmErr = e.message;
    }
    try {
      nativeCall(name, args, bufs);
    } catch (e) {
      nativeErr = e.message;
    }
    assert.ok(wasmErr, `${name} must fail`);
    assert.equal(wasmErr, nativeErr);
    assert.match(wasmErr, new RegExp(name));
  }
});
