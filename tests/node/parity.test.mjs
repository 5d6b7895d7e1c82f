// WebAssembly parity: a fixed chain of engine calls on rendered fixtures gives the same maps and records
// in Node on core.wasm as natively through velumo-call.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const nativeDir = process.env.VELUMO_BUILD || join(root, 'build');
const wasmDir = process.env.VELUMO_WASM || join(root, 'build-wasm', 'wasm');
const fixtureTool = join(nativeDir, 'velumo-fixture');
const callTool = join(nativeDir, 'velumo-call');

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

// ---- native: framed requests to velumo-call (see its header for the format)

function u32(n) {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(n);
  return b;
}

function nativeCall(name, args, buffers = []) {
  const parts = [];
  const block = (b) => parts.push(u32(b.length), b);
  block(Buffer.from(name));
  block(Buffer.from(JSON.stringify(args)));
  parts.push(u32(buffers.length));
  for (const b of buffers) block(Buffer.from(b.buffer, b.byteOffset, b.byteLength));
  const r = spawnSync(callTool, [], { input: Buffer.concat(parts), maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error('velumo-call failed: ' + r.stderr);
  const out = r.stdout;
  let p = 0;
  const read = () => {
    const n = out.readUInt32LE(p);
    const b = out.subarray(p + 4, p + 4 + n);
    p += 4 + n;
    return b;
  };
  const ok = out[p++] === 1;
  const text = read().toString();
  if (!ok) throw new Error(text);
  const n = out.readUInt32LE(p);
  p += 4;
  const bufs = [];
  for (let i = 0; i < n; i++) bufs.push(new Uint8Array(read()));
  return { result: JSON.parse(text), buffers: bufs };
}

// ---- the chain, the same for both engines; every call and its answer is recorded

function runChain(call, fx) {
  const steps = [];
  const run = (name, args, buffers) => {
    const out = call(name, args, buffers);
    steps.push({ name, out });
    return out;
  };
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
  for (const f of [fixtureTool, callTool, join(wasmDir, 'core.wasm'), join(wasmDir, 'core.mjs')])
    assert.ok(existsSync(f), `${f} is missing: build the native tree in build/ and the WebAssembly tree in build-wasm/`);
  const { loadEngine } = await import(pathToFileURL(join(wasmDir, 'core.mjs')).href);
  engine = await loadEngine(join(wasmDir, 'core.wasm'));
  work = mkdtempSync(join(tmpdir(), 'velumo-parity-'));
  for (const [i, f] of FIXTURES.entries()) {
    const base = join(work, `f${i}`);
    execFileSync(fixtureTool, [...f.args, '--gray', base + '.gray', '--sat', base + '.sat', base + '.png']);
    const truth = JSON.parse(readFileSync(base + '.json', 'utf8'));
    fixtures.push({
      ...f,
      w: truth.w,
      h: truth.h,
      truth,
      gray: new Uint8Array(readFileSync(base + '.gray')),
      sat: new Uint8Array(readFileSync(base + '.sat')),
    });
  }
});

process.on('exit', () => work && rmSync(work, { recursive: true, force: true }));

function assertSame(a, b) {
  assert.equal(a.steps.length, b.steps.length, 'both engines ran the same chain');
  for (let i = 0; i < a.steps.length; i++) {
    const s = a.steps[i];
    const t = b.steps[i];
    assert.equal(s.name, t.name);
    assert.deepEqual(t.out.result, s.out.result, `record of ${s.name} (step ${i})`);
    assert.equal(t.out.buffers.length, s.out.buffers.length, `buffers of ${s.name}`);
    s.out.buffers.forEach((buf, k) =>
      assert.ok(Buffer.from(buf).equals(Buffer.from(t.out.buffers[k])), `map ${k} of ${s.name} (step ${i}) differs`),
    );
  }
}

for (const [i, f] of FIXTURES.entries()) {
  test(`parity on the ${f.name}`, () => {
    const fx = fixtures[i];
    const wasm = runChain(engine.call, fx);
    const native = runChain(nativeCall, fx);
    assertSame(native, wasm);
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
