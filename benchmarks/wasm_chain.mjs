// Times the analysis chain in WebAssembly (Node) on the benchmark page, and the page analysis of the 12 MP
// photo; prints JSON { chainMs, chainCpuMs, analyseMs, analyseCpuMs, runs }.
// Usage: node wasm_chain.mjs FIXTURE-TOOL WASM-DIR
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [fixtureTool, wasmDir] = process.argv.slice(2);
if (!fixtureTool || !wasmDir) {
  console.error('usage: node wasm_chain.mjs FIXTURE-TOOL WASM-DIR');
  process.exit(2);
}
const RUNS = 7;
const WARMUP = 5;

// The same page as core_bench.cpp's pageSpec().
const work = mkdtempSync(join(tmpdir(), 'velumo-bench-'));
let gray, sat, w, h, photo;
try {
  const big = join(work, 'photo');
  execFileSync(fixtureTool, ['--seed', '5', '--size', '4000x3000', '--columns', '2', '--edge-columns', '--seam',
    '--curve', '0.4', '--angle', '1.5', '--rgba', big + '.rgba', big + '.jpg']);
  photo = new Uint8Array(readFileSync(big + '.rgba'));
  const base = join(work, 'page');
  execFileSync(fixtureTool, ['--seed', '5', '--size', '1400x1050', '--columns', '2', '--edge-columns', '--seam',
    '--curve', '0.4', '--angle', '1.5', '--gray', base + '.gray', '--sat', base + '.sat', base + '.png']);
  ({ w, h } = JSON.parse(readFileSync(base + '.json', 'utf8')));
  gray = new Uint8Array(readFileSync(base + '.gray'));
  sat = new Uint8Array(readFileSync(base + '.sat'));
} finally {
  rmSync(work, { recursive: true, force: true });
}

const { loadEngine } = await import(pathToFileURL(join(wasmDir, 'core.mjs')).href);
const { call } = await loadEngine(join(wasmDir, 'core.wasm'));

function chain() {
  const ink = call('inkOf', { gray: { w, h, buf: 0 }, sat: { w, h, buf: 1 }, multi: false, whole: false }, [gray, sat]);
  const L = call('letterOnly', { bin: ink.result, noLines: false }, ink.buffers);
  const bin = L.result.bin;
  const medH = L.result.medH;
  call('findOrientationSmall', { bin }, L.buffers);
  const cols = call('findColumns', { bin, medH, keepAll: false }, L.buffers).result.cols;
  for (const c of cols) {
    const box = call('tightBox', { bin, x0: c.x0, x1: c.x1, medH, keepAll: false }, L.buffers).result;
    const lc = call('countLines', { bin, box, medH }, L.buffers).result;
    if (lc) call('lineWarp', { bin, box, pitch: lc.pitch, medH }, L.buffers);
  }
}

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
function time(fn, warmup, runs) {
  const wall = [];
  const cpu = [];
  for (let i = 0; i < warmup + runs; i++) {
    const c0 = process.cpuUsage();
    const t0 = performance.now();
    fn();
    const t1 = performance.now();
    const c1 = process.cpuUsage(c0);
    if (i >= warmup) {
      wall.push(t1 - t0);
      cpu.push((c1.user + c1.system) / 1000);
    }
  }
  return { wall: median(wall), cpu: median(cpu) };
}

const chainT = time(chain, WARMUP, RUNS);
const analyseT = time(() => call('analyse', { photo: { w: 4000, h: 3000, buf: 0 }, settings: {} }, [photo]), 1, 3);
console.log(
  JSON.stringify({
    chainMs: chainT.wall,
    chainCpuMs: chainT.cpu,
    analyseMs: analyseT.wall,
    analyseCpuMs: analyseT.cpu,
    runs: RUNS,
  }),
);
