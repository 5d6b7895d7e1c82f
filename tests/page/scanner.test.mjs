// The scanner watch against the host's test front end: a temporary scanner folder written by the test the
// way a scanner writes it, scans taken in order, saved under their numbers, held back, saved by hand.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, appendFileSync, readFileSync, mkdirSync, existsSync, readdirSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { Session, fixtures, tmp } from './harness.mjs';

const POLL_MS = 1000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mez = (seed, extra = []) => ['--seed', String(seed), '--size', '1000x1300', '--type', 'mezuza', '--surround', 'none', ...extra];

let fx; // rendered scans by name
let fxDir;
before(() => {
  const dir = (fxDir = tmp('scans'));
  const specs = [
    { name: 'clean1.jpg', args: mez(21) },
    { name: 'clean2.jpg', args: mez(22, ['--angle', '0.7']) },
    { name: 'clean3.jpg', args: mez(23, ['--angle', '-1.1']) },
    { name: 'clean4.jpg', args: mez(24) },
    { name: 'flag1.jpg', args: mez(31, ['--lines', '15']) },
    { name: 'flag2.jpg', args: mez(32, ['--lines', '16']) },
    { name: 'flag3.jpg', args: mez(33, ['--lines', '14']) },
    { name: 'three.jpg', args: ['--seed', '24', '--size', '2400x1400', '--type', 'mezuza', '--parts', '3x1', '--surround', 'cloth'] },
  ];
  const paths = fixtures(dir, specs);
  fx = Object.fromEntries(specs.map((s, i) => [s.name, readFileSync(paths[i])]));
});
after(() => rmSync(fxDir, { recursive: true, force: true }));

// The scanner writes a file: the whole of it, or a first piece now and the rest later.
const put = (path, bytes) => writeFileSync(path, bytes);

const watch = (s) =>
  s.page.evaluate(() => {
    const S = window.velumo.S;
    const its = S.items.filter((it) => it.scanNum !== undefined);
    return {
      running: !!S.scan,
      items: its.map((it) => ({
        name: it.name,
        num: it.scanNum,
        part: it.part ?? 0,
        ready: !!it.ready,
        wait: !!it.scanWait,
        paths: it.scanPaths || null,
      })),
    };
  });

// Waits until n scanner items have come through their follow-up (saved, held back or a duplicate).
async function settled(s, n, timeout = 90000) {
  try {
    await s.page.waitForFunction(
      (n) => {
        const its = window.velumo.S.items.filter((it) => it.scanNum !== undefined);
        return its.length === n && its.every((it) => it.ready && (it.scanPaths || it.scanWait || it.dup));
      },
      n,
      { timeout },
    );
  } catch (e) {
    e.message += '\nscanner items: ' + JSON.stringify((await watch(s)).items);
    throw e;
  }
  return (await watch(s)).items;
}

// Every text the status line shows from now on.
const recordStatus = (s) =>
  s.page.evaluate(() => {
    window.__statuses = [];
    new MutationObserver(() => window.__statuses.push(document.getElementById('status').textContent)).observe(
      document.getElementById('status'),
      { childList: true, characterData: true, subtree: true },
    );
  });

// Opens the set-up dialog, picks the scanner folder, chooses a destination and starts.
async function start(s, scanDir, dest) {
  s.setDialogs({ goScanPick: [scanDir] });
  await s.page.click('#bScan');
  await s.page.waitForSelector('#scanDlg:not([hidden])');
  await s.page.click('#scanPick');
  await s.page.waitForFunction((d) => document.getElementById('scanDir').textContent === d, scanDir);
  if (dest) await s.page.check('#' + dest);
  await s.page.click('#scanOk');
  await s.page.waitForFunction(() => window.velumo.S.scan);
}

const files = (d) => (existsSync(d) ? readdirSync(d).sort() : []);

