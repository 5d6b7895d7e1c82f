// WebAssembly parity of page analysis and rendering: the analysis driver, the turned photo, the column
// pictures and the image primitives give the same records and pixels in Node on core.wasm as natively.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { inflateSync } from 'node:zlib';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const nativeDir = process.env.VELUMO_BUILD || join(root, 'build');
const wasmDir = process.env.VELUMO_WASM || join(root, 'build-wasm', 'wasm');
const fixtureTool = join(nativeDir, 'velumo-fixture');
const callTool = join(nativeDir, 'velumo-call');

const FIXTURES = [
  { name: 'scroll page with bent lines', type: 'scroll', args: ['--seed', '31', '--size', '1000x750', '--columns', '2', '--curve', '1.5'] },
  {
    name: 'skewed tefillin on cloth, whitened',
    type: 'tefillin',
    whiten: true,
    args: ['--seed', '32', '--size', '1000x750', '--type', 'tefillin', '--angle', '9', '--surround', 'cloth'],
  },
  {
    name: 'mezuza upside down on a scanner',
    type: 'mezuza',
    args: ['--seed', '33', '--size', '900x700', '--type', 'mezuza', '--q', '2', '--angle', '1', '--surround', 'scanner'],
  },
];

// The fixture tool writes 8-bit RGBA PNG without interlacing; this reads exactly that.
function readPng(path) {
  const b = readFileSync(path);
  let p = 8;
  let w = 0;
  let h = 0;
  const idat = [];
  while (p < b.length) {
    const n = b.readUInt32BE(p);
    const type = b.toString('latin1', p + 4, p + 8);
    const data = b.subarray(p + 8, p + 8 + n);
    if (type === 'IHDR') {
      w = data.readUInt32BE(0);
      h = data.readUInt32BE(4);
      assert.equal(data[8], 8, 'PNG bit depth');
      assert.equal(data[9], 6, 'PNG colour type RGBA');
      assert.equal(data[12], 0, 'PNG without interlacing');
    } else if (type === 'IDAT') idat.push(data);
    p += 12 + n;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = w * 4;
  const px = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y++) {
    const f = raw[y * (stride + 1)];
    const src = y * (stride + 1) + 1;
    for (let x = 0; x < stride; x++) {
      const a = x >= 4 ? px[y * stride + x - 4] : 0;
      const up = y > 0 ? px[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? px[(y - 1) * stride + x - 4] : 0;
      let v = raw[src + x];
      if (f === 1) v += a;
      else if (f === 2) v += up;
      else if (f === 3) v += (a + up) >> 1;
      else if (f === 4) {
        const pa = Math.abs(up - c);
        const pb = Math.abs(a - c);
        const pc = Math.abs(a + up - 2 * c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? up : c;
      }
      px[y * stride + x] = v & 255;
    }
  }
  return { w, h, px };
}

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

// The page's road for one photo: analyse, turn, render every column in both looks, and a few primitives.
function runChain(call, fx) {
  const steps = [];
  const run = (name, args, buffers) => {
    const out = call(name, args, buffers);
    steps.push({ name, out });
    return out;
  };
  const P = { w: fx.w, h: fx.h, buf: 0 };
  const settings = { docType: fx.type, whiten: !!fx.whiten, margin: 6 };
  const an = run('analyse', { photo: P, settings }, [fx.px]);
  const analysis = an.result;
  const rot = run('getRot', { photo: P, analysis }, [fx.px]);
  const R = { w: rot.result.w, h: rot.result.h, buf: 0 };
  for (let ci = 0; ci < analysis.cols.length; ci++)
    for (const look of ['photo', 'check']) {
      const render = { docType: fx.type, margin: 6, dewarp: true, look, whiten: !!fx.whiten };
      run('colImage', { rot: R, analysis, ci, render }, [rot.buffers[0]]);
    }
  run('scaled', { img: P, s: 0.37 }, [fx.px]);
  run('satOf', { img: P }, [fx.px]);
  run('bgColor', { img: P }, [fx.px]);
  run('rotRegionGray', { img: P, deg: analysis.q * 90 + analysis.angle, bg: analysis.bg, frameW: analysis.W, frameH: analysis.H, rx: 40, ry: 30, rw: 200, rh: 90 }, [fx.px]);
  return { steps, analysis };
}

function assertSame(a, b) {
  assert.equal(a.steps.length, b.steps.length, 'both engines ran the same chain');
  for (let i = 0; i < a.steps.length; i++) {
    const s = a.steps[i];
    const t = b.steps[i];
    assert.equal(s.name, t.name);
    assert.deepEqual(t.out.result, s.out.result, `record of ${s.name} (step ${i})`);
    assert.equal(t.out.buffers.length, s.out.buffers.length, `buffers of ${s.name}`);
    s.out.buffers.forEach((buf, k) =>
      assert.ok(Buffer.from(buf).equals(Buffer.from(t.out.buffers[k])), `pixels ${k} of ${s.name} (step ${i}) differ`),
    );
  }
}

let engine;
let work;
const fixtures = [];

before(async () => {
  for (const f of [fixtureTool, callTool, join(wasmDir, 'core.wasm'), join(wasmDir, 'core.mjs')])
    assert.ok(existsSync(f), `${f} is missing: build the native tree in build/ and the WebAssembly tree in build-wasm/`);
  const { loadEngine } = await import(pathToFileURL(join(wasmDir, 'core.mjs')).href);
  engine = await loadEngine(join(wasmDir, 'core.wasm'));
  work = mkdtempSync(join(tmpdir(), 'velumo-parity-page-'));
  for (const [i, f] of FIXTURES.entries()) {
    const base = join(work, `f${i}`);
    execFileSync(fixtureTool, [...f.args, base + '.png']);
    const truth = JSON.parse(readFileSync(base + '.json', 'utf8'));
    fixtures.push({ ...f, ...readPng(base + '.png'), truth });
  }
});

process.on('exit', () => work && rmSync(work, { recursive: true, force: true }));

for (const [i, f] of FIXTURES.entries()) {
  test(`page parity on the ${f.name}`, () => {
    const fx = fixtures[i];
    const wasm = runChain(engine.call, fx);
    const native = runChain(nativeCall, fx);
    assertSame(native, wasm);
    // The chain must have found text, or the rendering steps would prove little.
    assert.ok(native.analysis.found, 'text found');
    assert.ok(native.analysis.cols.length >= 1);
    if (fx.whiten) assert.ok(native.analysis.mask, 'a text shape to whiten by');
  });
}

test('page call errors cross the boundary the same way', () => {
  const px = new Uint8Array(10);
  for (const [name, args, bufs] of [
    ['analyse', { photo: { w: 2, h: 2, buf: 0 } }, [px]],
    ['colImage', { rot: { w: 1, h: 1, buf: 0 }, analysis: { W: 1, H: 1, cols: [] }, ci: 0 }, [new Uint8Array(4)]],
    ['analyse', { photo: { w: 0, h: 0, buf: 0 } }, [new Uint8Array(0)]],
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
