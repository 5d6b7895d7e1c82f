// Document logic and saving in the page against the host's test front end: type detection, scans split into
// parts, tefillin order, warnings, the naming dialog, DUK folders and saving without overwriting.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readdirSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { Session, fixtures, tmp } from './harness.mjs';

let dir;
const P = {};

before(() => {
  dir = tmp('doc');
  const shot = (name, args) => ({ name, args });
  const tef = (name, seed, lines, size = '1000x900') => shot(name, ['--seed', String(seed), '--type', 'tefillin', '--lines', String(lines), '--letter-h', '20', '--size', size]);
  const paths = fixtures(dir, [
    shot('scroll_1.jpg', ['--seed', '1', '--size', '1200x1800', '--angle', '0.7']),
    shot('scroll_2.jpg', ['--seed', '2', '--size', '1200x1800', '--angle', '-1.1']),
    shot('scroll_41.jpg', ['--seed', '3', '--size', '1200x1800', '--lines', '41']),
    shot('mez_1.jpg', ['--seed', '4', '--type', 'mezuza', '--size', '1200x1500', '--angle', '1.2']),
    shot('mez_2.jpg', ['--seed', '5', '--type', 'mezuza', '--size', '1200x1500', '--q', '1']),
    shot('scan.png', ['--seed', '21', '--type', 'mezuza', '--parts', '3x1', '--surround', 'cloth', '--size', '2400x1400']),
    shot('scanup.png', ['--seed', '26', '--type', 'mezuza', '--parts', '3x1', '--surround', 'cloth', '--size', '2400x1400', '--q', '2', '--angle', '0.5']),
    // Two tefillin of four parshiyot each, photographed in the order S, I, Y, K. Every set holds the same four
    // texts (same seed), photographed at another size; the I begins like the Y (same seed: same first line);
    // the letter counts grow with the lines: S < Y < K < I.
    tef('p01.jpg', 31, 6),
    tef('p02.jpg', 32, 15),
    tef('p03.jpg', 32, 10),
    tef('p04.jpg', 33, 14),
    tef('p05.jpg', 31, 6, '1040x920'),
    tef('p06.jpg', 32, 15, '1040x920'),
    tef('p07.jpg', 32, 10, '1040x920'),
    tef('p08.jpg', 33, 14, '1040x920'),
    // Two more of the same kind.
    tef('q01.jpg', 51, 6),
    tef('q02.jpg', 52, 15),
    tef('q03.jpg', 52, 10),
    tef('q04.jpg', 53, 14),
    tef('q05.jpg', 61, 6),
    tef('q06.jpg', 62, 15),
    tef('q07.jpg', 62, 10),
    tef('q08.jpg', 63, 14),
  ]);
  for (const p of paths) P[p.split('/').pop()] = p;
});

const TEF_CODE = { 'p01.jpg': 'S', 'p02.jpg': 'I', 'p03.jpg': 'Y', 'p04.jpg': 'K', 'p05.jpg': 'S', 'p06.jpg': 'I', 'p07.jpg': 'Y', 'p08.jpg': 'K' };

// Opens files through the scripted dialog (the host lists them in natural order) and waits for the queue.
async function open(s, names, extra = {}) {
  s.setDialogs({ goOpenFiles: [names.map((n) => P[n] || n)], ...extra });
  const seq = await s.page.evaluate(() => window.velumo.S.seqN);
  await s.page.click('#bOpen');
  // The host answers the dialog asynchronously: the new items must be in the list before the wait for idle.
  await s.page.waitForFunction((seq) => window.velumo.S.seqN > seq, seq);
  await idle(s);
}

// Waits until the work queue is empty, every item is analysed and the latest checks have landed.
async function idle(s) {
  await s.page.waitForFunction(() => window.velumo.S.items.length > 0 && window.velumo.S.items.every((it) => it.ready), null, { timeout: 240000 });
  await s.page.evaluate(() => window.velumo.idle());
}

