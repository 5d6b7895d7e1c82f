// Runs hostile clients against velumo-serve on 127.0.0.1 and checks after each attack that it still answers and
// that its peak resident memory stayed below the bound. Usage: node scripts/stress-server.mjs [--short] [SERVE]
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, copyFileSync, truncateSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import net from 'node:net';
import zlib from 'node:zlib';

const MAX_PEAK_RSS_BYTES = 1024 * 1024 * 1024;
const short = process.argv.includes('--short');
const SERVE = process.argv.slice(2).find((a) => !a.startsWith('--')) || 'build/host/velumo-serve';
// Every count and size is bounded; the short set keeps the whole run well under a minute.
const N = short
  ? { parallel: 60, slow: 40, trickleMs: 200, bodyMiB: 16, ranges: 10, headerConns: 8, headerMiB: 4, tiffSide: 2500, cuts: 2, conversions: 6 }
  : { parallel: 300, slow: 48, trickleMs: 200, bodyMiB: 128, ranges: 50, headerConns: 32, headerMiB: 32, tiffSide: 6000, cuts: 4, conversions: 8 };
const ANSWER_TIMEOUT_MS = 30000;

const dir = mkdtempSync(join(tmpdir(), 'velumo-stress-'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let failures = 0;

// An uncompressed RGB TIFF in one strip; a smooth pattern so that its PNG stays small.
function tiff(side) {
  const data = 8 + 2 + 10 * 12 + 4 + 6;
  const buf = Buffer.alloc(data + side * side * 3);
  buf.write('II', 0, 'latin1');
  buf.writeUInt16LE(42, 2);
  buf.writeUInt32LE(8, 4);
  const tags = [
    [256, 4, 1, side], [257, 4, 1, side], [258, 3, 3, data - 6], [259, 3, 1, 1], [262, 3, 1, 2],
    [273, 4, 1, data], [277, 3, 1, 3], [278, 4, 1, side], [279, 4, 1, side * side * 3], [284, 3, 1, 1],
  ];
  buf.writeUInt16LE(tags.length, 8);
  tags.forEach(([tag, type, count, value], i) => {
    const at = 10 + 12 * i;
    buf.writeUInt16LE(tag, at);
    buf.writeUInt16LE(type, at + 2);
    buf.writeUInt32LE(count, at + 4);
    if (type === 3 && count === 1) buf.writeUInt16LE(value, at + 8);
    else buf.writeUInt32LE(value, at + 8);
  });
  for (let i = 0; i < 3; ++i) buf.writeUInt16LE(8, data - 6 + 2 * i);
  for (let y = 0; y < side; ++y) {
    const row = data + y * side * 3;
    for (let x = 0; x < side; ++x) buf[row + 3 * x] = x & 255, buf[row + 3 * x + 1] = y & 255, buf[row + 3 * x + 2] = 128;
  }
  return buf;
}

const big = Buffer.alloc(4 << 20);
for (let i = 0; i < big.length; ++i) big[i] = (i * 2654435761) >>> 24;
writeFileSync(join(dir, 'big.jpg'), big);
writeFileSync(join(dir, 'small.jpg'), 'small');
const master = tiff(N.tiffSide);
writeFileSync(join(dir, 'master.tif'), master);
copyFileSync(join(dir, 'master.tif'), join(dir, 'scan.tif'));

const proc = spawn(SERVE, ['--port', '0'], {
  env: { ...process.env, HOME: dir, XDG_CONFIG_HOME: join(dir, 'config'), VELUMO_DIALOGS: '' },
  stdio: ['ignore', 'pipe', 'inherit'],
});
let exited = null;
proc.on('exit', (code, signal) => (exited = signal || code));
const first = await new Promise((res, rej) => {
  let text = '';
  proc.stdout.on('data', (d) => {
    text += d;
    if (text.includes('\n')) res(text.split('\n')[0]);
  });
  proc.on('exit', () => rej(new Error('velumo-serve ended before it listened')));
});
const [origin, token] = first.trim().split(/\s+/);
const port = Number(new URL(origin).port);
const host = `127.0.0.1:${port}`;
const fileUrl = (name) => `/file?t=${token}&p=${encodeURIComponent(join(dir, name))}`;

// One raw exchange: sends head (and body chunks while the server takes them), answers {status, bytes, closed}.
function raw(head, { body = null, bodyBytes = 0, readBody = true } = {}) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    let got = Buffer.alloc(0), length = 0, sent = 0, done = false;
    let reset = false;
    const finish = (closed) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      s.destroy();
      const text = got.toString('latin1');
      resolve({ status: /^HTTP\/1\.1 (\d+)/.test(text) ? Number(RegExp.$1) : 0, bytes: length, closed, reset, text: text.slice(0, 200) });
    };
    const timer = setTimeout(() => finish(false), ANSWER_TIMEOUT_MS);
    s.on('data', (d) => {
      length += d.length;
      if (got.length < 4096) got = Buffer.concat([got, d]);
      if (!readBody && got.includes('\r\n\r\n')) finish(true);
    });
    s.on('end', () => finish(true));
    s.on('error', (e) => {
      reset = e.code === 'ECONNRESET' || e.code === 'EPIPE';
      finish(true);
    });
    s.on('connect', () => {
      s.write(head);
      if (!body) return;
      const pump = () => {
        while (!done && sent < bodyBytes) {
          sent += body.length;
          if (!s.write(body)) return s.once('drain', pump);
        }
      };
      pump();
    });
  });
}

