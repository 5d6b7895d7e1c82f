// The peer tools on the accuracy set's images: Tesseract's orientation detection, ImageMagick's deskew,
// unpaper's deskew and Leptonica's skew finder, scored like the batch tool (images of one parchment with text).
// Their answers do not depend on the batch tool, so they are kept in the images' folder, keyed by the
// image's bytes and the tool's version: a later run on the same images asks the peers nothing again.
import { createHash } from 'node:crypto';
import { execFile, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { pct } from './score.mjs';
import { turnDiff } from './geometry.mjs';

const CACHE_FILE = 'peers-cache.json';
const JOBS = 2;
const run = promisify(execFile);

const have = (cmd) => (cmd.startsWith('/') ? existsSync(cmd) : spawnSync('sh', ['-c', `command -v ${cmd}`]).status === 0);
const firstLine = (cmd, args) => {
  const r = spawnSync(cmd, args, { encoding: 'utf8' });
  return `${r.stdout || ''}${r.stderr || ''}`.split('\n')[0].trim();
};
// Standard output and error of a tool; a tool that fails still answers what it printed.
const out = async (cmd, args) => {
  try {
    const r = await run(cmd, args, { encoding: 'utf8', maxBuffer: 1 << 26 });
    return (r.stdout || '') + (r.stderr || '');
  } catch (e) {
    return (e.stdout || '') + (e.stderr || '');
  }
};
const sha = (data) => createHash('sha256').update(data).digest('hex');

// Builds the small Leptonica program beside the images; its path and its version (Leptonica's and the
// program's source), or null without Leptonica's headers.
function leptSkew(dir) {
  const exe = join(dir, 'lept-skew');
  const src = join(dirname(fileURLToPath(import.meta.url)), 'lept_skew.c');
  const flags = spawnSync('pkg-config', ['--cflags', '--libs', 'lept'], { encoding: 'utf8' });
  if (flags.status !== 0) return null;
  const cc = spawnSync('cc', ['-O2', src, '-o', exe, ...flags.stdout.trim().split(/\s+/)], { encoding: 'utf8' });
  if (cc.status !== 0) return null;
  return { exe, version: `${firstLine('pkg-config', ['--modversion', 'lept'])} ${sha(readFileSync(src)).slice(0, 12)}` };
}

// Each tool answers { q, angle } for a file (either may be null): q quarter turns clockwise that make it
// upright, angle the fine clockwise turn in degrees. `version` names what its answers depend on besides
// the image (null: never kept).
function tools(magick, lept) {
  return [
    { name: 'velumo-crop (the same run)', version: null, run: async (f, c) => {
      const it = c.items?.[0];
      return { q: it?.q ?? null, angle: it?.angle ?? null, turn: it ? it.q * 90 + it.angle : null };
    } },
    { name: 'Tesseract OSD (--psm 0)', need: 'tesseract', version: () => firstLine('tesseract', ['--version']), run: async (f) => {
      const m = (await out('tesseract', [f, 'stdout', '--psm', '0'])).match(/Rotate:\s*(\d+)/);
      return { q: m ? (Number(m[1]) / 90) % 4 : null, angle: null };
    } },
    { name: 'ImageMagick -deskew 40%', need: magick, version: () => firstLine(magick, ['-version']), run: async (f) => {
      const a = parseFloat(await out(magick, [f, '-deskew', '40%', '-format', '%[deskew:angle]', 'info:']));
      return { q: null, angle: Number.isFinite(a) ? a : null };
    } },
    { name: 'unpaper (deskew only)', need: 'unpaper', version: () => `unpaper ${firstLine('unpaper', ['--version'])}, ${firstLine(magick, ['-version'])}`,
      run: async (f) => {
        const pgm = `${f}.pgm`;
        await out(magick, [f, '-colorspace', 'gray', pgm]);
        const m = (await out('unpaper', ['-vv', '--overwrite', '--no-blackfilter', '--no-grayfilter', '--no-noisefilter',
          '--no-blurfilter', '--no-border-align', '--no-wipe', '--no-border', '--deskew-scan-range', '5', pgm,
          `${f}.out.pgm`])).match(/^rotate \([^)]*\):\s*(-?[\d.]+)/m);
        spawnSync('rm', ['-f', pgm, `${f}.out.pgm`]);
        return { q: null, angle: m ? parseFloat(m[1]) : null };
      } },
    { name: 'Leptonica pixFindSkew', need: lept?.exe ?? '/nonexistent', version: () => lept.version, run: async (f) => {
      const m = (await out(lept.exe, [f])).match(/^(-?[\d.]+) /);
      return { q: null, angle: m ? parseFloat(m[1]) : null };
    } },
  ];
}

