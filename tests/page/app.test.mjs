// The page against the host's test front end: intake, status lines, viewer, frame editing, corrections, the
// worker's kept photos, languages, clearing mid-batch and a photo that cannot be decoded.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, copyFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, fixtures, tmp } from './harness.mjs';

let photos; // rendered scroll photos
let dir;

before(() => {
  dir = tmp('photos');
  photos = fixtures(dir, [
    { name: 'scroll_1.jpg', args: ['--seed', '1', '--columns', '2', '--angle', '1.5'] },
    { name: 'scroll_2.jpg', args: ['--seed', '2', '--columns', '1', '--angle', '-2'] },
    { name: 'scroll_3.jpg', args: ['--seed', '3', '--columns', '2'] },
    { name: 'scroll_4.jpg', args: ['--seed', '4', '--columns', '1', '--angle', '0.8'] },
  ]);
});

const openAnswer = (paths) => ({ goOpenFiles: [paths] });

async function opened(s, paths) {
  s.setDialogs(openAnswer(paths));
  await s.page.click('#bOpen');
  await s.waitRows(paths.length);
}

test('photos open, reach their status lines and show as result and whole page', async () => {
  const s = await Session.start();
  try {
    await opened(s, photos.slice(0, 2));
    const rows = await s.rows();
    assert.equal(rows.length, 2);
    for (const r of rows) assert.match(r, /^(⚠ )?[+-]?\d+\.\d° · (кол\. \d+\/\d+|\d+ колон(ка|ки|ок))/, r);
    assert.equal(await s.page.textContent('#count'), 'Файлов: 2');
    assert.equal(await s.page.isVisible('#empty'), false);
    // The first item is current and shown as its result.
    await s.page.waitForSelector('#canvasWrap canvas');
    const res = await s.page.evaluate(() => window.velumo.S.view && [window.velumo.S.view.w, window.velumo.S.view.h]);
    const it = await s.page.evaluate(() => {
      const it = window.velumo.S.items[0];
      return { W: it.W, H: it.H, angle: it.angle };
    });
    assert.ok(res[0] < it.W && res[1] < it.H, 'the result is a crop of the turned photo');
    assert.ok(Math.abs(it.angle - 1.5) <= 0.3 || Math.abs(it.angle + 1.5) <= 0.3, 'skew found: ' + it.angle);
    await s.page.click('#mPage');
    await s.page.waitForSelector('#canvasWrap .frame.cur');
    const page = await s.page.evaluate(() => [window.velumo.S.view.w, window.velumo.S.view.h]);
    assert.deepEqual(page, [it.W, it.H], 'page mode shows the whole turned photo');
    assert.equal(await s.page.$$eval('#canvasWrap .frame.other', (e) => e.length), 1, 'the other column has its frame');
    await s.shot('light-page');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.stop();
  }
});

test('a second batch keeps the rows already drawn, in order; a removal takes its row out', async () => {
  const s = await Session.start();
  try {
    await opened(s, photos.slice(0, 1));
    await s.page.evaluate(() => (window.__row = document.querySelector('#list li')));
    s.setDialogs(openAnswer(photos.slice(1, 3)));
    await s.page.click('#bOpen');
    await s.waitRows(3);
    const names = () => s.page.$$eval('#list li .nm', (e) => e.map((x) => x.textContent));
    assert.deepEqual(await names(), ['scroll_1.jpg', 'scroll_2.jpg', 'scroll_3.jpg']);
    assert.ok(await s.page.evaluate(() => document.querySelector('#list li') === window.__row), 'the first row is the one drawn before');
    await s.page.evaluate(() => window.velumo.select(1));
    await s.page.keyboard.press('Delete');
    await s.page.waitForFunction(() => document.querySelectorAll('#list li').length === 2);
    assert.deepEqual(await names(), ['scroll_1.jpg', 'scroll_3.jpg']);
    assert.equal(await s.page.textContent('#count'), 'Файлов: 2');
  } finally {
    await s.stop();
  }
});

