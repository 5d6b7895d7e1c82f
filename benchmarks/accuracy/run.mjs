// Accuracy on the labelled rendered set: renders every seed, runs the batch tool on it, prints the table of
// both halves (tuning seeds, held-out seeds) and, with --peers, the peer tools on the same images.
// Usage: node benchmarks/accuracy/run.mjs BUILD_DIR [--peers] [--keep DIR] [--seeds N] [--from S] [--details]
//        [--peer-magick PATH]   (the ImageMagick the peers run, when not the system's) [--png-only]
// --from S leaves out the seeds before S (e.g. only the kinds added after seed 160); --peers-cached scores
// the peers only on the images whose answers the kept folder already holds, asking none.
import { execFile, execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

import { accuracyCases, KIND_NAMES, SEEDS } from './set.mjs';
import { pct, scoreCase, total } from './score.mjs';
import { runPeers } from './peers.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const build = resolve(argv.find((a, i) => !a.startsWith('--') && !['--keep', '--seeds', '--from', '--peer-magick'].includes(argv[i - 1])) ?? 'build');
const fixture = join(build, 'velumo-fixture');
const crop = join(build, 'cli', 'velumo-crop');
// Debian's ImageMagick 6 under its own name, so that no other "convert" on the PATH stands in.
const magick = '/usr/bin/convert-im6.q16';
// --png-only scores the set as a run without ImageMagick makes it (PNG for TIFF, WebP and BMP, the EXIF kind
// stored upright), to tell a format's effect from the engine's.
const haveMagick = existsSync(magick) && !process.argv.includes('--png-only');
const JOBS = 2;

const keep = opt('--keep');
const dir = keep ? resolve(keep) : mkdtempSync(join(tmpdir(), 'velumo-accuracy-'));
mkdirSync(dir, { recursive: true });
if (!keep) process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
const run = promisify(execFile);

// The stored pixels of a JPEG whose EXIF orientation tag (6, 8 or 3) turns them into the displayed image.
const EXIF_STORE = { 6: ['-rotate', '-90'], 8: ['-rotate', '90'], 3: ['-rotate', '180'] };

// The JPEG with an EXIF segment holding only its orientation, right after the start marker.
function withOrientation(jpeg, orientation) {
  const tiff = [0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0, 0, 0, 0, 0];
  const body = [...Buffer.from('Exif\0\0', 'latin1'), ...tiff];
  const seg = Buffer.from([0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 255, ...body]);
  return Buffer.concat([jpeg.subarray(0, 2), seg, jpeg.subarray(2)]);
}
const CONVERT = { tif: ['-compress', 'lzw'], webp: ['-quality', '90'], bmp: ['-type', 'TrueColor'] };

async function render(c) {
  const stem = join(dir, `s${String(c.seed).padStart(3, '0')}`);
  const truthFile = `${stem}.json`;
  let format = c.format, exif = c.exif;
  if (!haveMagick && (exif || !['jpg', 'png'].includes(format))) format = 'png', exif = 0;
  const final = `${stem}.${exif ? 'jpg' : format}`;
  const direct = format === 'jpg' && !exif ? final : `${stem}.src.png`;
  // A kept folder from an earlier run already holds the same bytes (same seed, same renderer).
  if (keep && existsSync(final) && existsSync(truthFile)) return finish(c, final, format, exif, stem, truthFile);
  // A run without ImageMagick kept the renderer's pixels as a PNG: the real format is made from it, unrendered.
  const fallback = `${stem}.png`;
  const fromKept = keep && direct !== final && final !== fallback && existsSync(fallback) && existsSync(truthFile);
  if (fromKept) copyFileSync(fallback, direct);
  else await run(fixture, ['--seed', String(c.seed), '--size', c.size, ...c.args, '--truth', truthFile, direct]);
  let file = direct;
  if (exif) {
    file = `${stem}.jpg`;
    await run(magick, [direct, ...EXIF_STORE[exif], '-quality', '90', file]);
    writeFileSync(file, withOrientation(readFileSync(file), exif));
  } else if (format !== 'jpg') {
    file = `${stem}.${format}`;
    if (format === 'png') await run(magick, [direct, file]).catch(() => copyFileSync(direct, file));
    else await run(magick, [direct, ...CONVERT[format], `${format === 'bmp' ? 'BMP3:' : ''}${file}`]);
  }
  if (file !== direct) unlinkSync(direct);
  return finish(c, file, format, exif, stem, truthFile);
}

function finish(c, file, format, exif, stem, truthFile) {
  const out = { ...c, file, format, exif, truth: JSON.parse(readFileSync(truthFile, 'utf8')) };
  if (c.dup) {
    out.copy = `${stem}-copy.${file.split('.').pop()}`;
    copyFileSync(file, out.copy);
  }
  return out;
}

async function renderAll(cases) {
  const out = [];
  let next = 0;
  await Promise.all(Array.from({ length: JOBS }, async () => {
    while (next < cases.length) {
      const c = cases[next++];
      out.push(await render(c));
    }
  }));
  return out.sort((a, b) => a.seed - b.seed);
}

// One batch tool run over files in order; its JSON records (a failed run still prints them).
function cropRun(files, type) {
  const args = ['--json', '--dry-run', '--quiet', '--jobs', String(JOBS), ...(type ? ['--type', type] : []), ...files];
  const r = spawnSync(crop, args, { encoding: 'utf8', maxBuffer: 1 << 28 });
  if (r.status !== 0 && r.status !== 1) throw new Error(`velumo-crop failed: ${r.stderr}`);
  return r.stdout.split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l));
}

