// Page measurements (not a test), in Chromium or WebKitGTK: one 12-megapixel photo from "Open" to its shown
// result against the batch tool's whole process for it, then a batch with the main thread's longest stall,
// switching to analysed items, a skew key and a quarter turn until their picture is shown.
// Usage: node tests/page/measure.mjs [count] [chromium|webkit]  (VELUMO_BUILD selects the build).
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { existsSync, mkdirSync } from 'node:fs';
import { Session, fixtures, BUILD } from './harness.mjs';

const N = Number(process.argv[2] || 8);
const ENGINE = process.argv[3] || 'chromium';
const CROP = process.env.VELUMO_CROP || join(BUILD, 'cli/velumo-crop');
const dir = process.env.VELUMO_MEASURE_DIR || '/tmp/velumo-measure';
const STALL_PROBE_MS = 10; // the probe's interval: a gap longer than it by far is a busy main thread
mkdirSync(dir, { recursive: true });

const specs = [];
for (let i = 0; i < N; i++) {
  specs.push({ name: `p${String(i).padStart(2, '0')}.jpg`, args: ['--seed', String(100 + i), '--size', '4000x3000', '--columns', String(1 + (i % 3)), '--angle', String(((i % 7) - 3) * 0.6)] });
}
console.log(`rendering ${N} photos of 4000×3000 in ${dir}…`);
const photos = fixtures(dir, specs);
const median = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];

// The batch tool on the first photo as a whole process (start, decode, analysis, exit), median of three.
let tool = null;
if (existsSync(CROP)) {
  const runs = [];
  for (let k = 0; k < 3; k++) {
    const t0 = performance.now();
    execFileSync(CROP, ['--dry-run', '--type', 'scroll', photos[0]], { stdio: 'ignore' });
    runs.push((performance.now() - t0) / 1000);
  }
  tool = median(runs);
}

// The worker's steps since the last call, summed by name: where the time of a measured span went.
const stepsOf = async (s) => {
  const sum = {};
  const steps = await s.evaluate(() => (window.velumo.engine.timings ? window.velumo.engine.timings() : null));
  if (!steps) return 'not recorded';
  for (const t of steps) sum[t.step] = (sum[t.step] || 0) + t.ms;
  return Object.entries(sum).map(([k, ms]) => `${k} ${ms}`).join(', ') + ' ms';
};

const s = await Session.start({ engine: ENGINE });
try {
  const ready = await s.evaluate(() => performance.now());
  console.log(`${ENGINE}: page start → engine ready ${(ready / 1000).toFixed(2)} s; in the worker: ${await stepsOf(s)}`);
  await s.evaluate((probe) => {
    // A timer that should fire every `probe` ms: its longest gap bounds the longest main-thread task.
    window.__gaps = [];
    let last = performance.now();
    setInterval(() => {
      const now = performance.now();
      window.__gaps.push(now - last);
      last = now;
    }, probe);
    // Waits until the view reports a newer picture of the current item (with `analysed`, one made from its
    // latest analysis, not the turned picture shown meanwhile); its time since t0 in ms.
    window.__untilDrawn = async (seq, t0, analysed = false) => {
      const S = window.velumo.S;
      for (;;) {
        const d = S.drawn;
        if (d && d.seq > seq && d.item === S.items[S.cur].seq && !(analysed && d.preview)) return performance.now() - t0;
        await new Promise((r) => setTimeout(r, 2));
      }
    };
    window.velumo.S.auto = false;
    window.velumo.S.docType = 'scroll';
    window.velumo.panel.setMode('result');
  }, STALL_PROBE_MS);

  // One photo alone: from the click on "Open" to its shown result.
  s.setDialogs({ goOpenFiles: [[photos[0]]] });
  const t0 = Date.now();
  await s.click('#bOpen');
  await s.drawn(0, 'result', 10 * 60000);
  const first = (Date.now() - t0) / 1000;
  console.log(`${ENGINE}: one 12 MP photo, "Open" → shown result: ${first.toFixed(2)} s` + (tool ? `; batch tool whole process ${tool.toFixed(2)} s; ratio ${(first / tool).toFixed(1)} (target ≤ 2)` : ''));
  console.log(`${ENGINE}: the first photo in the worker: ${await stepsOf(s)}`);

  // The rest as a batch, the stall probe running.
  await s.evaluate(() => (window.__gaps = []));
  s.setDialogs({ goOpenFiles: [photos.slice(1)] });
  const t1 = Date.now();
  await s.click('#bOpen');
  await s.waitRows(N, 30 * 60000);
  const batch = (Date.now() - t1) / 1000;
  const gaps = await s.evaluate(() => window.__gaps);
  const longest = Math.max(...gaps);
  console.log(`${ENGINE}: batch of ${N - 1}: ${batch.toFixed(1)} s (${(batch / (N - 1)).toFixed(2)} s a photo); longest main-thread stall ${longest.toFixed(0)} ms (target ≤ 100), ${gaps.filter((g) => g > 100).length} over 100 ms`);

  // Switching to analysed items, each not the one shown before.
  const switches = [];
  for (let i = 1; i < Math.min(N, 6); i++) {
    switches.push(await s.evaluate(async (i) => {
      const seq = window.velumo.S.drawn ? window.velumo.S.drawn.seq : 0;
      const t0 = performance.now();
      window.velumo.select(i);
      return window.__untilDrawn(seq, t0);
    }, i));
  }
  console.log(`${ENGINE}: switching to an analysed item → its result shown: median ${median(switches).toFixed(0)} ms, longest ${Math.max(...switches).toFixed(0)} ms (target ≤ 300)`);

  // A skew key and a quarter turn on the current item, until its picture is shown turned, and until the
  // result of its new analysis is shown.
  const keyed = async (key) =>
    s.evaluate(async (key) => {
      const seq = window.velumo.S.drawn.seq;
      const t0 = performance.now();
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      const shown = await window.__untilDrawn(seq, t0);
      return [shown, await window.__untilDrawn(seq, t0, true)];
    }, key);
  const skew = [await keyed(']'), await keyed('[')];
  const turn = [await keyed('r'), await keyed('R')];
  const ms = (a) => a.map(([shown, done]) => `${shown.toFixed(0)} (analysed ${done.toFixed(0)})`).join(', ');
  console.log(`${ENGINE}: skew key → shown ${ms(skew)} ms; quarter turn → shown ${ms(turn)} ms (target ≤ 500)`);
} finally {
  await s.stop();
}
