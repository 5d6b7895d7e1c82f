// The desktop program under Xvfb shows the page: a screenshot of the virtual screen, kept for the test log.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync, crc32 } from 'node:zlib';
import { tmp, SERVE, SHOTS } from './harness.mjs';

const VELUMO = process.env.VELUMO_DESKTOP || join(SERVE, '..', 'velumo');
const W = 1400;
const H = 900;

// An X window dump of a 24/32-bit TrueColor screen as RGB rows.
export function readXwd(buf) {
  const f = (i) => buf.readUInt32BE(i * 4);
  const [headerSize, , format, , width, height, , byteOrder, , , , bpp, bytesPerLine] = Array.from({ length: 13 }, (_, i) => f(i));
  const ncolors = f(19);
  assert.equal(format, 2, 'ZPixmap');
  assert.equal(bpp, 32, '32 bits a pixel');
  const masks = [f(14), f(15), f(16)];
  const at = headerSize + ncolors * 12;
  const rgb = Buffer.alloc(width * height * 3);
  const shift = (m) => 31 - Math.clz32(m & -m);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = at + y * bytesPerLine + x * 4;
      const v = byteOrder === 0 ? buf.readUInt32LE(o) : buf.readUInt32BE(o);
      for (let c = 0; c < 3; c++) rgb[(y * width + x) * 3 + c] = (v & masks[c]) >>> shift(masks[c]);
    }
  }
  return { width, height, rgb };
}

export function png({ width, height, rgb }) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td) >>> 0);
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) rgb.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

test('the desktop window shows the page', { skip: !existsSync(VELUMO) && 'the desktop program is not built' }, async () => {
  const root = tmp('desktop');
  for (const d of ['home', 'config', 'runtime']) mkdirSync(join(root, d), { recursive: true, mode: 0o700 });
  const dump = join(root, 'screen.xwd');
  // The program draws for a while, then the whole screen is dumped and the program closed.
  const script = `("${VELUMO}" & p=$!; for i in $(seq 60); do sleep 1; grep -q "page loaded" "${root}/log" && break; done; sleep 20; xwd -root -silent > "${dump}"; kill $p; wait $p) 2>&1 | tee "${root}/log"`;
  const env = { ...process.env, HOME: join(root, 'home'), XDG_CONFIG_HOME: join(root, 'config'), XDG_RUNTIME_DIR: join(root, 'runtime') };
  const code = await new Promise((res) => {
    const p = spawn('xvfb-run', ['-a', '-s', `-screen 0 ${W}x${H}x24`, 'sh', '-c', script], { env, stdio: 'inherit' });
    p.on('exit', res);
  });
  assert.equal(code, 0, 'xvfb-run');
  try {
    const log = readFileSync(join(root, 'log'), 'utf8');
    assert.match(log, /page loaded/);
    const img = readXwd(readFileSync(dump));
    mkdirSync(SHOTS, { recursive: true });
    const file = join(SHOTS, 'desktop.png');
    writeFileSync(file, png(img));
    console.log('desktop screenshot: ' + file);
    const distinct = new Set();
    for (let i = 0; i < img.rgb.length; i += 3 * 997) distinct.add(img.rgb.readUIntBE(i, 3));
    assert.ok(distinct.size > 8, 'the screen shows more than a blank window');
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