test('a watch into a new DUK folder: old files stay, new scans are taken when complete and saved in order', async () => {
  const s = await Session.start();
  const scan = join(s.dir, 'scanner');
  const duk = join(s.dir, 'home', 'Desktop', 'DUK');
  mkdirSync(join(scan, 'sub'), { recursive: true });
  mkdirSync(join(scan, 'crop'), { recursive: true });
  mkdirSync(duk, { recursive: true });
  put(join(scan, 'old.jpg'), fx['clean4.jpg']);
  put(join(scan, 'sub', 'old2.jpg'), fx['clean4.jpg']);
  try {
    await s.page.evaluate(() => {
      window.velumo.S.auto = true;
    });
    // The dialog before a folder is chosen: DUK offers MEZ1, nothing to add to, and cannot start yet.
    s.setDialogs({ goScanPick: [scan] });
    await s.page.keyboard.press('F8');
    await s.page.waitForSelector('#scanDlg:not([hidden])');
    assert.equal(await s.page.textContent('#scanDir'), 'не выбрана');
    assert.equal(await s.page.isDisabled('#scanOk'), true);
    assert.equal(await s.page.isVisible('#scanDukNewRow'), true);
    assert.equal(await s.page.isVisible('#scanDukLastRow'), false);
    assert.equal(await s.page.textContent('#scanDukNext'), 'MEZ1');
    assert.equal(await s.page.isChecked('#scanDukNew'), true);
    await s.page.waitForFunction(() => document.getElementById('scanEx').textContent === '001.jpg, 002.jpg…');
    await s.page.click('#scanPick');
    await s.page.waitForFunction(() => !document.getElementById('scanOk').disabled);
    assert.equal(await s.page.textContent('#scanSrcPath'), join(scan, 'crop'));
    await s.shot('scanner-dialog');
    await s.page.keyboard.press('Enter');
    await s.page.waitForFunction(() => window.velumo.S.scan);
    const target = join(duk, 'Mezuzoth', 'MEZ1');
    assert.equal(await s.page.textContent('#status'), 'Сканер включён: ждём новые сканы в ' + scan + ' · сохранение в ' + target);
    assert.equal(await s.page.textContent('#bScan'), '■ Остановить сканер');
    // The running watch shows on its button in the style sheet's colours.
    const look = await s.page.$eval('#bScan', (b) => [b.className, getComputedStyle(b).backgroundColor, getComputedStyle(b).color]);
    assert.deepEqual(look, ['running', 'rgb(47, 122, 75)', 'rgb(255, 255, 255)']);
    const st = await s.page.evaluate(() => ({
      auto: window.velumo.S.auto,
      type: window.velumo.S.docType,
      stored: JSON.parse(localStorage.getItem('velumo2')),
    }));
    assert.deepEqual([st.auto, st.type, st.stored.auto, st.stored.scanDest], [false, 'mezuza', true, 'dukNew']);

    // A JPEG whose end marker is still missing is not taken; once complete, it is.
    const a = fx['clean1.jpg'];
    put(join(scan, 'a.jpg'), a.subarray(0, a.length - 2000));
    await sleep(3.5 * POLL_MS);
    assert.deepEqual((await watch(s)).items, [], 'nothing taken: the old files and the unfinished scan wait');
    appendFileSync(join(scan, 'a.jpg'), a.subarray(a.length - 2000));
    await settled(s, 1);
    // Scans in a direct subfolder are taken; those in "crop" are not.
    put(join(scan, 'crop', 'not.jpg'), fx['clean4.jpg']);
    put(join(scan, 'sub', 'b.jpg'), fx['clean2.jpg']);
    await settled(s, 2);
    put(join(scan, 'c.jpg'), fx['clean3.jpg']);
    let items = await settled(s, 3);
    assert.deepEqual(
      items.map((it) => [it.name, it.num, it.paths]),
      [
        ['a.jpg', 1, [join(target, '001.jpg')]],
        ['b.jpg', 2, [join(target, '002.jpg')]],
        ['c.jpg', 3, [join(target, '003.jpg')]],
      ],
    );
    assert.deepEqual(files(target), ['001.jpg', '002.jpg', '003.jpg']);

    // Three mezuzot on one scan: one number, three parts.
    put(join(scan, 'd.jpg'), fx['three.jpg']);
    items = await settled(s, 6);
    assert.deepEqual(
      items.slice(3).map((it) => [it.num, it.part, it.paths && it.paths.map((p) => p.slice(target.length + 1))]),
      [
        [4, 1, ['004_1.jpg']],
        [4, 2, ['004_2.jpg']],
        [4, 3, ['004_3.jpg']],
      ],
    );
    assert.equal(await s.page.textContent('#scanSt'), 'Сканер: scanner → MEZ1 · сканов 4 · сохранено 6');

    // PDFs: one warning for the whole watch.
    await recordStatus(s);
    put(join(scan, 'p1.pdf'), Buffer.from('%PDF-1.4\n'));
    await s.page.waitForFunction(() => window.__statuses.length > 0);
    const pdf = 'Сканер сохранил PDF — выберите формат JPEG в Button Manager';
    assert.equal(await s.page.textContent('#status'), pdf);
    assert.equal(await s.page.getAttribute('#status', 'class'), 'err');
    await s.page.evaluate(() => (document.getElementById('status').textContent = 'Готово'));
    put(join(scan, 'p2.pdf'), Buffer.from('%PDF-1.4\n'));
    await sleep(2.5 * POLL_MS);
    assert.deepEqual(
      (await s.page.evaluate(() => window.__statuses)).filter((t) => t === pdf),
      [pdf],
    );

    await s.page.keyboard.press('F8');
    assert.equal(await s.page.textContent('#status'), 'Сканер остановлен · сохранено 6');
    assert.equal(await s.page.textContent('#bScan'), 'Сканер');
    assert.equal(await s.page.isVisible('#scanSt'), false);
    assert.equal(await s.page.evaluate(() => window.velumo.S.auto), true);
    assert.equal((await watch(s)).items.length, 6, 'the scans stay in the list');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.stop();
  }
});