test('dragging a frame edge makes it manual; the reset restores the automatic box', async () => {
  const s = await Session.start();
  try {
    await opened(s, [photos[1]]);
    await s.page.click('#mPage');
    const h = await s.page.waitForSelector('.frame.cur .h.l');
    assert.equal(await s.page.textContent('#frameV'), 'авто');
    const auto = await s.page.evaluate(() => ({ ...window.velumo.S.items[0].box }));
    const bb = await h.boundingBox();
    const z = await s.page.evaluate(() => window.velumo.S.view.z);
    await s.page.mouse.move(bb.x + bb.width / 2, bb.y + bb.height / 2);
    await s.page.mouse.down();
    await s.page.mouse.move(bb.x + bb.width / 2 + 40, bb.y + bb.height / 2, { steps: 4 });
    await s.page.mouse.up();
    const box = await s.page.evaluate(() => ({ ...window.velumo.S.items[0].box }));
    assert.ok(Math.abs(box.x0 - (auto.x0 + 40 / z)) < 1.5 / z + 0.01, `x0 ${auto.x0} → ${box.x0}`);
    assert.equal(box.x1, auto.x1);
    // The panel is drawn at the next frame.
    await s.page.waitForFunction(() => document.getElementById('frameV').textContent === 'вручную');
    assert.equal(await s.page.isEnabled('#frameReset'), true);
    // Far past the right edge: stops 20 frame pixels before it.
    const bb2 = await (await s.page.$('.frame.cur .h.l')).boundingBox();
    await s.page.mouse.move(bb2.x + 7, bb2.y + bb2.height / 2);
    await s.page.mouse.down();
    await s.page.mouse.move(bb2.x + 5000, bb2.y + bb2.height / 2, { steps: 3 });
    await s.page.mouse.up();
    const b3 = await s.page.evaluate(() => ({ ...window.velumo.S.items[0].box }));
    assert.ok(Math.abs(b3.x1 - 20 - b3.x0) < 1e-9, 'left edge stops 20 px before the right one');
    await s.page.click('#frameReset');
    await s.page.waitForFunction(() => document.getElementById('frameV').textContent === 'авто');
    const back = await s.page.evaluate(() => ({ ...window.velumo.S.items[0].box, m: window.velumo.S.items[0].cols[0].manual }));
    assert.deepEqual({ x0: back.x0, y0: back.y0, x1: back.x1, y1: back.y1 }, auto);
    assert.equal(back.m, false);
    assert.equal(await s.page.isEnabled('#frameReset'), false);
  } finally {
    await s.stop();
  }
});

test('skew keys and quarter turns analyse again', async () => {
  const s = await Session.start();
  try {
    await opened(s, [photos[3]]);
    const a0 = await s.page.evaluate(() => window.velumo.S.items[0].angle);
    await s.page.keyboard.press(']');
    await s.page.keyboard.press(']');
    // The Russian layout's [ key gives х.
    await s.page.dispatchEvent('body', 'keydown', { key: 'х', bubbles: true });
    await s.page.waitForFunction((want) => window.velumo.S.items[0].angle === want, Math.round((a0 + 0.1) * 10) / 10);
    await s.page.evaluate(() => window.velumo.S.queue);
    const t = await s.page.textContent('#angleV');
    assert.match(t, /^[+-]?\d+\.\d°$/);
    await s.page.keyboard.press('r');
    await s.page.waitForFunction(() => window.velumo.S.items[0].q === 1);
    await s.page.evaluate(() => window.velumo.S.queue);
    await s.page.waitForFunction(() => /↻90°$/.test(document.getElementById('angleV').textContent));
    const it = await s.page.evaluate(() => ({ W: window.velumo.S.items[0].W, H: window.velumo.S.items[0].H, W0: window.velumo.S.items[0].W0, H0: window.velumo.S.items[0].H0 }));
    assert.ok(it.W < it.H === it.W0 > it.H0, 'the frame turned with the quarter turn');
    await s.page.keyboard.press('Shift+R');
    await s.page.waitForFunction(() => window.velumo.S.items[0].q === 0);
    await s.page.evaluate(() => window.velumo.idle());
    const st = (await s.rows())[0];
    assert.doesNotMatch(st, /↻/);
  } finally {
    await s.stop();
  }
});

