// Times the engine's JSON traffic in WebAssembly: checkAll over 200 item summaries (each with its 960-value
// parsha signature, 3.6 MB of text), the heaviest JSON the page sends. Several builds given are run in turn,
// so that a before/after pair shares the machine's load; prints one JSON line per build.
// Usage: node json_calls.mjs WASM-DIR [WASM-DIR…]
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const dirs = process.argv.slice(2);
if (!dirs.length) {
  console.error('usage: node json_calls.mjs WASM-DIR [WASM-DIR…]');
  process.exit(2);
}
const ROUNDS = 3;
const RUNS = 15;
const WARMUP = 3;

const items = [];
for (let i = 0; i < 200; i++) {
  const sig = Array.from({ length: 960 }, (_, k) => Math.fround(((i * 31 + k * 7) % 1000) / 997));
  items.push({
    name: `IMG_${i}.jpg`, ready: true, found: true, col: 0, fp: 'f' + (i % 50), letters: 300 + i, lastGap: 0.25, sig,
    cols: [{ box: { x0: 10.5, y0: 20, x1: 400.25, y1: 900 }, lines: 42, pitch: 21.4, warns: [] }],
  });
}
const args = { doc: { docType: 'mezuza' }, items };

const engines = [];
for (const dir of dirs) {
  const { loadEngine } = await import(pathToFileURL(join(dir, 'core.mjs')).href + '?' + engines.length);
  engines.push(await loadEngine(join(dir, 'core.wasm')));
}

// Median CPU time of one call, in ms.
function measure(call) {
  for (let i = 0; i < WARMUP; i++) call('checkAll', args);
  const times = [];
  for (let r = 0; r < RUNS; r++) {
    const t0 = process.cpuUsage();
    call('checkAll', args);
    const d = process.cpuUsage(t0);
    times.push((d.user + d.system) / 1000);
  }
  times.sort((a, b) => a - b);
  return times[RUNS >> 1];
}

const results = dirs.map(() => []);
for (let round = 0; round < ROUNDS; round++) engines.forEach((e, i) => results[i].push(measure(e.call)));
dirs.forEach((dir, i) => console.log(JSON.stringify({ dir, checkAllCpuMs: results[i] })));