test('flagged scans wait; Ctrl+S saves one under its number, again replaces it; stopping reports the rest', async () => {
  const s = await Session.start();
  const scan = join(s.dir, 'scanner');
  const out = join(scan, 'out');
  mkdirSync(out, { recursive: true });
  try {
    // The output folder lies inside the scanner folder: the watch must not take its own files in.
    s.setDialogs({ goPickDir: [out] });
    await s.page.click('#outPick');
    await s.page.waitForFunction(() => window.velumo.S.outDir);
    await start(s, scan, 'scanSrc');
    assert.equal(await s.page.isVisible('#scanDukNewRow'), false);
    put(join(scan, 'f1.jpg'), fx['flag1.jpg']);
    await settled(s, 1);
    put(join(scan, 'f2.jpg'), fx['flag2.jpg']);
    let items = await settled(s, 2);
    assert.deepEqual(items.map((it) => [it.num, it.wait, it.paths]), [
      [1, true, null],
      [2, true, null],
    ]);
    assert.equal(await s.page.textContent('#status'), 'f2.jpg: есть предупреждения — проверьте и нажмите Ctrl+S');
    assert.equal(await s.page.getAttribute('#status', 'class'), 'err');
    assert.equal(await s.page.textContent('#scanSt'), 'Сканер: scanner → out · сканов 2 · сохранено 0 · ждут проверки 2 (Ctrl+S)');
    assert.equal(await s.page.getAttribute('#scanSt', 'class'), 'wait');
    assert.deepEqual(files(out), []);

    // The user looks at the first one and saves it by hand: its own number, then the same file again.
    put(join(out, 'x.jpg'), fx['clean1.jpg']);
    await s.page.click('#list li:nth-child(1)');
    await s.page.keyboard.press('Control+s');
    await s.page.waitForFunction(() => /^Сохранено: /.test(document.getElementById('status').textContent));
    assert.equal(await s.page.textContent('#status'), 'Сохранено: ' + join(out, '001.jpg'));
    const first = statSync(join(out, '001.jpg'));
    await s.page.keyboard.press('Control+s');
    await s.page.waitForFunction(() => /^Заменено: /.test(document.getElementById('status').textContent));
    assert.equal(await s.page.textContent('#status'), 'Заменено: ' + join(out, '001.jpg'));
    assert.deepEqual(files(out), ['001.jpg', 'x.jpg'], 'replaced in place, no _2 copy');
    assert.ok(statSync(join(out, '001.jpg')).mtimeMs >= first.mtimeMs);
    await sleep(2.5 * POLL_MS);
    assert.equal(await s.page.textContent('#scanSt'), 'Сканер: scanner → out · сканов 2 · сохранено 1 · ждут проверки 1 (Ctrl+S)');
    items = (await watch(s)).items;
    assert.equal(items.length, 2, 'nothing from the output folder was taken in');

    await s.page.click('#bScan');
    assert.equal(await s.page.textContent('#status'), 'Сканер остановлен · сохранено 1 · не сохранено (предупреждения): 1');

    // A new watch numbers on after the files in the target; Save all takes the held-back scan too.
    await start(s, scan, 'scanSrc');
    put(join(scan, 'f3.jpg'), fx['flag3.jpg']);
    items = await settled(s, 3);
    assert.deepEqual([items[2].num, items[2].wait], [2, true]);
    await s.page.keyboard.press('Control+Shift+S');
    await s.page.waitForFunction(() => /^Сохранено файлов: /.test(document.getElementById('status').textContent));
    assert.equal(await s.page.textContent('#status'), 'Сохранено файлов: 1 в ' + out);
    assert.deepEqual(files(out), ['001.jpg', '002.jpg', 'x.jpg']);
    await s.page.keyboard.press('Control+Shift+S');
    await s.page.waitForFunction(() => document.getElementById('status').textContent === 'Все сканы уже сохранены');
    await s.page.keyboard.press('F8');
    assert.equal(await s.page.textContent('#status'), 'Сканер остановлен · сохранено 1');

    // Outside the desktop program the watch cannot start.
    await s.page.evaluate(() => delete window.api);
    await s.page.click('#bScan');
    assert.equal(await s.page.textContent('#status'), 'Сканер работает только в настольной программе');
    assert.equal(await s.page.getAttribute('#status', 'class'), 'err');
    assert.equal(await s.page.isVisible('#scanDlg'), false);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.stop();
  }
});

