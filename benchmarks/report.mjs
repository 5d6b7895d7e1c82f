// Prints the benchmark figures: each core function per megapixel, and the chain as ratios.
// Usage: node report.mjs NATIVE.json WASM.json   (Google Benchmark JSON, then wasm_chain.mjs output)
import { readFileSync } from 'node:fs';

const [nativeFile, wasmFile] = process.argv.slice(2);
const native = JSON.parse(readFileSync(nativeFile, 'utf8'));
const wasm = wasmFile ? JSON.parse(readFileSync(wasmFile, 'utf8')) : null;

const ms = (b) => {
  const f = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 }[b.time_unit];
  return { real: b.real_time * f, cpu: b.cpu_time * f };
};
const by = new Map(native.benchmarks.map((b) => [b.name.replace(/^BM_/, ''), b]));
const fmt = (x, d = 2) => x.toFixed(d).padStart(9);

console.log('\nCore functions on a 1400x1050 rendered text page (CPU time; wall time in brackets)');
console.log('function'.padEnd(26) + 'ms/call'.padStart(9) + '  ms/MP'.padStart(9) + '   (wall ms/call)');
for (const [name, b] of by) {
  if (name === 'decodeJpeg12MP' || name === 'analyse12MP') continue;
  const t = ms(b);
  const mp = b.MP ? b.MP / (1000 / t.cpu) : 1.47; // MP counter is a rate: megapixels per CPU second
  console.log(name.padEnd(26) + fmt(t.cpu) + fmt(t.cpu / mp) + '   (' + t.real.toFixed(2) + ')');
}

const chain = ms(by.get('chain'));
const decode = ms(by.get('decodeJpeg12MP'));
console.log('\nChain inkOf > letterOnly > findOrientationSmall > findColumns > tightBox > countLines > lineWarp');
console.log(`  native chain: ${chain.cpu.toFixed(1)} ms CPU (${chain.real.toFixed(1)} ms wall)`);
console.log(`  libjpeg-turbo decode of a 12 MP JPEG: ${decode.cpu.toFixed(1)} ms CPU (${decode.real.toFixed(1)} ms wall)`);
console.log(`  chain / decode: ${(chain.cpu / decode.cpu).toFixed(2)} CPU, ${(chain.real / decode.real).toFixed(2)} wall (target <= 0.5)`);
if (wasm) {
  console.log(`  WebAssembly chain in Node: ${wasm.chainCpuMs.toFixed(1)} ms CPU (${wasm.chainMs.toFixed(1)} ms wall)`);
  console.log(`  WebAssembly / native: ${(wasm.chainCpuMs / chain.cpu).toFixed(2)} CPU, ${(wasm.chainMs / chain.real).toFixed(2)} wall (target <= 1.5)`);
} else {
  console.log('  WebAssembly: not measured (no build-wasm/wasm/core.wasm)');
}

const analyse = by.get('analyse12MP') && ms(by.get('analyse12MP'));
if (analyse) {
  console.log('\nPage analysis of the 12 MP photo (analysePhoto, scroll, automatic turn)');
  console.log(`  native: ${analyse.cpu.toFixed(1)} ms CPU (${analyse.real.toFixed(1)} ms wall)`);
  console.log(`  analysis / decode: ${(analyse.cpu / decode.cpu).toFixed(2)} CPU, ${(analyse.real / decode.real).toFixed(2)} wall (target <= 1.0)`);
  if (wasm && wasm.analyseMs) {
    console.log(`  WebAssembly: ${wasm.analyseCpuMs.toFixed(1)} ms CPU (${wasm.analyseMs.toFixed(1)} ms wall)`);
    console.log(`  WebAssembly / native: ${(wasm.analyseCpuMs / analyse.cpu).toFixed(2)} CPU, ${(wasm.analyseMs / analyse.real).toFixed(2)} wall (target <= 1.5)`);
  }
}