// The kept answers of the folder: key "tool\tversion\timage sha-256" → answer.
function loadCache(dir) {
  try {
    return JSON.parse(readFileSync(join(dir, CACHE_FILE), 'utf8'));
  } catch {
    return {};
  }
}
function saveCache(dir, cache) {
  const tmp = join(dir, `${CACHE_FILE}.tmp`);
  writeFileSync(tmp, JSON.stringify(cache));
  renameSync(tmp, join(dir, CACHE_FILE));
}

// `magick` is the ImageMagick the peers run (its deskew, and unpaper's grey input). With cachedOnly, no
// peer is asked: only the images every installed peer has answered before are scored.
export async function runPeers(rendered, halves, magick, dir, { cachedOnly = false } = {}) {
  const lept = leptSkew(dir);
  let photos = rendered.filter((c) => !c.blank && c.truth.parts.length === 1);
  const cache = loadCache(dir);
  const hashes = new Map(photos.map((c) => [c.file, sha(readFileSync(c.file))]));
  if (cachedOnly) {
    const kept = tools(magick, lept).filter((t) => t.version && (!t.need || have(t.need))).map((t) => `${t.name}\t${t.version()}`);
    photos = photos.filter((c) => kept.every((k) => cache[`${k}\t${hashes.get(c.file)}`]));
  }
  let asked = 0;
  const lines = [];
  for (const t of tools(magick, lept)) {
    if (t.need && !have(t.need)) { lines.push(`| ${t.name} | not installed |`); continue; }
    const version = t.version ? t.version() : null;
    const answers = new Map();
    let next = 0;
    await Promise.all(Array.from({ length: JOBS }, async () => {
      while (next < photos.length) {
        const c = photos[next++];
        const key = version && `${t.name}\t${version}\t${hashes.get(c.file)}`;
        if (key && cache[key]) { answers.set(c.seed, cache[key]); continue; }
        const a = await t.run(c.file, c);
        answers.set(c.seed, a);
        if (key) {
          cache[key] = a;
          if (++asked % 10 === 0) saveCache(dir, cache);
        }
      }
    }));
    if (asked % 10) saveCache(dir, cache);
    const cells = { q: [], a: [] };
    for (const h of halves) {
      let right = 0, qAsked = 0;
      const errs = [];
      let missing = 0;
      for (const c of photos.filter((p) => p.half === h)) {
        const a = answers.get(c.seed);
        if (a.q !== null || t.name.startsWith('Tesseract')) {
          qAsked++;
          const turn = a.turn ?? a.q * 90;
          if (a.q !== null && Math.abs(turnDiff(turn, c.truth.total)) < 45) right++;
        }
        // Fine turn where the text lines lie across the photo (no or a half turn), the same for every tool.
        if (c.truth.q % 2 === 0 && !t.name.startsWith('Tesseract')) {
          if (a.angle === null) missing++;
          else errs.push(Math.abs(turnDiff(a.angle, c.truth.angle)));
        }
      }
      cells.q.push(qAsked ? pct(right, qAsked) : '—');
      const ok = errs.filter((e) => e <= 0.1 + 1e-9).length;
      cells.a.push(errs.length + missing ? `${pct(ok, errs.length + missing)} / ${errs.length ? Math.max(...errs).toFixed(2) : '—'}°` : '—');
    }
    lines.push(`| ${t.name} | ${cells.q.join(' | ')} | ${cells.a.join(' | ')} |`);
  }
  console.log(`\n## Peers on the same images (${photos.length} images of one parchment with text)\n`);
  console.log(`| tool | ${halves.map((h) => `orientation right, ${h}`).join(' | ')} | ${halves.map((h) => `skew within 0.1° / worst, ${h} (upright or upside down)`).join(' | ')} |`);
  console.log(`|---|${halves.map(() => '---|---').join('|')}|`);
  for (const l of lines) console.log(l);
}
