// Shared by the parity tests: where the builds are, rendering fixtures, and native calls through velumo-call.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const nativeDir = process.env.VELUMO_BUILD || join(root, 'build');
export const wasmDir = process.env.VELUMO_WASM || join(root, 'build-wasm', 'wasm');
export const fixtureTool = join(nativeDir, 'velumo-fixture');
export const callTool = join(nativeDir, 'velumo-call');

// ---- native: framed requests to velumo-call (see its header for the format)

function u32(n) {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(n);
  return b;
}

export function nativeCall(name, args, buffers = []) {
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

// Checks that both builds are there and loads the WebAssembly engine.
export async function loadWasm() {
  for (const f of [fixtureTool, callTool, join(wasmDir, 'core.wasm'), join(wasmDir, 'core.mjs')])
    assert.ok(existsSync(f), `${f} is missing: build the native tree in build/ and the WebAssembly tree in build-wasm/`);
  const { loadEngine } = await import(pathToFileURL(join(wasmDir, 'core.mjs')).href);
  return loadEngine(join(wasmDir, 'core.wasm'));
}

// Renders one photo with velumo-fixture into dir; answers its truth and the raw maps asked for.
export function renderFixture(dir, name, args, outputs = ['gray', 'sat']) {
  const base = join(dir, name);
  const extra = outputs.flatMap((o) => ['--' + o, `${base}.${o}`]);
  execFileSync(fixtureTool, [...args, ...extra, base + '.png']);
  const truth = JSON.parse(readFileSync(base + '.json', 'utf8'));
  const fx = { w: truth.w, h: truth.h, truth };
  for (const o of outputs) fx[o] = new Uint8Array(readFileSync(`${base}.${o}`));
  return fx;
}

// Both engines answered the same calls with the same records and byte-identical buffers.
export function assertSameSteps(a, b) {
  assert.equal(a.length, b.length, 'both engines ran the same chain');
  for (let i = 0; i < a.length; i++) {
    const s = a[i];
    const t = b[i];
    assert.equal(s.name, t.name);
    assert.deepEqual(t.out.result, s.out.result, `record of ${s.name} (step ${i})`);
    assert.equal(t.out.buffers.length, s.out.buffers.length, `buffers of ${s.name}`);
    s.out.buffers.forEach((buf, k) =>
      assert.ok(Buffer.from(buf).equals(Buffer.from(t.out.buffers[k])), `buffer ${k} of ${s.name} (step ${i}) differs`),
    );
  }
}

// A call function that records every call and its answer in steps.
export function recorder(call, steps) {
  return (name, args, buffers = []) => {
    const out = call(name, args, buffers);
    steps.push({ name, out });
    return out;
  };
}