const n = Number(opt('--seeds') ?? SEEDS);
const from = Number(opt('--from') ?? 1);
const rendered = await renderAll(accuracyCases(n).filter((c) => c.seed >= from));
const HALVES = ['tuning', 'held out'];
const TYPES = ['scroll', 'mezuza', 'tefillin'];
const started = Date.now();
const scores = new Map();   // seed → score
const autoRight = new Map(); // half → [right, images]
const dupFound = new Map();  // half → [found, copies]
for (const half of HALVES) {
  autoRight.set(half, [0, 0]);
  dupFound.set(half, [0, 0]);
  // One batch per document type, and apart from it the kinds a user runs as a batch of their own.
  const batches = TYPES.flatMap((type) => [...new Set(rendered.filter((c) => c.type === type).map((c) => c.batch))]
    .map((b) => [type, b]));
  for (const [type, batchName] of batches) {
    const batch = rendered.filter((c) => c.half === half && c.type === type && c.batch === batchName);
    if (!batch.length) continue;
    const files = batch.flatMap((c) => (c.copy ? [c.file, c.copy] : [c.file]));
    const items = cropRun(files, type);
    for (const c of batch) {
      c.items = items.filter((it) => it.file === c.file);
      scores.set(c.seed, scoreCase(c, c.truth, c.items));
      if (c.copy) {
        const d = dupFound.get(half);
        d[1]++;
        if (items.some((it) => it.file === c.copy && it.dup != null)) d[0]++;
        else scores.get(c.seed).notes.push('copy not found as a duplicate');
      }
    }
    // The type detected for a batch of one kind of document, as a user starts it without --type. The batch
    // is led by its first sideways photo (quarter turn 1 or 3) where it has one: a photo read wrongly first
    // must not type the whole batch.
    const lead = batch.find((c) => c.truth.q % 2 === 1);
    const autoOrder = lead ? [lead, ...batch.filter((c) => c !== lead)] : batch;
    const auto = cropRun(autoOrder.map((c) => c.file));
    const a = autoRight.get(half);
    for (const c of batch) {
      a[1]++;
      const it = auto.find((x) => x.file === c.file);
      if (it?.type === c.type) a[0]++;
      else scores.get(c.seed).notes.push(`batch typed ${it?.type ?? 'nothing'}`);
    }
  }
}

// Sets of four tefillin parshiyot: each scan of head strips, and the photos of one set (the four photos
// of a set stand in one half); a set is right when all its strips are.
const setsRight = new Map(HALVES.map((h) => [h, [0, 0]]));
for (const half of HALVES) {
  const inHalf = rendered.filter((c) => c.half === half && c.type === 'tefillin');
  const groups = new Map();
  for (const c of inHalf) {
    const strips = c.truth.columns.filter((b) => b.parsha).length;
    const key = c.photoSet != null ? `photos ${c.photoSet}` : strips === 4 ? `image ${c.seed}` : null;
    if (key) groups.set(key, [...(groups.get(key) ?? []), c]);
  }
  for (const cs of groups.values()) {
    const s = cs.map((c) => scores.get(c.seed));
    if (s.reduce((n, x) => n + x.strips, 0) !== 4) continue;
    const r = setsRight.get(half);
    r[1]++;
    if (s.every((x) => x.stripsRight === x.strips)) r[0]++;
  }
}