const items = (s, f) => s.page.evaluate(`window.velumo.S.items.map(${f})`);
const status = (s) => s.page.textContent('#status');

// Answers the naming dialog: waits for it, lets `set` change it, confirms, and waits for the save to report.
async function saveAllWith(s, set, done = /^Сохранено файлов: /) {
  await s.page.evaluate(() => (document.getElementById('status').textContent = ''));
  await s.page.click('#bSaveAll');
  await s.page.waitForSelector('#askDlg:not([hidden])');
  if (set) await set();
  await s.page.click('#askOk');
  await s.page.waitForFunction((re) => new RegExp(re).test(document.getElementById('status').textContent), done.source, { timeout: 120000 });
}

test('automatic type: a mezuza batch after scroll photos switches the type and re-analyses the earlier photos after the new ones', async () => {
  const s = await Session.start();
  try {
    await open(s, ['scroll_1.jpg', 'scroll_2.jpg']);
    assert.equal(await s.page.evaluate(() => window.velumo.S.docType), 'scroll');
    assert.match(await s.page.textContent('#typeHint'), /^определено: свиток · /);
    await s.page.evaluate(() => {
      const v = window.velumo;
      window.__log = [];
      const analyse = v.engine.analyse;
      // The type an analysis runs in is the one passed to it; the state's type is left alone meanwhile.
      v.engine.analyse = (it, keep, type) => {
        window.__log.push(it.name + ':' + type);
        return analyse(it, keep, type);
      };
    });
    await open(s, ['mez_1.jpg', 'mez_2.jpg']);
    assert.equal(await s.page.evaluate(() => window.velumo.S.docType), 'mezuza');
    assert.deepEqual(await s.page.evaluate(() => window.__log), [
      'mez_1.jpg:mezuza', // the probes, until two agree
      'mez_2.jpg:mezuza',
      'mez_1.jpg:mezuza',
      'mez_2.jpg:mezuza',
      'scroll_1.jpg:mezuza',
      'scroll_2.jpg:mezuza',
    ]);
    for (const r of await s.rows()) assert.match(r, / · весь текст/, r);
    assert.match(await s.page.textContent('#typeHint'), /^определено: мезуза · /);
    assert.equal(await s.page.evaluate(() => JSON.parse(localStorage.getItem('velumo2')).docType), 'mezuza');
    assert.ok(await s.page.$eval('#tAuto', (b) => b.classList.contains('on')));
    // Choosing the current type by hand only ends the detection; another type analyses everything again.
    await s.page.click('#tMez');
    assert.equal(await s.page.evaluate(() => [window.velumo.S.auto, window.__log.length].join()), 'false,6');
    // Auto: the first analysed items are examined again (as mezuza probes) until two agree, the type follows
    // them, and every analysed item is analysed again in that type.
    await s.page.click('#tAuto');
    await idle(s);
    assert.deepEqual(await s.page.evaluate(() => window.__log.slice(6)), [
      'scroll_1.jpg:mezuza',
      'scroll_2.jpg:mezuza',
      'scroll_1.jpg:scroll',
      'scroll_2.jpg:scroll',
      'mez_1.jpg:scroll',
      'mez_2.jpg:scroll',
    ]);
    assert.equal(await s.page.evaluate(() => [window.velumo.S.auto, window.velumo.S.docType].join()), 'true,scroll');
    assert.match((await s.rows())[0], / · кол\. 1\/1 · 42 строки$/);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.stop();
  }
});

