// A small TIFF writer for tests: one strip, little-endian, uncompressed or Deflate (optionally with the
// horizontal predictor), 8 or 16 bits a sample, with an orientation tag when asked.
import { deflateSync } from 'node:zlib';

// px: the samples in row order (Uint8Array for 8 bits, Uint16Array for 16); spp: samples a pixel (1 gray, 3 RGB).
export function tiff({ w, h, spp, px, bits = 8, deflate = false, predictor = false, orientation = 0 }) {
  let data = Buffer.from(px.buffer, px.byteOffset, px.byteLength);
  if (predictor) {
    if (bits !== 8) throw new Error('the predictor is written for 8 bits only');
    data = Buffer.from(data);
    for (let y = 0; y < h; y++)
      for (let x = w - 1; x > 0; x--)
        for (let c = 0; c < spp; c++) {
          const i = (y * w + x) * spp + c;
          data[i] = (data[i] - data[i - spp]) & 255;
        }
  }
  if (deflate) data = deflateSync(data);
  const entries = [
    [256, 4, [w]],
    [257, 4, [h]],
    [258, 3, Array(spp).fill(bits)],
    [259, 3, [deflate ? 8 : 1]],
    [262, 3, [spp === 1 ? 1 : 2]],
    [273, 4, [0]], // the strip's offset, set below
    ...(orientation ? [[274, 3, [orientation]]] : []),
    [277, 3, [spp]],
    [278, 4, [h]],
    [279, 4, [data.length]],
    [284, 3, [1]],
    ...(predictor ? [[317, 3, [2]]] : []),
  ];
  const dirAt = 8;
  const dirLen = 2 + entries.length * 12 + 4;
  let extraAt = dirAt + dirLen;
  const extras = [];
  const dir = Buffer.alloc(dirLen);
  dir.writeUInt16LE(entries.length, 0);
  const stripAt = extraAt + entries.reduce((n, [, t, v]) => n + (v.length * (t === 3 ? 2 : 4) > 4 ? v.length * (t === 3 ? 2 : 4) : 0), 0);
  entries.forEach(([tag, type, values], k) => {
    if (tag === 273) values = [stripAt];
    const o = 2 + k * 12;
    dir.writeUInt16LE(tag, o);
    dir.writeUInt16LE(type, o + 2);
    dir.writeUInt32LE(values.length, o + 4);
    const size = type === 3 ? 2 : 4;
    const b = Buffer.alloc(Math.max(4, values.length * size));
    values.forEach((v, i) => (size === 2 ? b.writeUInt16LE(v, i * 2) : b.writeUInt32LE(v, i * 4)));
    if (values.length * size <= 4) b.copy(dir, o + 8, 0, 4);
    else {
      dir.writeUInt32LE(extraAt, o + 8);
      extras.push(b);
      extraAt += b.length;
    }
  });
  const head = Buffer.alloc(8);
  head.write('II', 0, 'latin1');
  head.writeUInt16LE(42, 2);
  head.writeUInt32LE(dirAt, 4);
  return Buffer.concat([head, dir, ...extras, data]);
}
