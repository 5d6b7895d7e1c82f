// The peer tools on the accuracy set's images: Tesseract's orientation detection, ImageMagick's deskew,
// unpaper's deskew and Leptonica's skew finder, scored like the batch tool (images of one parchment with text).
import { existsSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { pct } from './score.mjs';
import { turnDiff } from './geometry.mjs';

const have = (cmd) => (cmd.startsWith('/') ? existsSync(cmd) : spawnSync('sh', ['-c', `command -v ${cmd}`]).status === 0);
const out = (cmd, args) => {
  const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 1 << 26 });
  return (r.stdout || '') + (r.stderr || '');
};

// Each tool answers { q, angle } for a file (either may be null): q quarter turns clockwise that make it upright,
// angle the fine clockwise turn in degrees.
// Builds the small Leptonica program beside the images; its path, or null without Leptonica's headers.
function leptSkew(dir) {
  const exe = join(dir, 'lept-skew');
  const src = join(dirname(fileURLToPath(import.meta.url)), 'lept_skew.c');
  const flags = spawnSync('pkg-config', ['--cflags', '--libs', 'lept'], { encoding: 'utf8' });
  if (flags.status !== 0) return null;
  const cc = spawnSync('cc', ['-O2', src, '-o', exe, ...flags.stdout.trim().split(/\s+/)], { encoding: 'utf8' });
  return cc.status === 0 ? exe : null;
}

function tools(magick, lept) {
  return [
    { name: 'velumo-crop (the same run)', run: (f, c) => {
      const it = c.items?.[0];
      return { q: it?.q ?? null, angle: it?.angle ?? null, turn: it ? it.q * 90 + it.angle : null };
    } },
    { name: 'Tesseract OSD (--psm 0)', need: 'tesseract', run: (f) => {
      const m = out('tesseract', [f, 'stdout', '--psm', '0']).match(/Rotate:\s*(\d+)/);
      return { q: m ? (Number(m[1]) / 90) % 4 : null, angle: null };
    } },
    { name: 'ImageMagick -deskew 40%', need: magick, run: (f) => {
      const a = parseFloat(out(magick, [f, '-deskew', '40%', '-format', '%[deskew:angle]', 'info:']));
      return { q: null, angle: Number.isFinite(a) ? a : null };
    } },
    { name: 'unpaper (deskew only)', need: 'unpaper', run: (f) => {
      const pgm = `${f}.pgm`;
      spawnSync(magick, [f, '-colorspace', 'gray', pgm]);
      const m = out('unpaper', ['-vv', '--overwrite', '--no-blackfilter', '--no-grayfilter', '--no-noisefilter',
        '--no-blurfilter', '--no-border-align', '--no-wipe', '--no-border', '--deskew-scan-range', '5', pgm,
        `${f}.out.pgm`]).match(/^rotate \([^)]*\):\s*(-?[\d.]+)/m);
      return { q: null, angle: m ? parseFloat(m[1]) : null };
    } },
    { name: 'Leptonica pixFindSkew', need: lept ?? '/nonexistent', run: (f) => {
      const m = out(lept, [f]).match(/^(-?[\d.]+) /);
      return { q: null, angle: m ? parseFloat(m[1]) : null };
    } },
  ];
}

export function runPeers(rendered, halves, magick, dir) {
  const lept = leptSkew(dir);
  const photos = rendered.filter((c) => !c.blank && c.truth.parts.length === 1);
  console.log(`\n## Peers on the same images (${photos.length} images of one parchment with text)\n`);
  console.log(`| tool | ${halves.map((h) => `orientation right, ${h}`).join(' | ')} | ${halves.map((h) => `skew within 0.1° / worst, ${h} (upright or upside down)`).join(' | ')} |`);
  console.log(`|---|${halves.map(() => '---|---').join('|')}|`);
  for (const t of tools(magick, lept)) {
    if (t.need && !have(t.need)) { console.log(`| ${t.name} | not installed |`); continue; }
    const cells = { q: [], a: [] };
    for (const h of halves) {
      let right = 0, asked = 0;
      const errs = [];
      let missing = 0;
      for (const c of photos.filter((p) => p.half === h)) {
        const a = t.run(c.file, c);
        if (a.q !== null || t.name.startsWith('Tesseract')) {
          asked++;
          const turn = a.turn ?? a.q * 90;
          if (a.q !== null && Math.abs(turnDiff(turn, c.truth.total)) < 45) right++;
        }
        // Fine turn where the text lines lie across the photo (no or a half turn), the same for every tool.
        if (c.truth.q % 2 === 0 && !t.name.startsWith('Tesseract')) {
          if (a.angle === null) missing++;
          else errs.push(Math.abs(turnDiff(a.angle, c.truth.angle)));
        }
      }
      cells.q.push(asked ? pct(right, asked) : '—');
      const ok = errs.filter((e) => e <= 0.1 + 1e-9).length;
      cells.a.push(errs.length + missing ? `${pct(ok, errs.length + missing)} / ${errs.length ? Math.max(...errs).toFixed(2) : '—'}°` : '—');
    }
    console.log(`| ${t.name} | ${cells.q.join(' | ')} | ${cells.a.join(' | ')} |`);
  }
}