const sums = new Map(HALVES.map((h) => [h, total(rendered.filter((c) => c.half === h).map((c) => scores.get(c.seed)))]));
const within = (t) => t.skews.filter((e) => e <= 0.1 + 1e-9).length;
const worst = (t) => (t.skews.length ? `${Math.max(...t.skews).toFixed(2)}°` : '—');
const rows = [
  ['orientation right (images, or each parchment of a scan)', (t) => pct(t.oriented, t.units)],
  ['skew within 0.1° / worst error, where the quarter turn is right', (t) => `${pct(within(t), t.skews.length)} / ${worst(t)}`],
  ['full text blocks with no ink outside the saved crop (margin 3 px)', (t) => pct(t.inkKept, t.full)],
  ['full blocks cropped tight (no side over ¾ of a line pitch beyond the ink and margin)', (t) => pct(t.tight, t.found)],
  ['full blocks found / boxes that are real blocks', (t) => `${pct(t.found, t.full)} / ${pct(t.real, t.boxes)}`],
  ['line count exact (full blocks found)', (t) => pct(t.linesExact, t.found)],
  ['blocks cut by the frame saved as if whole (not marked cut, not left out)', (t) => `${t.cutAsWhole} of ${t.cutFound} cut blocks found`],
  ['document type without --type, one batch per kind of document', (t, h) => pct(...autoRight.get(h))],
  ['multi-parchment scans split right', (t) => pct(t.splitRight, t.scans)],
  ['parshiyot recognised after ordering (strips / sets of four)', (t, h) => `${pct(t.stripsRight, t.strips)} / ${pct(...setsRight.get(h))}`],
  ['right results flagged on clean images (false alarms) / wrong crops saved without a flag', (t) => `${pct(t.falseAlarms, t.cleanItems)} / ${t.wrongUnflagged}`],
  ['right results flagged by a warning that is due (letters under 15 px, a scroll photo turned over 3°)', (t) => pct(t.flaggedDue, t.cleanItems)],
  ['byte copies found as duplicates', (t, h) => pct(...dupFound.get(h))],
];
console.log(`\n## Accuracy on ${rendered.length} rendered images (${HALVES.map((h) => `${rendered.filter((c) => c.half === h).length} ${h}`).join(', ')})\n`);
console.log(`| measure | ${HALVES.join(' | ')} |`);
console.log(`|---|${HALVES.map(() => '---').join('|')}|`);
for (const [name, f] of rows) console.log(`| ${name} | ${HALVES.map((h) => f(sums.get(h), h)).join(' | ')} |`);

// By kind, both halves together: where the failures are.
console.log('\n| kind (both halves) | orientation | skew ≤ 0.1° | ink kept | blocks found | lines exact |');
console.log('|---|---|---|---|---|---|');
for (const kind of KIND_NAMES) {
  const t = total(rendered.filter((c) => c.kind === kind).map((c) => scores.get(c.seed)));
  const p = (k, m) => (m ? `${k}/${m}` : '—');
  console.log(`| ${kind} | ${p(t.oriented, t.units)} | ${p(within(t), t.skews.length)} | ${p(t.inkKept, t.full)} | ${p(t.found, t.full)} | ${p(t.linesExact, t.found)} |`);
}
// By file format, both halves together: a format's own faults (decoding, compression) show here.
console.log('\n| file format (both halves) | images | orientation | skew ≤ 0.1° | ink kept | blocks found | lines exact |');
console.log('|---|---|---|---|---|---|---|');
const formatOf = (c) => (c.exif ? `jpg, EXIF ${c.exif}` : c.format);
for (const f of [...new Set(rendered.map(formatOf))].sort()) {
  const cs = rendered.filter((c) => formatOf(c) === f);
  const t = total(cs.map((c) => scores.get(c.seed)));
  const p = (k, m) => (m ? `${k}/${m}` : '—');
  console.log(`| ${f} | ${cs.length} | ${p(t.oriented, t.units)} | ${p(within(t), t.skews.length)} | ${p(t.inkKept, t.full)} | ${p(t.found, t.full)} | ${p(t.linesExact, t.found)} |`);
}
if (argv.includes('--details')) {
  console.log('\nPer image (failures only):');
  for (const c of rendered) {
    const notes = scores.get(c.seed).notes;
    if (notes.length) console.log(`- seed ${c.seed} ${c.kind} (${c.format}${c.exif ? `, EXIF ${c.exif}` : ''}; ${c.args.join(' ')}): ${notes.join('; ')}`);
  }
}
const engineSecs = (Date.now() - started) / 1000;
if (argv.includes('--peers') || argv.includes('--peers-cached')) {
  const peersStarted = Date.now();
  await runPeers(rendered, HALVES, opt('--peer-magick') ?? magick, dir, { cachedOnly: argv.includes('--peers-cached') });
  console.error(`accuracy: peers took ${((Date.now() - peersStarted) / 1000).toFixed(0)} s`);
}
console.error(`accuracy: the batch tool's runs took ${engineSecs.toFixed(0)} s (renders excluded)`);