test('each photo is decoded once: switching, a skew key and a quarter turn reuse it until its pixels are given back', async () => {
  const s = await Session.start();
  const steps = async () => (await s.evaluate(() => window.velumo.engine.timings())).map((t) => t.step);
  const redrawn = async (act) => {
    const seq = await s.evaluate(() => window.velumo.S.drawn.seq);
    await act();
    await s.evaluate(() => window.velumo.S.queue);
    await s.waitFor((seq) => window.velumo.S.drawn.seq > seq && window.velumo.S.drawn.item === window.velumo.S.items[window.velumo.S.cur].seq, seq);
  };
  try {
    await s.evaluate(() => window.velumo.panel.setMode('result'));
    await opened(s, [photos[0], photos[1]]);
    await s.drawn(0);
    await steps();
    await redrawn(() => s.evaluate(() => window.velumo.select(1)));
    await redrawn(() => s.key(']'));
    await redrawn(() => s.key('r'));
    const reused = await steps();
    assert.ok(reused.filter((n) => n === 'analyse').length >= 2, reused.join(' '));
    assert.deepEqual(reused.filter((n) => ['fetch', 'decode', 'pixels'].includes(n)), [], reused.join(' '));

    await s.evaluate(() => window.velumo.engine.dropCache());
    await redrawn(() => s.evaluate(() => window.velumo.select(0)));
    const again = await steps();
    assert.deepEqual(again.filter((n) => n === 'decode'), ['decode'], again.join(' '));
    assert.deepEqual(s.errors, []);
  } finally {
    await s.stop();
  }
});

test('an analysed item is shown again from the picture kept for it, until something it shows changes', async () => {
  const s = await Session.start();
  const made = async () => (await s.evaluate(() => window.velumo.engine.timings())).map((t) => t.step).filter((n) => ['colImage', 'colImageOfPhoto', 'scaled', 'getRot'].includes(n));
  const show = async (i) => {
    await s.evaluate((i) => window.velumo.select(i), i);
    return s.drawn(i);
  };
  try {
    await s.evaluate(() => window.velumo.panel.setMode('result'));
    await opened(s, [photos[0], photos[1]]);
    await s.drawn(0);
    await show(1);
    await made();
    await show(0);
    await show(1);
    assert.deepEqual(await made(), [], 'both pictures were kept');
    // A new margin changes the picture: it is made again.
    await s.evaluate(() => {
      const m = document.getElementById('margin');
      m.value = '9';
      m.dispatchEvent(new Event('input'));
    });
    await s.evaluate(() => window.velumo.idle());
    await show(0);
    assert.ok((await made()).length > 0);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.stop();
  }
});

test('the first screen: no type is claimed as detected and the disabled Save button is not in the accent colour', async () => {
  const s = await Session.start();
  try {
    const first = await s.page.evaluate(() => {
      const save = getComputedStyle(document.getElementById('bSave'));
      const open = getComputedStyle(document.getElementById('bOpen'));
      return { hint: document.getElementById('typeHint').textContent, disabled: document.getElementById('bSave').disabled, bg: [save.backgroundColor, open.backgroundColor] };
    });
    assert.equal(first.disabled, true);
    assert.doesNotMatch(first.hint, /определено/);
    assert.equal(first.bg[0], first.bg[1], 'drawn as any other button');
    await opened(s, [photos[1]]);
    await s.page.waitForFunction(() => /^определено: свиток · /.test(document.getElementById('typeHint').textContent));
    assert.notEqual(await s.page.$eval('#bSave', (b) => getComputedStyle(b).backgroundColor), first.bg[1], 'enabled, the accent is back');
  } finally {
    await s.stop();
  }
});

test('Auto after a manual skew keeps the skew of the first photo', async () => {
  const s = await Session.start();
  try {
    await s.page.evaluate(() => (window.velumo.S.auto = false));
    await opened(s, [photos[3]]);
    await s.page.click('#tScroll');
    const before = await s.page.evaluate(() => window.velumo.S.items[0].angle);
    await s.page.keyboard.press(']');
    await s.page.waitForFunction((a) => window.velumo.S.items[0].angle !== a && window.velumo.S.items[0].ready, before);
    const manual = await s.page.evaluate(() => window.velumo.S.items[0].angle);
    await s.page.click('#tAuto');
    await s.page.evaluate(() => window.velumo.idle());
    const after = await s.page.evaluate(() => [window.velumo.S.auto, window.velumo.S.docType, window.velumo.S.items[0].angle]);
    assert.deepEqual(after, [true, 'scroll', manual]);
  } finally {
    await s.stop();
  }
});

