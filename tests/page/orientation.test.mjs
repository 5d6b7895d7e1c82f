// Photos turned by their EXIF orientation: the page's way of decoding a file (its engine's decoder, in the
// worker) gives in each browser engine exactly the upright pixels of the batch tool's decoder, and a broken
// file fails there without harming the engine. TIFFs too: a picked or dropped one reaches the engine as it is.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { Session, ENGINES, BUILD, fixtures, tmp } from './harness.mjs';
import { tiff } from '../node/tiff_writer.mjs';

const DECODE = process.env.VELUMO_DECODE || join(BUILD, 'velumo-decode');

let dir;
let photo;

before(() => {
  dir = tmp('orientation');
  // Uneven light and a column off the middle: every turn and mirror of it looks different.
  [photo] = fixtures(dir, [{ name: 'photo.jpg', args: ['--seed', '5', '--size', '400x260', '--lines', '12', '--columns', '1', '--angle', '3'] }]);
});
after(() => rmSync(dir, { recursive: true, force: true }));

// The JPEG with an "Exif" segment holding only the orientation tag, after its JFIF segment when it has one.
function withExif(jpeg, o) {
  const tiff = Buffer.alloc(26); // header, one directory of one entry, no next directory
  tiff.write('II', 0, 'latin1');
  tiff.writeUInt16LE(42, 2);
  tiff.writeUInt32LE(8, 4);
  tiff.writeUInt16LE(1, 8);
  tiff.writeUInt16LE(274, 10); // orientation
  tiff.writeUInt16LE(3, 12); // SHORT
  tiff.writeUInt32LE(1, 14);
  tiff.writeUInt16LE(o, 18);
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const head = Buffer.from([0xff, 0xe1, 0, 0]);
  head.writeUInt16BE(body.length + 2, 2);
  const at = jpeg[2] === 0xff && jpeg[3] === 0xe0 ? 4 + jpeg.readUInt16BE(4) : 2;
  return Buffer.concat([jpeg.subarray(0, at), head, body, jpeg.subarray(at)]);
}

// The batch tool's picture of a file: { w, h, px } with RGBA rows.
function batchDecode(file) {
  const out = file + '.rgba';
  execFileSync(DECODE, [file, out]);
  const b = readFileSync(out);
  return { w: b.readUInt32LE(0), h: b.readUInt32LE(4), px: b.subarray(8) };
}

function meanDiff(a, b) {
  assert.deepEqual([a.w, a.h], [b.w, b.h], 'the same size');
  let sum = 0;
  let n = 0;
  for (let i = 0; i < a.px.length; i += 4) {
    for (let c = 0; c < 3; c++) sum += Math.abs(a.px[i + c] - b.px[i + c]);
    n += 3;
  }
  return sum / n;
}

// The file decoded in the page as the worker decodes it: its bytes fetched from the host (or, with `raw`,
// handed over as they are, as a picked or dropped file's: the host serves a TIFF converted), then the
// engine's decoder; { error } when that fails.
async function pageDecode(s, file, raw = false) {
  const src = raw ? readFileSync(file).toString('base64') : `/file?t=${s.token}&p=${encodeURIComponent(file)}`;
  const got = await s.evaluate(async ([src, raw]) => {
    const bytes = raw ? Uint8Array.from(atob(src), (c) => c.charCodeAt(0)) : new Uint8Array(await (await fetch(src)).arrayBuffer());
    try {
      const { result, buffers } = await window.velumo.engine.call('decodeImage', {}, [bytes]);
      const px = buffers[result.buf];
      let bin = '';
      for (let i = 0; i < px.length; i += 0x8000) bin += String.fromCharCode(...px.subarray(i, i + 0x8000));
      return { w: result.w, h: result.h, b64: btoa(bin) };
    } catch (e) {
      return { error: String(e.message) };
    }
  }, [src, raw]);
  return got.error ? got : { w: got.w, h: got.h, px: Buffer.from(got.b64, 'base64') };
}

for (const [engine, missing] of Object.entries(ENGINES)) {
  const skip = missing();
  test(`${engine}: JPEGs with every EXIF orientation come out as the batch tool turns them`, { skip }, async () => {
    const files = {};
    const batch = {};
    for (let o = 1; o <= 8; o++) {
      files[o] = join(dir, `o${o}.jpg`);
      writeFileSync(files[o], withExif(readFileSync(photo), o));
      batch[o] = batchDecode(files[o]);
    }
    // The batch tool turns them (its own tests pin down which way); 5 and 6 differ only by a mirror.
    for (let o = 1; o <= 8; o++) assert.deepEqual([batch[o].w, batch[o].h], o >= 5 ? [260, 400] : [400, 260]);
    assert.ok(meanDiff(batch[5], batch[6]) > 5, 'the comparison tells a mirror apart');
    const s = await Session.start({ engine });
    try {
      for (let o = 1; o <= 8; o++) {
        const page = await pageDecode(s, files[o]);
        assert.deepEqual([page.w, page.h], [batch[o].w, batch[o].h], `orientation ${o}: size`);
        assert.ok(page.px.equals(batch[o].px), `orientation ${o}: pixels differ from the batch tool's`);
      }
      // A JPEG cut inside its tables leaves its decoder through the decoder's error exit (a long jump); the
      // engine goes on decoding.
      const cut = join(dir, 'cut.jpg');
      writeFileSync(cut, readFileSync(files[1]).subarray(0, 300));
      assert.match((await pageDecode(s, cut)).error || '', /not a readable JPEG/);
      assert.ok((await pageDecode(s, files[6])).px.equals(batch[6].px), 'decoding after the failure');

      // A TIFF turned by its tag, Deflate with the predictor, as the batch tool decodes it.
      const j = batch[1];
      const rgb = Buffer.alloc(j.w * j.h * 3);
      for (let i = 0; i < j.w * j.h; i++) j.px.copy(rgb, 3 * i, 4 * i, 4 * i + 3);
      const tif = join(dir, 'o5.tif');
      writeFileSync(tif, tiff({ w: j.w, h: j.h, spp: 3, px: rgb, deflate: true, predictor: true, orientation: 5 }));
      const want = batchDecode(tif);
      const page = await pageDecode(s, tif, true);
      assert.deepEqual([page.w, page.h], [want.w, want.h], 'TIFF: size');
      assert.ok(page.px.equals(want.px), "TIFF: pixels differ from the batch tool's");
    } finally {
      await s.stop();
    }
  });
}
