// Page measurements (not a test): main-thread long tasks and time per photo while 20 rendered 12-megapixel
// photos are analysed in Chromium, against the native analysis of the same photos; the page's memory with
// 200 items in the list. Usage: node tests/page/measure.mjs [count]  (VELUMO_BUILD selects the build).
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { existsSync, mkdirSync } from 'node:fs';
import { Session, fixtures, BUILD } from './harness.mjs';

const N = Number(process.argv[2] || 20);
const CROP = process.env.VELUMO_CROP || join(BUILD, 'cli/velumo-crop');
const dir = process.env.VELUMO_MEASURE_DIR || '/tmp/velumo-measure';
mkdirSync(dir, { recursive: true });

const specs = [];
for (let i = 0; i < N; i++) {
  specs.push({ name: `p${String(i).padStart(2, '0')}.jpg`, args: ['--seed', String(100 + i), '--size', '4000x3000', '--columns', String(1 + (i % 3)), '--angle', String(((i % 7) - 3) * 0.6)] });
}
console.log(`rendering ${N} photos of 4000×3000 in ${dir}…`);
const photos = fixtures(dir, specs);

// Native: the batch tool's own analysis time per photo (decoding excluded), one photo at a time.
let native = null;
if (existsSync(CROP)) {
  const out = execFileSync(CROP, ['--dry-run', '--json', '--jobs', '1', '--type', 'scroll', ...photos], { encoding: 'utf8', maxBuffer: 1 << 26 });
  const secs = out.split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((r) => typeof r.seconds === 'number').map((r) => r.seconds);
  native = secs.reduce((a, b) => a + b, 0) / secs.length;
}

const s = await Session.start();
try {
  await s.page.evaluate(() => {
    window.__long = [];
    new PerformanceObserver((l) => {
      for (const e of l.getEntries()) window.__long.push(e.duration);
    }).observe({ type: 'longtask', buffered: true });
    // Scroll type fixed, so every photo gets the same analysis as the batch tool's.
    window.velumo.S.auto = false;
    window.velumo.S.docType = 'scroll';
    window.__times = [];
    const e = window.velumo.engine;
    const orig = e.analyse;
    e.analyse = async (...a) => {
      const t0 = performance.now();
      try {
        return await orig(...a);
      } finally {
        window.__times.push(performance.now() - t0);
      }
    };
  });
  s.setDialogs({ goOpenFiles: [photos] });
  const t0 = Date.now();
  await s.page.click('#bOpen');
  await s.waitRows(N, 30 * 60000);
  const wall = (Date.now() - t0) / 1000;
  const r = await s.page.evaluate(() => ({ long: window.__long, times: window.__times }));
  const perPhoto = r.times.reduce((a, b) => a + b, 0) / r.times.length / 1000;
  const longest = r.long.length ? Math.max(...r.long) : 0;
  console.log(`photos: ${N}; wall ${wall.toFixed(1)} s`);
  console.log(`longest main-thread task: ${longest.toFixed(0)} ms (${r.long.length} tasks over 50 ms)`);
  console.log(`page time per photo (decode + analysis in the worker): ${perPhoto.toFixed(3)} s`);
  if (native) console.log(`native analysis per photo: ${native.toFixed(3)} s; ratio ${(perPhoto / native).toFixed(2)}`);

  // 200 items: the analysed items copied (record, columns, mask and their own thumbnail) up to 200.
  const cdp = await s.context.newCDPSession(s.page);
  await cdp.send('Performance.enable');
  const metrics = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const m = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((x) => [x.name, x.value]));
    return { heap: m.JSHeapUsedSize / 1e6, nodes: m.Nodes };
  };
  const m20 = await metrics();
  const thumbs = await s.page.evaluate((n) => {
    const S = window.velumo.S;
    const base = S.items.slice();
    for (let i = 0; S.items.length < n; i++) {
      const it = base[i % base.length];
      const copy = structuredClone({ ...it, li: null, thumb: null, maskCanvas: null, url: null });
      copy.name = 'copy' + i + '_' + it.name;
      if (it.thumb) {
        const c = document.createElement('canvas');
        c.width = it.thumb.width;
        c.height = it.thumb.height;
        c.getContext('2d').drawImage(it.thumb, 0, 0);
        copy.thumb = c;
      }
      S.items.push(copy);
    }
    let px = 0;
    for (const it of S.items) if (it.thumb) px += it.thumb.width * it.thumb.height;
    return px;
  }, 200);
  await s.page.evaluate(() => import('./list.js').then((l) => l.renderList()));
  const m200 = await metrics();
  console.log(
    `page JS heap: ${m20.heap.toFixed(1)} MB with ${N} items, ${m200.heap.toFixed(1)} MB with 200 items; ` +
      `DOM nodes ${m20.nodes} → ${m200.nodes}; thumbnails ${((thumbs * 4) / 1e6).toFixed(1)} MB of pixels`,
  );
  await cdp.detach();
} finally {
  await s.stop();
}