test('Hebrew: "right" stands right of "left", and the label of the rightmost frame stays inside the picture', async () => {
  const s = await Session.start({ lang: 'he-IL' });
  try {
    await opened(s, [photos[0]]);
    assert.equal(await s.page.getAttribute('html', 'dir'), 'rtl');
    const [l, r] = await s.page.$$eval('#colL, #colR', (b) => b.map((e) => e.getBoundingClientRect().x));
    assert.ok(r > l, 'right ▶ is right of ◀ left');
    await s.page.click('#mPage');
    await s.page.waitForSelector('#canvasWrap .frame.other .tag');
    // The current frame narrowed against the picture's right edge, as a column at the edge of a photo is.
    await s.page.evaluate(async () => {
      const it = window.velumo.S.items[0];
      Object.assign(it.box, { x0: it.W - 40, x1: it.W });
      await window.velumo.show();
    });
    const out = await s.page.evaluate(() => {
      const pic = document.querySelector('#canvasWrap .pic').getBoundingClientRect();
      return Array.from(document.querySelectorAll('#canvasWrap .frame .tag'))
        .filter((t) => !t.hidden)
        .map((t) => t.getBoundingClientRect())
        .filter((t) => t.right > pic.right + 0.5 || t.left < pic.left - 2.5).length;
    });
    assert.equal(out, 0, 'every frame label lies within the picture');
    await s.shot('hebrew-frames');
  } finally {
    await s.stop();
  }
});

test('preferences and language are kept by the host: a second window on another port starts with them', async () => {
  const config = tmp('config');
  const first = await Session.start({ config });
  try {
    await first.page.evaluate(() => window.velumo.prefsReady);
    await first.page.$eval('#margin', (e) => {
      e.value = '7';
      e.dispatchEvent(new Event('input'));
    });
    await first.page.click('#bLang');
    const file = join(config, 'Velumo', 'prefs.json');
    const stored = () => {
      try {
        return JSON.parse(readFileSync(file, 'utf8'));
      } catch {
        return {};
      }
    };
    for (let i = 0; i < 100 && !(stored().velumoLang === 'he' && stored().velumo2?.margin === 7); i++) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual([stored().velumoLang, stored().velumo2?.margin], ['he', 7]);
  } finally {
    await first.stop();
  }
  const second = await Session.start({ config });
  try {
    await second.page.evaluate(() => window.velumo.prefsReady);
    await second.page.waitForFunction(() => document.getElementById('marginV').textContent === '7 px');
    assert.equal(await second.page.getAttribute('html', 'dir'), 'rtl');
  } finally {
    await second.stop();
  }
});

test('after a crash of the page the window reloads it: the list and its corrections come back, with a word on why', async () => {
  const s = await Session.start();
  try {
    await s.page.evaluate(() => (window.velumo.S.auto = false));
    await opened(s, [photos[0], photos[1]]);
    // Item 0: a column left out; item 1: a skew by hand and a half turn.
    await s.page.keyboard.press('x');
    await s.page.evaluate(() => window.velumo.idle());
    await s.page.keyboard.press('ArrowDown');
    await s.page.keyboard.press(']');
    await s.page.keyboard.press(']');
    await s.page.evaluate(() => window.velumo.idle());
    await s.page.click('#rot180');
    await s.page.evaluate(() => window.velumo.idle());
    const fixes = () =>
      s.page.evaluate(() => window.velumo.S.items.map((it) => ({ name: it.name, q: it.q, angle: it.angle, col: it.col, skip: it.cols.map((c) => c.exclude) })));
    const before = await fixes();
    assert.ok(before[0].skip.includes(true), 'a column is left out');
    assert.equal(before[1].q, 2);
    // What the host does after the crash: the page is loaded again with the crash mark at its start.
    await s.context.addInitScript({ content: "window.__VELUMO_RELOADED = 'crash';" });
    await s.page.reload();
    await s.page.waitForFunction(() => document.documentElement.dataset.engine);
    await s.waitRows(2);
    assert.deepEqual(await fixes(), before);
    assert.equal(await s.page.evaluate(() => window.velumo.S.cur), 1);
    assert.match(await s.page.textContent('#status'), /^Окно перезапущено после сбоя; список и правки восстановлены: 2 файла$/);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.stop();
  }
});

