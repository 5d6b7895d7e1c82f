// The main flows in both engines the page meets: Chromium and WebKitGTK (the desktop window's own engine).
// Shown pictures are judged by the page's report of the mean of their pixels, not by screenshots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, copyFileSync, existsSync, readdirSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { Session, ENGINES, fixtures, tmp } from './harness.mjs';

// A drawn parchment averages far above this; a black or empty canvas below it.
const MIN_MEAN = 60;

let dir;
let photos;
let big; // 12 megapixels: larger than some engines draw in one go
let mez; // a mezuza scan for the scanner watch
let png; // a scroll photo as PNG, made into a TIFF
let mezBatch; // six mezuza photos of several sizes and surrounds, opened together

before(() => {
  dir = tmp('engines');
  [photos, big, mez, png] = [
    fixtures(dir, [
      { name: 'scroll_1.jpg', args: ['--seed', '1', '--columns', '2', '--angle', '1.5'] },
      { name: 'scroll_2.jpg', args: ['--seed', '2', '--columns', '1', '--angle', '-2'] },
    ]),
    fixtures(dir, [{ name: 'big.jpg', args: ['--seed', '7', '--size', '4000x3000', '--columns', '2', '--angle', '0.8'] }])[0],
    fixtures(dir, [{ name: 'mez.jpg', args: ['--seed', '21', '--size', '1000x1300', '--type', 'mezuza', '--surround', 'none'] }])[0],
    fixtures(dir, [{ name: 'tif.png', args: ['--seed', '2', '--size', '1200x900', '--columns', '1'] }])[0],
  ];
  mezBatch = fixtures(
    dir,
    [0, 1, 2, 3, 4, 5].map((k) => ({
      name: `mz${k}.jpg`,
      args: ['--seed', String(40 + k), '--type', 'mezuza', '--size', ['2400x3200', '3000x4000', '1800x2400'][k % 3], '--surround', ['cloth', 'table'][k % 2], '--angle', String(k - 2.5)],
    })),
  );
});
after(() => rmSync(dir, { recursive: true, force: true }));

// An uncompressed RGB TIFF of an 8-bit RGB or RGBA PNG.
function tiffOfPng(png) {
  let w, h, n;
  const idat = [];
  for (let o = 8; o < png.length; ) {
    const len = png.readUInt32BE(o);
    const type = png.toString('latin1', o + 4, o + 8);
    if (type === 'IHDR') {
      [w, h] = [png.readUInt32BE(o + 8), png.readUInt32BE(o + 12)];
      assert.equal(png[o + 16], 8, '8 bits a sample');
      n = { 2: 3, 6: 4 }[png[o + 17]];
      assert.ok(n, 'RGB or RGBA');
    }
    if (type === 'IDAT') idat.push(png.subarray(o + 8, o + 8 + len));
    o += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const row = w * n;
  const un = Buffer.alloc(row * h);
  for (let y = 0; y < h; y++) {
    const f = raw[y * (row + 1)];
    for (let x = 0; x < row; x++) {
      const v = raw[y * (row + 1) + 1 + x];
      const a = x >= n ? un[y * row + x - n] : 0;
      const b = y > 0 ? un[(y - 1) * row + x] : 0;
      const c = x >= n && y > 0 ? un[(y - 1) * row + x - n] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const pred = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][f];
      un[y * row + x] = (v + pred) & 255;
    }
  }
  const px = Buffer.alloc(w * h * 3);
  for (let i = 0; i < w * h; i++) un.copy(px, i * 3, i * n, i * n + 3);
  // Header, the pixels, then one directory of 9 entries and the bits-per-sample values.
  const ifd = 8 + px.length;
  const bps = ifd + 2 + 9 * 12 + 4;
  const out = Buffer.alloc(bps + 6);
  out.write('II', 0, 'latin1');
  out.writeUInt16LE(42, 2);
  out.writeUInt32LE(ifd, 4);
  px.copy(out, 8);
  out.writeUInt16LE(9, ifd);
  const tags = [[256, 4, 1, w], [257, 4, 1, h], [258, 3, 3, bps], [259, 3, 1, 1], [262, 3, 1, 2], [273, 4, 1, 8], [277, 3, 1, 3], [278, 4, 1, h], [279, 4, 1, px.length]];
  tags.forEach(([tag, type, n, v], i) => {
    const o = ifd + 2 + i * 12;
    out.writeUInt16LE(tag, o);
    out.writeUInt16LE(type, o + 2);
    out.writeUInt32LE(n, o + 4);
    if (type === 3 && n === 1) out.writeUInt16LE(v, o + 8);
    else out.writeUInt32LE(v, o + 8);
  });
  for (let k = 0; k < 3; k++) out.writeUInt16LE(8, bps + 2 * k);
  return out;
}