test('a scan of three mezuzot becomes three parts in reading order, also upside down', async () => {
  const s = await Session.start();
  try {
    // Lossless scans: the split then sees exactly the rendered pixels.
    await open(s, ['scan.png']);
    await open(s, ['scanup.png']);
    const got = await items(s, (it) => ({ name: it.name, cx: it.cx, q: it.q, partOf: it.partOf, seq: it.seq, lines: it.cols[0].lines }));
    assert.deepEqual(got.map((g) => g.name), ['scan_1.png', 'scan_2.png', 'scan_3.png', 'scanup_1.png', 'scanup_2.png', 'scanup_3.png']);
    const [up, down] = [got.slice(0, 3), got.slice(3)];
    // Hebrew reads right to left: upright, the first part is the rightmost in the scan; upside down, the leftmost.
    assert.ok(up[0].cx > up[1].cx && up[1].cx > up[2].cx, JSON.stringify(up));
    assert.ok(down[0].cx < down[1].cx && down[1].cx < down[2].cx, JSON.stringify(down));
    assert.deepEqual(down.map((g) => g.q), [2, 2, 2]);
    assert.deepEqual(got.map((g) => g.partOf), ['scan.png', 'scan.png', 'scan.png', 'scanup.png', 'scanup.png', 'scanup.png']);
    assert.deepEqual(got.map((g) => Math.round((g.seq % 1) * 100)), [1, 2, 3, 1, 2, 3]);
    assert.deepEqual(got.map((g) => g.lines), [22, 22, 22, 22, 22, 22]);
    assert.equal(await s.page.evaluate(() => window.velumo.S.docType), 'mezuza');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.stop();
  }
});

test('eight tefillin photos end sorted K, Y, S, I per set; a move by hand survives "Save all"', async () => {
  const s = await Session.start();
  try {
    await s.page.click('#tTef');
    const shots = Object.keys(TEF_CODE);
    await open(s, shots);
    await s.page.waitForFunction(() => /^Отсортировано: /.test(document.getElementById('status').textContent));
    await idle(s);
    assert.equal(await status(s), 'Отсортировано: 2 компл.');
    const order = await items(s, (it) => it.name);
    assert.deepEqual(order.map((n) => TEF_CODE[n]), ['K', 'Y', 'S', 'I', 'K', 'Y', 'S', 'I'], order.join());
    assert.deepEqual(order.slice(0, 4).sort(), shots.slice(0, 4), 'the first set stays together');
    const rows = await s.rows();
    assert.match(rows[0], /^\u2068קדש\u2069 · /);
    assert.match(rows[3], /^\u2068והיה אם שמוע\u2069 · /);
    assert.equal(await s.page.isVisible('#bSortP'), true);

    // Alt+↓ on the second item swaps it with the third.
    await s.page.click('#list li:nth-child(2)');
    await s.page.keyboard.press('Alt+ArrowDown');
    const moved = [order[0], order[2], order[1], ...order.slice(3)];
    assert.deepEqual(await items(s, (it) => it.name), moved);
    assert.equal(await s.page.evaluate(() => window.velumo.S.cur), 2);
    await saveAllWith(s, async () => {
      // Running numbers are preselected for tefillin.
      assert.equal(await s.page.isChecked('#askSeq'), true);
      assert.match(await s.page.textContent('#askInfo'), /^Файлов к сохранению: 8\. Порядок паршиот/);
    });
    assert.deepEqual(await items(s, (it) => it.name), moved, 'no new sort before saving');
    const saved = await items(s, (it) => it.saved && it.saved[0].split('/').pop());
    assert.deepEqual(saved, ['001.jpg', '002.jpg', '003.jpg', '004.jpg', '005.jpg', '006.jpg', '007.jpg', '008.jpg']);
    assert.deepEqual(readdirSync(join(dir, 'crop')).filter((f) => /^00\d\.jpg$/.test(f)).length, 8);
    // The list's own button sorts again and ends the hand-made order.
    await s.page.click('#bSortP');
    await s.page.waitForFunction(() => !window.velumo.S.manualOrder);
    assert.deepEqual(await items(s, (it) => it.name), order);
  } finally {
    await s.stop();
  }
});