test('three languages and the Hebrew mirror', async () => {
  const s = await Session.start({ lang: 'ru-RU' });
  try {
    await opened(s, [photos[0]]);
    const text = (sel) => s.page.textContent(sel);
    assert.equal(await text('#bOpen'), 'Открыть файлы');
    assert.equal(await text('#bLang'), 'עב');
    await s.page.click('#bLang');
    assert.equal(await text('#bOpen'), 'פתח קבצים');
    assert.equal(await text('#bLang'), 'EN');
    assert.equal(await s.page.getAttribute('html', 'dir'), 'rtl');
    const side = await s.page.$eval('#side', (e) => e.getBoundingClientRect().x);
    const panel = await s.page.$eval('#panel', (e) => e.getBoundingClientRect().x);
    assert.ok(panel < side, 'in Hebrew the panel stands left of the list');
    assert.equal(await s.page.$eval('#stage', (e) => getComputedStyle(e).direction), 'ltr', 'the picture stays left to right');
    await s.page.waitForFunction(() => /^קבצים: 1$/.test(document.getElementById('count').textContent));
    // The status line shows its message anew in the language switched to.
    assert.equal(await text('#status'), 'מוכן');
    await s.shot('hebrew');
    await s.page.click('#bLang');
    assert.equal(await text('#bOpen'), 'Open files');
    assert.equal(await text('#bLang'), 'RU');
    assert.equal(await s.page.getAttribute('#bNextWarn', 'title'), 'Next file with a warning (N)');
    // The views are drawn in the new language at the next frame.
    await s.page.waitForFunction(() => /^(⚠ )?[+-]?\d+\.\d° · (col\. \d+\/\d+|\d+ columns)/.test(document.querySelector('#list li .st').textContent));
    await s.page.reload();
    await s.page.waitForFunction(() => document.documentElement.dataset.engine);
    assert.equal(await text('#bOpen'), 'Open files', 'the choice survives a restart');
    await s.page.click('#bLang');
    assert.equal(await text('#bOpen'), 'Открыть файлы');
    assert.equal(await s.page.getAttribute('html', 'dir'), 'ltr');
  } finally {
    await s.stop();
  }
});

test('clearing the list mid-batch stops the batch', async () => {
  const s = await Session.start();
  try {
    // Eight photos: copies under other names, so that no entry is dropped as already opened.
    const copies = [...photos, ...photos].map((p, i) => {
      const q = join(dir, 'copy_' + i + '.jpg');
      copyFileSync(p, q);
      return q;
    });
    s.setDialogs(openAnswer(copies));
    await s.page.click('#bOpen');
    await s.page.waitForFunction(() => window.velumo.S.items.some((it) => it.ready));
    await s.page.click('#bClear');
    assert.equal(await s.page.textContent('#status'), 'Список очищен');
    assert.equal(await s.page.textContent('#progress'), '');
    await s.page.evaluate(() => window.velumo.S.queue);
    await s.page.waitForTimeout(500);
    assert.equal(await s.page.$$eval('#list li', (e) => e.length), 0);
    assert.equal(await s.page.textContent('#progress'), '');
    assert.equal(await s.page.textContent('#count'), 'Нет файлов');
    assert.equal(await s.page.isVisible('#empty'), true);
  } finally {
    await s.stop();
  }
});