test('the scanner folder removed and made again, then a burst of scans: all taken in order, memory bounded', async () => {
  const burst = 30; // scaled down from a hundred to keep the run short
  const dir = tmp('burst');
  const specs = Array.from({ length: burst }, (_, i) => ({
    name: 'b' + String(i + 1).padStart(3, '0') + '.jpg',
    args: ['--seed', String(100 + i), '--size', '700x900', '--type', 'mezuza', '--surround', 'none', '--quality', '80'],
  }));
  const paths = fixtures(dir, specs);
  const s = await Session.start();
  const scan = join(s.dir, 'scanner');
  const out = join(s.dir, 'out');
  mkdirSync(scan, { recursive: true });
  try {
    s.setDialogs({ goPickDir: [out] });
    await s.page.click('#outPick');
    await s.page.waitForFunction(() => window.velumo.S.outDir);
    await start(s, scan, 'scanSrc');
    put(join(scan, 'first.jpg'), fx['clean1.jpg']);
    await settled(s, 1);
    assert.deepEqual(files(out), ['001.jpg']);

    rmSync(scan, { recursive: true, force: true });
    await sleep(3 * POLL_MS);
    mkdirSync(scan);
    put(join(scan, 'second.jpg'), fx['clean2.jpg']);
    await settled(s, 2);
    assert.deepEqual(files(out), ['001.jpg', '002.jpg'], 'nothing saved before was lost');

    const cdp = await s.context.newCDPSession(s.page);
    const heap = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      const u = await cdp.send('Runtime.getHeapUsage');
      return u.usedSize + (u.backingStorageSize ?? 0);
    };
    const h0 = await heap();
    for (const p of paths) writeFileSync(join(scan, p.split('/').pop()), readFileSync(p));
    const items = await settled(s, 2 + burst, 240000);
    const h1 = await heap();
    const taken = items.slice(2);
    assert.deepEqual(
      taken.map((it) => it.name),
      specs.map((x) => x.name),
      'taken in the order they were written',
    );
    assert.deepEqual(
      taken.map((it) => it.num),
      specs.map((_, i) => 3 + i),
    );
    assert.ok(taken.every((it) => it.paths && it.paths.length === 1 && !it.wait), 'every scan saved');
    assert.equal(files(out).length, 2 + burst);
    // Decoded scans are not kept: what stays per scan is its record and thumbnail.
    const perScan = (h1 - h0) / burst;
    assert.ok(perScan < 1e6, 'page memory grew ' + Math.round(perScan) + ' bytes per scan');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