test('DUK: a new TEF folder after TEF11 with running numbers, then added to the last one after its files', async () => {
  const s = await Session.start();
  try {
    const tefRoot = join(s.dir, 'home', 'Desktop', 'DUK', 'Tefillin');
    for (let i = 1; i <= 11; i++) mkdirSync(join(tefRoot, 'TEF' + i), { recursive: true });
    for (let i = 1; i <= 8; i++) writeFileSync(join(tefRoot, 'TEF11', String(i).padStart(3, '0') + '.jpg'), 'x');
    await s.page.click('#tTef');
    await open(s, ['p01.jpg', 'p03.jpg']);
    const tef = (f) => readdirSync(join(tefRoot, f)).sort();
    await saveAllWith(s, async () => {
      assert.equal(await s.page.isVisible('#askDukRow'), true);
      assert.equal(await s.page.textContent('#askDukPath'), tefRoot);
      assert.equal(await s.page.textContent('#askDukNext'), 'TEF12');
      assert.equal(await s.page.textContent('#askDukLastName'), 'TEF11');
      await s.page.check('#askDuk');
      await s.page.waitForFunction(() => document.getElementById('askOk').textContent === 'Сохранить в TEF12');
      // "add to the last one": numbering goes on after the eight files already in TEF11.
      await s.page.check('#askDukLast');
      await s.page.waitForFunction(() => document.getElementById('askStart').value === '9');
      assert.equal(await s.page.textContent('#askOk'), 'Сохранить в TEF11');
      assert.equal(await s.page.textContent('#askEx'), '009.jpg, 010.jpg…');
      await s.shot('naming-dialog');
    });
    assert.deepEqual(tef('TEF11').slice(-3), ['008.jpg', '009.jpg', '010.jpg']);
    assert.ok((await status(s)).startsWith('Сохранено файлов: 2 в ' + join(tefRoot, 'TEF11')), await status(s));

    // The choice is remembered; a new folder TEF12 starts at 001.
    await saveAllWith(s, async () => {
      assert.equal(await s.page.isChecked('#askDuk'), true);
      assert.equal(await s.page.isChecked('#askDukLast'), true);
      await s.page.check('#askDukNew');
      await s.page.waitForFunction(() => document.getElementById('askStart').value === '1');
      assert.equal(await s.page.textContent('#askOk'), 'Сохранить в TEF12');
      assert.equal(await s.page.textContent('#askEx'), '001.jpg, 002.jpg…');
    });
    assert.deepEqual(tef('TEF12'), ['001.jpg', '002.jpg']);

    // A typed start number is kept when the destination changes afterwards.
    await s.page.click('#bSaveAll');
    await s.page.waitForSelector('#askDlg:not([hidden])');
    assert.equal(await s.page.textContent('#askDukNext'), 'TEF13');
    await s.page.waitForFunction(() => document.getElementById('askStart').value === '1');
    await s.page.fill('#askStart', '20');
    await s.page.check('#askDukLast');
    await s.page.waitForTimeout(300);
    assert.equal(await s.page.inputValue('#askStart'), '20');
    assert.equal(await s.page.textContent('#askEx'), '020.jpg, 021.jpg…');
    await s.page.click('#askCancel');
    assert.equal(await s.page.isVisible('#askDlg'), false);
    assert.equal(await s.page.evaluate(() => window.velumo.S.seqStart), 1, 'cancelling changes nothing');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.stop();
  }
});