const files = (d) => (existsSync(d) ? readdirSync(d).sort() : []);

async function opened(s, paths) {
  s.setDialogs({ goOpenFiles: [paths] });
  await s.click('#bOpen');
  await s.waitRows(paths.length);
}

for (const [engine, missing] of Object.entries(ENGINES)) {
  const skip = missing();
  const start = (opts) => Session.start({ engine, ...opts });

  test(`${engine}: open, analyse, result, whole page, a correction, save`, { skip }, async () => {
    const s = await start();
    const src = join(s.dir, 'photos');
    mkdirSync(src);
    const paths = photos.map((p) => {
      const q = join(src, p.split('/').pop());
      copyFileSync(p, q);
      return q;
    });
    try {
      await s.evaluate(() => window.velumo.panel.setMode('result'));
      await opened(s, paths);
      const rows = await s.rows();
      for (const r of rows) assert.match(r, /^(⚠ )?[+-]?\d+\.\d° · (кол\. \d+\/\d+|\d+ колон(ка|ки|ок))/, r);
      const first = await s.drawn(0);
      assert.ok(first.mean > MIN_MEAN, `the result is drawn: ${JSON.stringify(first)}`);

      // Switching items: from the next frame the stage shows the new item's own picture (kept since its
      // analysis), or names it with no picture until its own is drawn; never the previous picture.
      const at = await s.evaluate(async () => {
        window.velumo.select(1);
        await new Promise((r) => requestAnimationFrame(() => r()));
        const wrap = document.getElementById('canvasWrap');
        const S = window.velumo.S;
        const c = wrap.querySelector('canvas');
        return { canvas: !!c, own: !!c && S.view.item === S.items[1] && c === S.view.canvas, text: wrap.textContent };
      });
      if (at.canvas) assert.ok(at.own, 'the picture shown is the new item\'s');
      else {
        assert.match(at.text, /scroll_2\.jpg/);
        assert.match(at.text, /Загрузка…/);
      }
      const second = await s.drawn(1);
      assert.ok(second.mean > MIN_MEAN, JSON.stringify(second));

      await s.click('#mPage');
      const page = await s.drawn(1, 'page');
      const it = await s.evaluate(() => ({ W: window.velumo.S.items[1].W, H: window.velumo.S.items[1].H, angle: window.velumo.S.items[1].angle }));
      const full = await s.evaluate(() => [window.velumo.S.view.w, window.velumo.S.view.h]);
      assert.deepEqual(full, [it.W, it.H], 'the whole turned photo');
      // Drawn at the size it is shown ("fit"), in the photo's proportions.
      assert.ok(page.w < it.W && Math.abs(page.w / page.h - it.W / it.H) < 0.01, JSON.stringify(page));
      assert.ok(page.mean > MIN_MEAN, JSON.stringify(page));
      await s.waitFor(() => document.querySelector('#canvasWrap .frame.cur'));
      // At 100 % the full picture takes its place, frames kept.
      await s.click('#z100');
      const sharp = await s.waitFor(() => {
        const c = document.querySelector('#canvasWrap canvas');
        return c && c.width === window.velumo.S.view.w && c === window.velumo.S.view.canvas && [c.width, c.height];
      });
      assert.deepEqual(sharp, [it.W, it.H]);
      assert.ok(await s.evaluate(() => !!document.querySelector('#canvasWrap .frame.cur')));
      await s.click('#zFit');

      // A skew key analyses again and the picture is drawn anew.
      await s.key(']');
      const want = Math.round((it.angle + 0.1) * 10) / 10;
      await s.waitFor((want) => window.velumo.S.items[1].angle === want && window.velumo.S.items[1].ready, want);
      await s.waitFor((seq) => window.velumo.S.drawn.seq > seq && window.velumo.S.drawn.mode === 'page', page.seq);

      await s.click('#mResult');
      await s.key('s', { ctrl: true });
      await s.waitFor(() => !document.getElementById('askDlg').hidden);
      await s.click('#askOrig');
      await s.click('#askOk');
      await s.waitFor(() => window.velumo.S.items[1].saved);
      assert.deepEqual(files(join(src, 'crop')), ['scroll_2_crop.jpg']);
      const saved = readFileSync(join(src, 'crop', 'scroll_2_crop.jpg'));
      assert.deepEqual([...saved.subarray(0, 3)], [0xff, 0xd8, 0xff]);
      await s.shot('flow');

      // A picture that cannot be made says so under the item's name, instead of leaving the last one up.
      await s.evaluate(() => {
        window.velumo.engine.finalOf = () => Promise.reject(new Error('no memory for the picture'));
        window.velumo.select(0);
      });
      const msg = await s.waitFor(() => {
        const m = document.querySelector('#canvasWrap .msg');
        return m && !/Загрузка/.test(m.textContent) && m.textContent;
      });
      assert.equal(msg, 'scroll_1.jpgНе удалось показать изображение');
      assert.equal(await s.evaluate(() => !!document.querySelector('#canvasWrap canvas')), false);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.stop();
    }
  });

  test(`${engine}: a 12-megapixel photo alone in automatic mode is drawn, as result and whole page, and turned at once by a key`, { skip }, async () => {
    const s = await start();
    try {
      await s.evaluate(() => {
        window.velumo.S.auto = true;
        window.velumo.panel.setMode('result');
      });
      await opened(s, [big]);
      const r = await s.drawn(0);
      assert.ok(r.mean > MIN_MEAN, `result: ${JSON.stringify(r)}`);
      await s.key(' ');
      const p = await s.drawn(0, 'page');
      assert.ok(p.mean > MIN_MEAN, `page: ${JSON.stringify(p)}`);
      await s.click('#zFit');
      await s.key(' ');
      const again = await s.drawn(0);
      assert.ok(again.mean > MIN_MEAN && again.seq > p.seq, `result again: ${JSON.stringify(again)}`);
      // The list thumbnail holds the picture too, not a blank canvas.
      const thumb = await s.evaluate(() => {
        const c = window.velumo.S.items[0].thumb;
        if (!c || !c.width || !c.height) return null;
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let sum = 0;
        for (let i = 0; i < d.length; i += 4) sum += d[i] + d[i + 1] + d[i + 2];
        return { w: c.width, h: c.height, mean: sum / (d.length / 4) / 3 };
      });
      assert.ok(thumb && thumb.mean > MIN_MEAN, 'a list thumbnail: ' + JSON.stringify(thumb));
      // The thumbnail a correction draws again is made by the engine at its own height.
      const made = await s.evaluate(async () => {
        const c = await window.velumo.engine.thumbOf(window.velumo.S.items[0], 64);
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let sum = 0;
        for (let i = 0; i < d.length; i += 4) sum += d[i] + d[i + 1] + d[i + 2];
        return { w: c.width, h: c.height, mean: sum / (d.length / 4) / 3 };
      });
      assert.ok(made.h === 64 && made.w > 0 && made.mean > MIN_MEAN, 'a redrawn thumbnail: ' + JSON.stringify(made));

      // A skew key: before the analysis of the photo is back, the picture shown is the last one turned.
      const key = (k) => s.evaluate((k) => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true })), k);
      // The next picture drawn after the one numbered `after` (its preview comes frames before the analysis).
      const nextShown = (after) =>
        s.evaluate(
          (after) =>
            new Promise((r) => {
              const poll = () => (window.velumo.S.drawn.seq > after ? r(window.velumo.S.drawn) : requestAnimationFrame(poll));
              poll();
            }),
          after,
        );
      const a0 = await s.evaluate(() => window.velumo.S.items[0].angle);
      await key(']');
      const turned = await nextShown(again.seq);
      assert.ok(turned.seq > again.seq && turned.preview && turned.mean > MIN_MEAN, JSON.stringify(turned));
      // A second key while the first one's analysis runs: that analysis must not bring its angle back.
      await key(']');
      await s.evaluate(() => window.velumo.idle());
      const want = Math.round((a0 + 0.2) * 10) / 10;
      assert.equal(await s.evaluate(() => window.velumo.S.items[0].angle), want);
      const skewed = await s.drawn(0);
      assert.ok(skewed.mean > MIN_MEAN, JSON.stringify(skewed));
      // A quarter turn: the shown picture on its side at once.
      await key('r');
      const side = await nextShown(skewed.seq);
      assert.ok(side.preview && side.w === skewed.h && side.h === skewed.w, JSON.stringify([skewed, side]));
      await s.evaluate(() => window.velumo.idle());
      assert.deepEqual(await s.evaluate(() => [window.velumo.S.items[0].q, window.velumo.S.items[0].angle]), [1, want]);
      assert.ok((await s.drawn(0)).mean > MIN_MEAN);
    } finally {
      await s.stop();
    }
  });

  test(`${engine}: six mezuza photos opened together in automatic mode are each drawn, none black`, { skip }, async () => {
    const s = await start();
    try {
      await s.evaluate(() => {
        window.velumo.S.auto = true;
        window.velumo.panel.setMode('result');
      });
      await opened(s, mezBatch);
      const n = await s.evaluate(() => window.velumo.S.items.length);
      assert.ok(n >= mezBatch.length, `every photo is in the list: ${n}`);
      for (let i = 0; i < n; i++) {
        await s.evaluate((i) => window.velumo.select(i), i);
        const d = await s.drawn(i);
        assert.ok(d.mean > MIN_MEAN, `item ${i}: ${JSON.stringify(d)}`);
      }
    } finally {
      await s.stop();
    }
  });

  test(`${engine}: the scanner watch takes a new scan and saves it into the chosen folder`, { skip }, async () => {
    const s = await start();
    const scan = join(s.dir, 'scanner');
    mkdirSync(scan);
    try {
      s.setDialogs({ goScanPick: [scan] });
      await s.click('#bScan');
      await s.waitFor(() => !document.getElementById('scanDlg').hidden);
      await s.click('#scanPick');
      await s.waitFor((d) => document.getElementById('scanDir').textContent === d, scan);
      await s.click('#scanSrc');
      await s.click('#scanOk');
      await s.waitFor(() => window.velumo.S.scan);
      writeFileSync(join(scan, 'a.jpg'), readFileSync(mez));
      await s.waitFor(() => {
        const it = window.velumo.S.items[0];
        return it && it.ready && (it.scanPaths || it.scanWait);
      });
      const it = await s.evaluate(() => ({ num: window.velumo.S.items[0].scanNum, paths: window.velumo.S.items[0].scanPaths }));
      assert.deepEqual(it, { num: 1, paths: [join(scan, 'crop', '001.jpg')] });
      assert.deepEqual(files(join(scan, 'crop')), ['001.jpg']);
      const d = await s.drawn(0);
      assert.ok(d.mean > MIN_MEAN, JSON.stringify(d));
      await s.click('#bScan');
      await s.waitFor(() => !window.velumo.S.scan);
    } finally {
      await s.stop();
    }
  });

  test(`${engine}: Russian, Hebrew and English, the Hebrew page mirrored`, { skip }, async () => {
    const s = await start();
    try {
      await s.evaluate(() => window.i18n.set('ru'));
      await opened(s, [photos[1]]);
      // The panel, the list and the footer, read once the views are drawn in the language asked for.
      const shown = (count) =>
        s.waitFor((count) => {
          const text = (sel) => document.querySelector(sel).textContent;
          return text('#count') === count && { row: text('#list li .st'), hint: text('#typeHint'), col: text('#colV'), frame: text('#frameV'), status: text('#status') };
        }, count);
      const ru = await shown('Файлов: 1');
      assert.equal(await s.text('#bOpen'), 'Открыть файлы');
      assert.match(ru.row, /^(⚠ )?[+-]?\d+\.\d° · кол\. 1\/1 · \d+ строк[аи]?$/);
      assert.match(ru.hint, /^определено: свиток · Свиток: /);
      assert.deepEqual([ru.col, ru.frame, ru.status], ['1 из 1 (справа)', 'авто', 'Готово']);
      await s.click('#bLang');
      assert.equal(await s.text('#bOpen'), 'פתח קבצים');
      assert.equal(await s.evaluate(() => document.documentElement.dir), 'rtl');
      const he = await shown('קבצים: 1');
      assert.match(he.row, /^(⚠ )?\u2066[+-]?\d+\.\d°\u2069 · עמ׳ 1\/1 · (\d+ שורות|שורה אחת)$/);
      assert.match(he.hint, /^זוהה: תורה · תורה: /);
      assert.deepEqual([he.col, he.frame, he.status], ['1 מתוך 1 (מימין)', 'אוטומטית', 'מוכן']);
      const x = await s.evaluate(() => [document.getElementById('panel').getBoundingClientRect().x, document.getElementById('side').getBoundingClientRect().x]);
      assert.ok(x[0] < x[1], 'in Hebrew the panel stands left of the list');
      await s.click('#bLang');
      assert.equal(await s.text('#bOpen'), 'Open files');
      const en = await shown('Files: 1');
      assert.match(en.row, /^(⚠ )?[+-]?\d+\.\d° · col\. 1\/1 · \d+ lines?$/);
      assert.match(en.hint, /^detected: Torah · Torah: /);
      assert.deepEqual([en.col, en.frame, en.status], ['1 of 1 (from the right)', 'auto', 'Done']);
      await s.evaluate(() => window.velumo.select(0));
      await s.click('#bLang');
      assert.equal(await s.text('#bOpen'), 'Открыть файлы');
      assert.equal(await s.evaluate(() => document.documentElement.dir), 'ltr');
    } finally {
      await s.stop();
    }
  });

  test(`${engine}: a page started in English shows no Russian text while a photo is processed, nor after`, { skip }, async () => {
    const s = await start({ lang: 'en-US' });
    try {
      s.setDialogs({ goOpenFiles: [[photos[0]]] });
      // Sampled in the page at short intervals from the click on until the photo is analysed.
      const during = await s.evaluate(async () => {
        const texts = () =>
          [document.title, document.body.textContent, ...Array.from(document.querySelectorAll('[title],[aria-label]'), (e) => (e.getAttribute('title') || '') + ' ' + (e.getAttribute('aria-label') || ''))].join('\n');
        const russian = [];
        const seen = new Set();
        const until = Date.now() + 120000;
        document.getElementById('bOpen').click();
        for (;;) {
          const t = texts();
          const m = t.match(/.{0,20}[\u0400-\u04FF]+.{0,20}/);
          if (m) russian.push(m[0]);
          for (const e of document.querySelectorAll('#list li .st, #progress, #canvasWrap .msg')) seen.add(e.textContent);
          const its = window.velumo.S.items;
          if ((its.length && its.every((it) => it.ready)) || Date.now() > until) break;
          await new Promise((r) => setTimeout(r, 10));
        }
        return { russian, seen: [...seen] };
      });
      assert.deepEqual(during.russian, []);
      assert.ok(during.seen.some((t) => /^processing/i.test(t)), 'the photo was seen in processing: ' + during.seen.join(' | '));
      await s.waitRows(1);
      const after = await s.evaluate(() => document.body.textContent + document.title);
      assert.doesNotMatch(after, /[\u0400-\u04FF]/);
      assert.match((await s.rows())[0], /^(⚠ )?[+-]?\d+\.\d° · (col\. \d+\/\d+|\d+ columns)/);
    } finally {
      await s.stop();
    }
  });
}

