// The WebAssembly engine's decoder against the batch tool's (velumo-decode): the same pixels for every format,
// the same refusals for broken files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';
import { loadWasm, nativeDir } from './parity_lib.mjs';
import { tiff } from './tiff_writer.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const DECODE = join(nativeDir, 'velumo-decode');
const SEEDS = join(root, 'imageio/tests/fuzz-seeds');

let engine;
let work;

before(async () => {
  assert.ok(existsSync(DECODE), `${DECODE} is missing: build the native tree with its tests`);
  engine = await loadWasm();
  work = mkdtempSync(join(tmpdir(), 'velumo-decode-'));
});
after(() => rmSync(work, { recursive: true, force: true }));

// The batch tool's picture of a file, or its error.
function batchDecode(file) {
  const out = join(work, 'out.rgba');
  const r = spawnSync(DECODE, [file, out]);
  if (r.status !== 0) return { error: String(r.stderr) };
  const b = readFileSync(out);
  return { w: b.readUInt32LE(0), h: b.readUInt32LE(4), px: b.subarray(8) };
}

function engineDecode(bytes) {
  try {
    const { result, buffers } = engine.call('decodeImage', {}, [bytes]);
    return result.decoded ? { w: result.w, h: result.h, px: Buffer.from(buffers[result.buf]) } : { unsupported: true };
  } catch (e) {
    return { error: e.message };
  }
}

// A PNG of w × h RGBA pixels (filter 0 on every row), with an eXIf chunk when an orientation is given.
function png(w, h, px, orientation = 0) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (b) => {
    let c = 0xffffffff;
    for (const x of b) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const raw = Buffer.alloc(h * (1 + 4 * w));
  for (let y = 0; y < h; y++) px.copy(raw, y * (1 + 4 * w) + 1, y * 4 * w, (y + 1) * 4 * w);
  const parts = [Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), chunk('IHDR', ihdr)];
  if (orientation) {
    const tiff = Buffer.alloc(26);
    tiff.write('MM', 0, 'latin1');
    tiff.writeUInt16BE(42, 2);
    tiff.writeUInt32BE(8, 4);
    tiff.writeUInt16BE(1, 8);
    tiff.writeUInt16BE(274, 10);
    tiff.writeUInt16BE(3, 12);
    tiff.writeUInt32BE(1, 14);
    tiff.writeUInt16BE(orientation, 18);
    parts.push(chunk('eXIf', tiff));
  }
  parts.push(chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0)));
  return Buffer.concat(parts);
}

test('every built-in format decodes to the batch tool\'s pixels; broken files fail in both', () => {
  const files = {};
  for (const f of readdirSync(SEEDS)) files[f] = readFileSync(join(SEEDS, f));
  for (const f of readdirSync(join(root, 'samples')).filter((n) => n.endsWith('.jpg')))
    files[f] = readFileSync(join(root, 'samples', f));
  // Uneven colours, turned by its eXIf chunk (a 5 × 3 picture comes out 3 × 5).
  const px = Buffer.alloc(5 * 3 * 4);
  for (let i = 0; i < px.length; i++) px[i] = (i * 37) % 256;
  files['exif8.png'] = png(5, 3, px, 8);
  // TIFFs beside the seeds' (G4, LZW): Deflate with the predictor, turned by its tag; 16-bit grey.
  files['deflate-o6.tif'] = tiff({ w: 5, h: 3, spp: 3, px: px.filter((_, i) => i % 4 !== 3), deflate: true, predictor: true, orientation: 6 });
  files['gray16-o3.tif'] = tiff({ w: 6, h: 4, spp: 1, bits: 16, px: Uint16Array.from({ length: 24 }, (_, i) => i * 2741), orientation: 3 });
  const photo = files['scroll-column.jpg'];
  files['truncated.jpg'] = photo.subarray(0, Math.floor(photo.length / 2));
  files['cut-in-tables.jpg'] = photo.subarray(0, 300); // its decoder leaves through the error exit
  const badSum = Buffer.from(files['exif8.png']);
  badSum[badSum.length - 20] ^= 0xff; // inside the IDAT chunk: its checksum no longer holds
  files['bad-checksum.png'] = badSum;
  files['not-an-image.jpg'] = Buffer.from('this is not a picture');
  files['empty.png'] = Buffer.alloc(0);

  const compared = new Set();
  for (const [name, bytes] of Object.entries(files)) {
    const path = join(work, name);
    writeFileSync(path, bytes);
    const want = batchDecode(path);
    const got = engineDecode(bytes);
    assert.ok(!got.unsupported, `${name}: left to the browser`);
    if (want.error) {
      assert.ok(got.error, `${name}: the batch tool refuses it (${want.error.trim()}), the engine gave a picture`);
      continue;
    }
    assert.equal(got.error, undefined, `${name}: ${got.error}`);
    assert.deepEqual([got.w, got.h], [want.w, want.h], `${name}: size`);
    assert.ok(got.px.equals(want.px), `${name}: pixels differ from the batch tool's`);
    compared.add(name.split('.').pop());
  }
  assert.deepEqual([...compared].sort(), ['bmp', 'gif', 'jpg', 'png', 'tif', 'webp'], 'every format compared');
  // The engine is still sound after the refusals (their decoders leave through their error paths).
  assert.deepEqual([engineDecode(files['exif8.png']).w, engineDecode(files['exif8.png']).h], [3, 5]);
});

test('a photo whose size the batch tool refuses is refused before its pixels are taken', () => {
  // A JPEG header announcing 65500 × 65500 pixels, far over the decoder's limit.
  const jpeg = readFileSync(join(root, 'samples/scroll-column.jpg'));
  const big = Buffer.from(jpeg);
  for (let i = 2; i + 9 < big.length; i++) {
    if (big[i] === 0xff && (big[i + 1] === 0xc0 || big[i + 1] === 0xc2)) {
      big.writeUInt16BE(65500, i + 5);
      big.writeUInt16BE(65500, i + 7);
      break;
    }
  }
  const got = engineDecode(big);
  assert.match(got.error || '', /too large/);
});