test('sixteen tefillin into a fresh DUK folder: one numbered subfolder per pair, each numbered from 001', async () => {
  const s = await Session.start();
  try {
    const duk = join(s.dir, 'home', 'Desktop', 'DUK');
    mkdirSync(duk, { recursive: true });
    await s.page.click('#tTef');
    const first = Object.keys(TEF_CODE);
    const more = first.map((n) => n.replace('p', 'q'));
    await open(s, [...first, ...more]);
    await s.page.waitForFunction(() => /^Отсортировано: 4 компл\./.test(document.getElementById('status').textContent));
    await saveAllWith(s, async () => {
      // Four sets of one kind (hand tefillin) make four groups.
      assert.match(await s.page.textContent('#askInfo'), / Пары тфилин: 4 — каждая в своей подпапке/);
      assert.equal(await s.page.textContent('#askDukNext'), 'TEF1');
      await s.page.check('#askDuk');
      await s.page.waitForFunction(() => document.getElementById('askOk').textContent === 'Сохранить в TEF1');
    });
    const tef1 = join(duk, 'Tefillin', 'TEF1');
    assert.ok((await status(s)).startsWith('Сохранено файлов: 16 в ' + tef1 + ' · пар тфилин: 4, подпапки 001–004'), await status(s));
    assert.deepEqual(readdirSync(tef1).sort(), ['001', '002', '003', '004']);
    const want = ['001.jpg', '002.jpg', '003.jpg', '004.jpg'];
    // Each set of the sorted list (K, Y, S, I) fills its own subfolder in list order.
    const saved = await items(s, (it) => [it.parsha && it.parsha.k, it.saved && it.saved[0].split('/').slice(-2).join('/')]);
    for (let g = 0; g < 4; g++) {
      const sub = ['001', '002', '003', '004'][g];
      assert.deepEqual(readdirSync(join(tef1, sub)).sort(), want);
      const set = saved.slice(4 * g, 4 * g + 4);
      assert.deepEqual(set.map(([, f]) => f), want.map((f) => sub + '/' + f));
      assert.deepEqual(set.map(([k]) => k), ['K', 'Y', 'S', 'I'], sub);
    }
    assert.equal(await s.page.evaluate(() => window.velumo.S.seqStart), 1, 'the start number is restored');
    assert.equal(await s.page.textContent('#progress'), '');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.stop();
  }
});

test('no DUK root: the option is off and "DUK folder…" picks one, after which DUK is chosen', async () => {
  const s = await Session.start();
  try {
    await s.page.click('#tMez');
    await open(s, ['mez_1.jpg']);
    const root = join(s.dir, 'picked-duk');
    mkdirSync(root);
    s.setDialogs({ goDukPick: [root] });
    await s.page.keyboard.press('Control+s');
    await s.page.waitForSelector('#askDlg:not([hidden])');
    assert.equal(await s.page.textContent('#askDukPath'), 'Папка DUK не найдена');
    assert.equal(await s.page.isDisabled('#askDuk'), true);
    assert.equal(await s.page.isVisible('#askDukSub'), false);
    assert.equal(await s.page.textContent('#askInfo'), 'Текущий снимок: 1 файл.');
    // Keys do not reach the page while the dialog is open.
    await s.page.keyboard.press('ArrowDown');
    await s.page.keyboard.press('Delete');
    assert.equal(await s.page.evaluate(() => window.velumo.S.items.length), 1);
    await s.page.click('#askDukPick');
    await s.page.waitForFunction(() => document.getElementById('askDuk').checked);
    assert.equal(await s.page.textContent('#askDukNext'), 'MEZ1');
    assert.equal(await s.page.textContent('#askDukPath'), join(root, 'Mezuzoth'));
    await s.page.waitForFunction(() => document.getElementById('askOk').textContent === 'Сохранить в MEZ1');
    // Escape cancels and changes nothing.
    await s.page.keyboard.press('Escape');
    assert.equal(await s.page.isVisible('#askDlg'), false);
    assert.equal(await s.page.evaluate(() => window.velumo.S.dest), 'src');
    // Enter confirms: both folders are made.
    await s.page.keyboard.press('Control+s');
    await s.page.waitForSelector('#askDlg:not([hidden])');
    assert.equal(await s.page.isChecked('#askSrc'), true);
    await s.page.check('#askDuk');
    await s.page.keyboard.press('Enter');
    await s.page.waitForFunction(() => /^Сохранено: /.test(document.getElementById('status').textContent));
    assert.equal(await status(s), 'Сохранено: ' + join(root, 'Mezuzoth', 'MEZ1', 'mez_1_crop.jpg'));
  } finally {
    await s.stop();
  }
});