const get = (path, headers = '') => raw(`GET ${path} HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n${headers}\r\n`);

// The process's peak resident memory so far, or null once it has ended.
function peakRss() {
  try {
    const m = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${proc.pid}/status`, 'utf8'));
    return m ? Number(m[1]) * 1024 : null;
  } catch {
    return null;
  }
}

function expect(ok, what) {
  if (!ok) {
    failures++;
    console.log(`  FAILED: ${what}`);
  }
}

async function check(name, started) {
  const page = await get('/');
  const file = await get(fileUrl('small.jpg'));
  const peak = peakRss();
  const secs = ((Date.now() - started) / 1000).toFixed(1);
  if (exited !== null || peak === null) {
    expect(false, `the server is still running (ended: ${exited})`);
    console.log(`DEAD  ${name}, ${secs} s`);
    return false;
  }
  expect(page.status === 200 && file.status === 200, `it still answers (page ${page.status}, file ${file.status})`);
  expect(peak < MAX_PEAK_RSS_BYTES, `peak resident memory ${(peak / 2 ** 20).toFixed(0)} MiB stays below 1024 MiB`);
  console.log(`${failures ? 'after failures' : 'ok'}  ${name}: alive, peak RSS ${(peak / 2 ** 20).toFixed(0)} MiB, ${secs} s`);
  return true;
}

async function attack(name, fn) {
  if (exited !== null) return; // nothing left to attack
  const started = Date.now();
  try {
    await fn();
  } catch (e) {
    expect(false, `${name}: ${e && e.stack}`);
  }
  await check(name, started);
}

await attack(`${N.parallel} parallel image and page requests`, async () => {
  const all = await Promise.all(
    Array.from({ length: N.parallel }, (_, i) => (i % 4 === 3 ? get('/core.wasm') : get(fileUrl('big.jpg')))),
  );
  expect(all.every((r) => r.status === 200), 'every parallel request is answered 200');
  expect(all.filter((_, i) => i % 4 !== 3).every((r) => r.bytes > big.length), 'every image arrives whole');
});

await attack(`${N.slow} clients trickling their headers`, async () => {
  const slow = [];
  let cut = 0;
  for (let i = 0; i < N.slow; ++i) {
    const s = net.connect(port, '127.0.0.1', () => s.write('GET / HTTP/1.1\r\nX-Slow: '));
    s.on('error', () => {});
    s.on('close', () => cut++);
    slow.push(s);
  }
  const timer = setInterval(() => slow.forEach((s) => s.writable && s.write('a')), N.trickleMs);
  await sleep(500);
  const page = await Promise.all([get('/'), get(fileUrl('big.jpg')), get('/core.mjs')]);
  expect(page.every((r) => r.status === 200), 'the page is served while they trickle');
  for (let t = 0; t < ANSWER_TIMEOUT_MS && cut < N.slow; t += 100) await sleep(100);
  clearInterval(timer);
  expect(cut === N.slow, `every trickling client is cut off (${cut} of ${N.slow})`);
  slow.forEach((s) => s.destroy());
});

await attack('oversized, chunked and encoded call bodies', async () => {
  const chunk = Buffer.alloc(1 << 20, 'a');
  const call = `POST /call/goSave HTTP/1.1\r\nHost: ${host}\r\n`;
  const auth = `X-Velumo-Token: ${token}\r\n`;
  const bomb = zlib.gzipSync(Buffer.alloc(64 << 20));
  const cases = [
    ['no token', `${call}Content-Length: 4000000000\r\n\r\n`, 403],
    ['chunked', `${call}${auth}Transfer-Encoding: chunked\r\n\r\n`, 411],
    ['gzip', `${call}${auth}Content-Encoding: gzip\r\nContent-Length: ${bomb.length}\r\n\r\n`, 415],
    ['too large', `${call}${auth}Content-Length: 4000000000\r\n\r\n`, 413],
    ['elsewhere', `POST /upload HTTP/1.1\r\nHost: ${host}\r\nContent-Length: 4000000000\r\n\r\n`, 404],
  ];
  for (const [what, head, status] of cases) {
    const body = what === 'gzip' ? bomb : chunk;
    const r = await raw(head, { body, bodyBytes: what === 'gzip' ? bomb.length : N.bodyMiB << 20 });
    // A server that closes with the client's bytes unread resets the connection, which may discard its answer
    // on the client's side before it is read: then only the reset shows.
    expect((r.status === status || r.reset) && r.closed, `${what}: refused with ${status} and closed (got ${r.status})`);
  }
});

await attack(`${N.ranges} requests of thousands of ranges`, async () => {
  const many = 'Range: bytes=' + Array.from({ length: 2700 }, () => '0-').join(',') + '\r\n';
  const all = await Promise.all(
    Array.from({ length: N.ranges }, (_, i) => get(i % 2 ? '/core.wasm' : fileUrl('big.jpg'), many)),
  );
  expect(all.every((r) => r.status === 200 || r.status === 431 || r.status === 400), 'answered whole or refused');
  const eight = 'Range: bytes=' + Array.from({ length: 8 }, () => '0-').join(',') + '\r\n';
  const r = await get(fileUrl('scan.tif'), eight);
  expect(r.status === 206, `eight ranges of a converted TIFF are answered 206 (got ${r.status})`);
});

await attack('huge header sections', async () => {
  const lines = Buffer.from('X-A: b\r\n'.repeat(1 << 16));
  const line = Buffer.alloc(1 << 20, 'a');
  const all = await Promise.all(
    Array.from({ length: N.headerConns }, (_, i) =>
      raw(`GET / HTTP/1.1\r\nHost: ${host}\r\n${i % 2 ? 'X-Long: ' : ''}`, {
        body: i % 2 ? line : lines,
        bodyBytes: N.headerMiB << 20,
      }),
    ),
  );
  expect(all.every((r) => r.closed && r.status !== 200), 'every one is refused and closed');
});

await attack(`a TIFF cut while it is converted, ${N.cuts} times`, async () => {
  for (let i = 0; i < N.cuts; ++i) {
    copyFileSync(join(dir, 'master.tif'), join(dir, 'cut.tif'));
    const answer = get(fileUrl('cut.tif'));
    await sleep(short ? 30 + 40 * i : 300);
    truncateSync(join(dir, 'cut.tif'), 4096);
    const r = await answer;
    expect(r.closed, `the request ends (got ${r.status})`);
  }
});

await attack(`${N.conversions} large TIFF conversions at once`, async () => {
  const all = await Promise.all(Array.from({ length: N.conversions }, () => get(fileUrl('scan.tif'))));
  expect(all.every((r) => r.status === 200), 'every conversion is answered 200');
});

if (exited === null) {
  proc.kill('SIGTERM');
  await new Promise((r) => proc.once('exit', r));
}
rmSync(dir, { recursive: true, force: true });
console.log(failures ? `stress: ${failures} check(s) failed` : 'stress: the server survived every attack');
process.exit(failures ? 1 : 0);
