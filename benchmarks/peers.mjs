// Side by side on the same labelled rendered photos: velumo-crop against tesseract --psm 0 (orientation),
// ImageMagick -deskew and unpaper (skew): orientation accuracy, skew error and seconds per photo.
// Usage: node benchmarks/peers.mjs BUILD_DIR
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const build = process.argv[2];
if (!build) throw new Error('usage: node benchmarks/peers.mjs BUILD_DIR');
const fixture = join(build, 'velumo-fixture');
const crop = join(build, 'cli', 'velumo-crop');
// Debian's ImageMagick 6 under its own name, so that no other "convert" on the PATH stands in.
const magick = '/usr/bin/convert-im6.q16';

const PHOTOS = 8;
const ANGLES = [-2.5, -1.2, 0.6, 1.8, -0.8, 2.4, -1.9, 1.1];  // degrees clockwise that make each photo upright

function have(cmd) {
  return spawnSync('sh', ['-c', `command -v ${cmd}`]).status === 0;
}

function timed(cmd, args) {
  const t0 = process.hrtime.bigint();
  const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 1 << 26 });
  const s = Number(process.hrtime.bigint() - t0) / 1e9;
  return { s, out: (r.stdout || '') + (r.stderr || ''), status: r.status };
}

const dir = mkdtempSync(join(tmpdir(), 'velumo-peers-'));
try {
  const photos = [];
  for (let i = 0; i < PHOTOS; i++) {
    const type = i % 2 ? 'mezuza' : 'scroll';
    const file = join(dir, `p${i}.jpg`);
    const args = ['--seed', String(60 + i), '--size', '2400x1800', '--type', type, '--q', String(i % 4),
      '--angle', String(ANGLES[i]), '--surround', i % 3 === 2 ? 'cloth' : 'table', '--quality', '85'];
    if (type === 'scroll') args.push('--columns', '2');
    execFileSync(fixture, [...args, file]);
    const truth = JSON.parse(readFileSync(file.replace(/\.jpg$/, '.json'), 'utf8'));
    photos.push({ file, type, q: truth.q, angle: truth.angle });
  }

  // Each tool answers { q, angle } (either may be missing) and its seconds.
  const tools = [
    {
      name: 'velumo-crop',
      run: (p) => {
        const r = timed(crop, ['--json', '--dry-run', '--jobs', '1', '--type', p.type, p.file]);
        const line = r.out.split('\n').find((l) => l.startsWith('{'));
        const j = line ? JSON.parse(line) : {};
        return { s: r.s, q: j.q ?? null, angle: j.angle ?? null };
      },
    },
    {
      name: 'tesseract --psm 0',
      need: 'tesseract',
      run: (p) => {
        const r = timed('tesseract', [p.file, 'stdout', '--psm', '0']);
        const m = r.out.match(/Rotate:\s*(\d+)/);  // degrees clockwise that make the page upright
        return { s: r.s, q: m ? (Number(m[1]) / 90) % 4 : null, angle: null };
      },
    },
    {
      name: 'ImageMagick -deskew 40%',
      need: magick,
      run: (p) => {
        const r = timed(magick, [p.file, '-deskew', '40%', '-format', '%[deskew:angle]', 'info:']);
        const a = parseFloat(r.out);  // same sense as ours: +2.0 for a photo that needs 2° clockwise
        return { s: r.s, q: null, angle: Number.isFinite(a) ? a : null };
      },
    },
    {
      name: 'unpaper (deskew only)',
      need: 'unpaper',
      run: (p) => {
        const pgm = p.file.replace(/\.jpg$/, '.pgm');
        if (!existsSync(pgm)) execFileSync(magick, [p.file, '-colorspace', 'gray', pgm]);  // not timed
        const r = timed('unpaper', ['-vv', '--overwrite', '--no-blackfilter', '--no-grayfilter', '--no-noisefilter',
          '--no-blurfilter', '--no-border-align', '--no-wipe', '--no-border', '--deskew-scan-range', '5', pgm,
          pgm.replace(/\.pgm$/, '_out.pgm')]);
        const m = r.out.match(/^rotate \([^)]*\):\s*(-?[\d.]+)/m);
        return { s: r.s, q: null, angle: m ? parseFloat(m[1]) : null };
      },
    },
  ];

  const rows = [];
  const misses = [];
  for (const t of tools) {
    if (t.need && !(t.need.startsWith('/') ? existsSync(t.need) : have(t.need))) {
      rows.push(`| ${t.name} | not installed | | | |`);
      continue;
    }
    let right = 0, asked = 0, secs = 0;
    const errs = [];
    for (const p of photos) {
      const a = t.run(p);
      secs += a.s;
      if (t.name === 'velumo-crop' || t.name.startsWith('tesseract')) {
        asked++;
        if (a.q === p.q) right++;
        else misses.push(`${t.name}: ${p.type} photo ${photos.indexOf(p) + 1} (quarter turns ${p.q}, angle ${p.angle}) read as ${a.q ?? 'no answer'}`);
      }
      // Skew is compared where the text lines lie across the photo (no or a half turn), for every tool alike.
      if (p.q % 2 === 0) errs.push(a.angle === null ? null : Math.abs(a.angle - p.angle));
    }
    const got = errs.filter((e) => e !== null);
    const mean = got.length ? (got.reduce((x, y) => x + y, 0) / got.length).toFixed(2) : '—';
    const max = got.length ? Math.max(...got).toFixed(2) : '—';
    const orient = asked ? `${right} / ${asked}` : '—';
    rows.push(`| ${t.name} | ${orient} | ${mean} | ${max} (${got.length} of ${errs.length} answered) | ${(secs / photos.length).toFixed(2)} |`);
  }
  console.log(`\n## Peers on ${PHOTOS} labelled rendered photos (2400×1800; scroll and mezuza; every quarter turn; skew ±2.5°)\n`);
  console.log('| tool | orientation right | mean skew error (°, photos with 0 or 2 quarter turns) | largest skew error (°) | seconds per photo (wall) |');
  console.log('|---|---|---|---|---|');
  for (const r of rows) console.log(r);
  if (misses.length) console.log(`\nOrientation misses:\n${misses.map((m) => `- ${m}`).join('\n')}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