test('saving twice never overwrites; duplicates are not saved; the files hold the pictures shown; a failing save writes nothing further', async () => {
  const s = await Session.start();
  try {
    const copy = join(dir, 'scroll_1_copy.jpg');
    copyFileSync(P['scroll_1.jpg'], copy);
    await s.page.selectOption('#fmt', 'png');
    await open(s, ['scroll_1.jpg', copy, 'scroll_2.jpg']);
    const rows = await s.rows();
    assert.equal(rows[1], 'дубликат «scroll_1.jpg» — не сохраняется');
    await saveAllWith(s);
    await saveAllWith(s);
    const crop = readdirSync(join(dir, 'crop')).filter((f) => /^scroll_/.test(f)).sort();
    assert.deepEqual(crop, ['scroll_1_crop.png', 'scroll_1_crop_2.png', 'scroll_2_crop.png', 'scroll_2_crop_2.png']);
    assert.match(await status(s), new RegExp('^Сохранено файлов: 2 в ' + join(dir, 'crop')));
    assert.match((await s.rows())[0], /^сохранено ✓ · /);

    // The written file decodes to the picture the viewer shows.
    const same = await s.page.evaluate(async () => {
      const v = window.velumo;
      const it = v.S.items[0];
      const pixels = async (src) => {
        const c = new OffscreenCanvas(src.width, src.height);
        const g = c.getContext('2d');
        g.drawImage(src, 0, 0);
        return g.getImageData(0, 0, src.width, src.height).data;
      };
      const shown = await v.engine.finalOf(it);
      const file = await createImageBitmap(await (await fetch(window.api.fileUrl(it.saved[0], 'check'))).blob());
      if (shown.width !== file.width || shown.height !== file.height) return 'size ' + shown.width + '×' + shown.height + ' vs ' + file.width + '×' + file.height;
      const [a, b] = [await pixels(shown), await pixels(file)];
      for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return 'pixel ' + i;
      return 'same';
    });
    assert.equal(same, 'same');

    // An output folder below a plain file cannot be made: the error shows and nothing is written.
    const blocker = join(dir, 'blocker.txt');
    writeFileSync(blocker, 'x');
    s.setDialogs({ goPickDir: [join(blocker, 'out')] });
    await s.page.click('#outPick');
    await s.page.waitForFunction(() => !!window.velumo.S.outDir);
    await saveAllWith(s, null, /^Ошибка при сохранении: /);
    assert.equal(await s.page.getAttribute('#status', 'class'), 'err');
    assert.equal(await s.page.textContent('#progress'), '');
    assert.equal(readdirSync(join(dir, 'crop')).filter((f) => /^scroll_/.test(f)).length, 4);
    // The items keep the results of their last successful save.
    assert.deepEqual(await items(s, (it) => (it.saved ? it.saved.length : 0)), [1, 0, 1]);
  } finally {
    await s.stop();
  }
});

test('without the host the files are offered as downloads; the dialog has no DUK rows', async () => {
  const s = await Session.start();
  try {
    await open(s, ['scroll_1.jpg', 'scroll_2.jpg']);
    await s.page.evaluate(() => delete window.api);
    const downloads = [];
    s.page.on('download', (d) => downloads.push(d.suggestedFilename()));
    await s.page.click('#bSaveAll');
    await s.page.waitForSelector('#askDlg:not([hidden])');
    assert.equal(await s.page.isVisible('#askDukRow'), false);
    assert.equal(await s.page.isVisible('#askDukPickRow'), false);
    assert.equal(await s.page.inputValue('#askStart'), '1');
    await s.page.check('#askSeq');
    await s.page.fill('#askStart', '7');
    assert.equal(await s.page.textContent('#askEx'), '007.jpg, 008.jpg…');
    await s.page.click('#askOk');
    await s.page.waitForFunction(() => /^Сохранено файлов: 2/.test(document.getElementById('status').textContent));
    assert.deepEqual(await items(s, (it) => it.saved), [['007.jpg'], ['008.jpg']]);
    for (let i = 0; i < 20 && downloads.length < 2; i++) await s.page.waitForTimeout(100);
    assert.deepEqual(downloads, ['007.jpg', '008.jpg']);
  } finally {
    await s.stop();
  }
});