test('webkit: a dropped folder and TIFF open through the host and save next to the photos', { skip: ENGINES.webkit() }, async () => {
  const s = await Session.start({ engine: 'webkit' });
  const src = join(s.dir, 'drop');
  mkdirSync(join(src, 'sub'), { recursive: true });
  copyFileSync(photos[0], join(src, 'sub', 'a.jpg'));
  // A TIFF opened by its path: the host serves it converted to PNG.
  const tif = join(src, 'b.tif');
  try {
    writeFileSync(tif, tiffOfPng(readFileSync(png)));
    // As in the desktop window: the host hands over the paths, the drop event carries files by name only.
    await s.evaluate(
      (paths) => {
        window.__velumoDropped = paths;
        const dt = new DataTransfer();
        for (const p of paths) dt.items.add(new File([], p.split('/').pop()));
        document.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      },
      [join(src, 'sub'), tif],
    );
    await s.waitRows(2);
    const its = await s.evaluate(() => window.velumo.S.items.map((it) => ({ name: it.name, dir: it.dir, error: !!it.error })));
    assert.deepEqual(its, [
      { name: 'a.jpg', dir: join(src, 'sub'), error: false },
      { name: 'b.tif', dir: src, error: false },
    ]);
    await s.evaluate(() => window.velumo.select(1));
    const d = await s.drawn(1);
    assert.ok(d.mean > MIN_MEAN, JSON.stringify(d));
    await s.evaluate(() => window.i18n.set('ru'));
    assert.match(await s.text('#outDir'), /рядом с фотографиями/);
    await s.key('s', { ctrl: true });
    await s.waitFor(() => !document.getElementById('askDlg').hidden);
    await s.click('#askOrig');
    await s.click('#askOk');
    await s.waitFor(() => window.velumo.S.items[1].saved);
    assert.deepEqual(files(join(src, 'crop')), ['b_crop.jpg']);
  } finally {
    await s.stop();
  }
});