test('a photo that cannot be decoded shows "could not open"', async () => {
  const s = await Session.start();
  try {
    const bad = join(dir, 'broken.jpg');
    writeFileSync(bad, 'this is not a picture');
    await opened(s, [bad]);
    assert.deepEqual(await s.rows(), ['не удалось открыть']);
    assert.equal(await s.page.getAttribute('#list li .st', 'class'), 'st warn');
    await s.page.waitForSelector('#canvasWrap .msg');
    assert.equal(await s.page.textContent('#canvasWrap .msg'), 'Не удалось открыть файл');
    assert.equal(await s.page.isDisabled('#bSave'), true);
    // Delete removes the only item without asking; the view empties.
    await s.page.keyboard.press('Delete');
    // The views are redrawn at the next frame.
    await s.page.waitForFunction(() => !document.querySelector('#list li'));
    assert.equal(await s.page.$$eval('#canvasWrap > *', (e) => e.length), 0);
    assert.equal(await s.page.textContent('#fName'), '—');
  } finally {
    await s.stop();
  }
});

test('dark scheme', async () => {
  const s = await Session.start({ colorScheme: 'dark' });
  try {
    await opened(s, [photos[2]]);
    await s.page.waitForSelector('#canvasWrap canvas');
    const bg = await s.page.$eval('body', (e) => getComputedStyle(e).backgroundColor);
    assert.equal(bg, 'rgb(22, 25, 31)');
    await s.shot('dark-result');
  } finally {
    await s.stop();
  }
});

test('Ctrl+wheel zooms about the pointer; two quick selections end on the later item', async () => {
  const s = await Session.start();
  try {
    await opened(s, photos.slice(0, 3));
    await s.page.click('#mPage');
    await s.page.waitForSelector('.frame.cur');
    await s.page.click('#z100');
    const stage = await s.page.$eval('#stage', (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.x, y: r.y };
    });
    // The picture point under the pointer, in picture pixels, before and after a step up.
    const under = (px, py) =>
      s.page.evaluate(([px, py]) => {
        const r = window.velumo.S.view.canvas.getBoundingClientRect();
        return [(px - r.x) / window.velumo.S.view.z, (py - r.y) / window.velumo.S.view.z];
      }, [px, py]);
    const px = stage.x + 300;
    const py = stage.y + 200;
    const before = await under(px, py);
    await s.page.mouse.move(px, py);
    await s.page.keyboard.down('Control');
    await s.page.mouse.wheel(0, -100);
    await s.page.keyboard.up('Control');
    await s.page.waitForFunction(() => window.velumo.S.view.z === 1.25);
    const after = await under(px, py);
    assert.ok(Math.abs(after[0] - before[0]) < 1.5 && Math.abs(after[1] - before[1]) < 1.5, `${before} → ${after}`);
    assert.equal(await s.page.textContent('#zVal'), '125%');
    // Quick selections: only the later one is shown.
    await s.page.evaluate(() => {
      window.velumo.select(1);
      window.velumo.select(2);
    });
    await s.page.waitForFunction(() => {
      const v = window.velumo.S.view;
      const it = window.velumo.S.items[2];
      return v && v.w === it.W && v.h === it.H && window.velumo.S.cache.it === it;
    });
    await s.page.waitForTimeout(300);
    const shown = await s.page.evaluate(() => [window.velumo.S.view.w, window.velumo.S.view.h, window.velumo.S.cur]);
    const want = await s.page.evaluate(() => [window.velumo.S.items[2].W, window.velumo.S.items[2].H, 2]);
    assert.deepEqual(shown, want);
  } finally {
    await s.stop();
  }
});

test('dropped image files are analysed by the page itself; a dropped text file adds nothing', async () => {
  const s = await Session.start();
  try {
    const b64 = readFileSync(photos[1]).toString('base64');
    await s.page.evaluate((b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File(['just text'], 'notes.txt', { type: 'text/plain' }));
      dt.items.add(new File([bytes], 'dropped.jpg', { type: 'image/jpeg' }));
      document.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
      if (!document.getElementById('stage').classList.contains('drag')) throw new Error('no drag outline');
      document.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, b64);
    await s.waitRows(1);
    assert.equal(await s.page.$eval('#stage', (e) => e.classList.contains('drag')), false);
    const names = await s.page.$$eval('#list .nm', (e) => e.map((x) => x.textContent));
    assert.deepEqual(names, ['dropped.jpg']);
    assert.match((await s.rows())[0], /^(⚠ )?[+-]?\d+\.\d° · кол\. 1\/1/);
    await s.page.waitForSelector('#canvasWrap canvas');
  } finally {
    await s.stop();
  }
});