test('warnings: a 41-line column flags its item, N steps through flagged items, "No warnings" when none', async () => {
  const s = await Session.start();
  try {
    await open(s, ['scroll_1.jpg', 'scroll_2.jpg', 'scroll_41.jpg']);
    const flags = await items(s, (it) => it.flag);
    assert.deepEqual(flags, [false, false, true]);
    assert.equal(await s.page.textContent('#warnCount'), '(1)');
    assert.match((await s.rows())[2], /^⚠ .* · 41 строка$/);
    assert.equal(await s.page.evaluate(() => window.velumo.S.cur), 0);
    await s.page.keyboard.press('n');
    await s.page.waitForFunction(() => window.velumo.S.cur === 2);
    // The panel follows at the next frame.
    await s.page.waitForFunction(() => /41 строк, должно быть 42/.test(document.getElementById('warnList').textContent));
    // The only flagged item: N cycles back onto it.
    await s.page.click('#bNextWarn');
    assert.equal(await s.page.evaluate(() => window.velumo.S.cur), 2);
    // No check with 0 expected lines: nothing is flagged any more.
    await s.page.fill('#expLines', '0');
    await s.page.press('#expLines', 'Tab');
    await s.page.waitForFunction(() => document.getElementById('warnCount').textContent === '');
    await s.page.click('#bNextWarn');
    assert.equal(await status(s), 'Предупреждений нет');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.stop();
  }
});

// Checks, sorting and names send an analysed item as the worker's reference to its analysis plus the page's
// own fields: the answers are those of whole summaries, and an item the worker no longer keeps is sent whole.
test('document calls by reference answer as with whole summaries; an item the worker forgot goes whole', async () => {
  const s = await Session.start();
  try {
    await open(s, ['scroll_1.jpg', 'scroll_41.jpg']);
    const got = await s.page.evaluate(async () => {
      const { S, engine } = window.velumo;
      const d = await import(new URL('docapi.js', location.href).href);
      const { checkItems } = await import(new URL('doccalls.js', location.href).href);
      const items = S.items;
      const same = [];
      for (const [name, doc, sig] of [
        ['checkAll', d.docSettings(), false],
        ['sortParshiyot', { ...d.docSettings(), docType: 'tefillin' }, true],
        ['listFileNames', d.docSettings(), false],
      ]) {
        const refs = items.map((it) => d.refSummaryOf(it, engine.refOf(it), { sig }));
        if (!refs.every((x) => x.ref && !('sig' in x))) return name + ': not sent by reference';
        const byRef = (await engine.docCall(name, { items: refs, doc, naming: d.nameSettings() })).result;
        const whole = (await engine.call(name, { items: items.map((it) => d.summaryOf(it, { sig })), doc, naming: d.nameSettings() })).result;
        same.push([name, JSON.stringify(byRef) === JSON.stringify(whole)]);
      }
      const refs = items.map((it) => d.refSummaryOf(it, engine.refOf(it)));
      engine.dropCache(items[0]);
      let stale = false;
      try {
        await engine.docCall('checkAll', { items: refs, doc: d.docSettings() });
      } catch (e) {
        stale = !!e.stale;
      }
      const after = await checkItems(items);
      return { same, stale, flags: after.items.map((c) => c.flag), saved: after.items.map((c) => c.saved.length) };
    });
    assert.deepEqual(got.same, [['checkAll', true], ['sortParshiyot', true], ['listFileNames', true]]);
    assert.equal(got.stale, true, 'the worker refuses a reference to an analysis it does not keep');
    assert.deepEqual(got.flags, [false, true], 'the 41-line photo is flagged, the call sent whole');
    assert.deepEqual(got.saved, [1, 1]);
  } finally {
    await s.stop();
  }
});
