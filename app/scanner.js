// Scanner watch: follows a scanner's output folder, takes each finished scan in under a running number,
// analyses it as a mezuza and saves its crop at once; a scan with warnings waits for the user's Ctrl+S.
import { S, savePrefs, curItem } from './state.js';
import { addEntries, select, setDocType } from './commands.js';
import { mark } from './scheduler.js';
import { setStatus, setProgress } from './status.js';
import { t, msg, textOf } from './i18n.js';
import { saveItem } from './save.js';
import { fileNamesOfList } from './doccalls.js';
import { dukBase, dukPrefix, targetFolder, dukSaveDir } from './folders.js';
import { checksSettled } from './checks.js';
import { queueEmpty } from './queue.js';
import { pad3, errText } from './docapi.js';

const POLL_MS = 1000;
const STEADY_POLLS = 2; // polls that must see a complete file unchanged before it is taken
const STEADY_POLLS_ANY = 6; // polls after which an unchanged file is taken even when never reported complete

const $ = (id) => document.getElementById(id);
const lastElement = (p) => String(p || '').split(/[\\/]/).filter(Boolean).pop() || '';
// Paths are compared exactly: on a case-sensitive file system two names that differ only in case are two
// files, and sharing one key would make them take turns being taken in again.
const keyOf = (f) => String(f.path);
const stampOf = (f) => (f.size ?? 0) + '-' + (f.mod ?? 0);
const hasHost = () => !!(window.api && typeof window.api.scanList === 'function' && typeof window.goScanList === 'function');

let lastId = 0;
let starting = false;

export const isScanItem = (it) => !!(S.scan && it && it.scanId !== undefined && it.scanId === S.scan.id);

// This watch's scans that are analysed and held back for the user.
export function scanWaiting() {
  if (!S.scan) return 0;
  return S.items.filter((it) => isScanItem(it) && it.ready && it.scanWait).length;
}

export function scanStatus() {
  const el = $('scanSt');
  const w = S.scan;
  if (!w) {
    el.hidden = true;
    el.textContent = '';
    el.title = '';
    el.classList.remove('wait');
    return;
  }
  const busy = S.items.filter((it) => isScanItem(it) && !it.ready).length;
  const wait = scanWaiting();
  el.textContent = textOf([
    msg('page.scan.state', { dir: lastElement(w.dir), label: w.label, total: w.total, saved: w.saved }),
    busy && msg('page.scan.state_busy', { n: busy }),
    wait && msg('page.scan.state_waiting', { n: wait }),
  ]);
  el.title = w.dir + ' → ' + w.target;
  el.classList.toggle('wait', wait > 0);
  el.hidden = false;
}

export function scanButton() {
  const b = $('bScan');
  b.classList.toggle('running', !!S.scan);
  b.textContent = t(S.scan ? 'page.toolbar.scanner_stop' : 'page.toolbar.scanner');
}

export function scanToggle() {
  return S.scan ? scanStop() : scanStart();
}

// The set-up dialog; resolves to {dir, target, label, dest, next} or null when cancelled.
export async function scanDialog() {
  const api = window.api;
  let dir = null;
  try {
    dir = (await api.scanLast()) || null;
  } catch {
    dir = null;
  }
  const base = await dukBase('mezuza');
  let rec = null;
  if (base) {
    try {
      rec = (await api.dukInfo(base, (await dukPrefix('mezuza')) || 'MEZ')) || null;
    } catch {
      rec = null;
    }
  }
  $('scanDukNewRow').hidden = !rec;
  $('scanDukLastRow').hidden = !rec || !rec.last;
  if (rec) {
    $('scanDukNext').textContent = rec.next;
    $('scanDukLastName').textContent = rec.last || '';
  }
  const stored = S.scanDest ?? 'dukNew';
  let pre = 'scanSrc';
  if (rec) {
    if (stored === 'dukLast' && rec.last) pre = 'scanDukLast';
    else if (stored !== 'src') pre = 'scanDukNew';
  }
  $(pre).checked = true;

  const choice = () => {
    if (rec && $('scanDukNew').checked) return 'dukNew';
    if (rec && rec.last && $('scanDukLast').checked) return 'dukLast';
    return 'src';
  };
  const srcFolder = async () => (await targetFolder({ duk: false, outDir: S.outDir || '', firstDir: dir || '' })) || '';
  const targetOf = async (c) => {
    if (c === 'dukNew' || c === 'dukLast') {
      const mode = c === 'dukNew' ? 'new' : 'last';
      return { target: await dukSaveDir({ duk: true, dukMode: mode, base, record: rec }), label: mode === 'new' ? rec.next : rec.last };
    }
    return { target: await srcFolder(), label: S.outDir ? lastElement(S.outDir) : 'crop' };
  };
  const firstNum = async (target) => {
    if (!target) return 1;
    try {
      const n = Number(await api.nextNum(target));
      return Number.isFinite(n) && n >= 0 ? Math.floor(n) : 1;
    } catch {
      return 1;
    }
  };

  let asked = 0;
  async function refresh() {
    $('scanDir').textContent = dir || t('page.scan.folder_none');
    $('scanOk').disabled = !dir;
    const my = ++asked;
    const src = await srcFolder();
    if (my !== asked) return;
    $('scanSrcPath').textContent = src || t('page.scan.beside');
    const n = await firstNum((await targetOf(choice())).target);
    if (my !== asked) return;
    const E = '.' + (S.fmt === 'png' ? 'png' : 'jpg');
    $('scanEx').textContent = pad3(n) + E + ', ' + pad3(n + 1) + E + '…';
  }

  const dlg = $('scanDlg');
  const off = [];
  const listen = (el, ev, f, o) => {
    el.addEventListener(ev, f, o);
    off.push(() => el.removeEventListener(ev, f, o));
  };
  return new Promise((resolve) => {
    let done = false;
    const close = (result) => {
      if (done) return;
      done = true;
      for (const f of off) f();
      dlg.hidden = true;
      resolve(result);
    };
    const accept = async () => {
      if (!dir || done) return;
      const dest = choice();
      const { target, label } = await targetOf(dest);
      const next = await firstNum(target);
      if (done) return;
      S.scanDest = dest;
      savePrefs();
      close({ dir, target, label, dest, next });
    };
    listen($('scanOk'), 'click', accept);
    listen($('scanCancel'), 'click', () => close(null));
    listen(dlg, 'click', (ev) => {
      if (ev.target === dlg) close(null);
    });
    // Enter and Escape belong to the dialog before any other key handling of the page.
    listen(
      window,
      'keydown',
      (ev) => {
        if (ev.key !== 'Enter' && ev.key !== 'Escape') return;
        ev.preventDefault();
        ev.stopPropagation();
        if (ev.key === 'Enter') accept();
        else close(null);
      },
      true,
    );
    for (const id of ['scanDukNew', 'scanDukLast', 'scanSrc']) listen($(id), 'change', refresh);
    listen($('scanPick'), 'click', async () => {
      let picked = null;
      try {
        picked = await api.scanPick();
      } catch (e) {
        console.error('scanner folder pick failed', e);
      }
      if (done || !picked) return;
      dir = picked;
      refresh();
    });
    refresh();
    dlg.hidden = false;
    $('scanOk').focus();
  });
}

export async function scanStart() {
  if (S.scan || starting) return;
  if (!hasHost()) {
    setStatus('page.scan.desktop_only', {}, true);
    return;
  }
  starting = true;
  try {
    const set = await scanDialog();
    if (!set || S.scan) return;
    lastId = Math.max(Date.now(), lastId + 1);
    const w = {
      id: lastId,
      dir: set.dir,
      target: set.target,
      label: set.label,
      next: set.next,
      seen: new Map(),
      pend: new Map(),
      saved: 0,
      total: 0,
      prevAuto: !!S.auto,
      timer: null,
      busy: false,
      pdfWarned: false,
    };
    // What already lies in the folder is never processed.
    let list;
    try {
      list = await window.api.scanList(w.dir, w.target);
    } catch (e) {
      console.error('scanner listing failed', e);
      setStatus('page.scan.list_failed', { dir: w.dir }, true);
      return;
    }
    for (const f of list || []) w.seen.set(keyOf(f), stampOf(f));
    S.scan = w;
    S.auto = false;
    // Not awaited: the re-analysis of earlier items runs in the work queue.
    Promise.resolve(setDocType('mezuza', true)).catch((e) => console.error('type change failed', e));
    w.timer = setInterval(scanPoll, POLL_MS);
    scanButton();
    scanStatus();
    setStatus('page.scan.started', { dir: w.dir, target: w.target });
  } finally {
    starting = false;
  }
}

export function scanStop() {
  const w = S.scan;
  if (!w) return;
  clearInterval(w.timer);
  const held = scanWaiting();
  S.scan = null;
  S.auto = w.prevAuto;
  savePrefs();
  scanButton();
  scanStatus();
  mark({ panel: true });
  setStatus([msg('page.scan.stopped', { n: w.saved }), held && msg('page.scan.stopped_held', { n: held })]);
}

// One look at the scanner folder: a file is taken once it is complete and unchanged in two polls in a row.
export async function scanPoll() {
  const w = S.scan;
  if (!w || w.busy) return;
  w.busy = true;
  try {
    const list = ((await window.api.scanList(w.dir, w.target)) || []).slice();
    list.sort((a, b) => (a.mod ?? 0) - (b.mod ?? 0) || cmp(a.name, b.name) || cmp(a.path, b.path));
    for (const f of list) {
      if (S.scan !== w) return;
      const key = keyOf(f);
      const sg = stampOf(f);
      if (w.seen.get(key) === sg) continue;
      if (/\.pdf$/i.test(f.name || '')) {
        w.seen.set(key, sg);
        if (!w.pdfWarned) {
          w.pdfWarned = true;
          setStatus('page.scan.pdf', {}, true);
        }
        continue;
      }
      const p = w.pend.get(key);
      if (!p || p.sg !== sg) {
        w.pend.set(key, { sg, n: 1 });
        continue;
      }
      p.n++;
      if ((f.ok && p.n >= STEADY_POLLS) || p.n >= STEADY_POLLS_ANY) {
        w.pend.delete(key);
        w.seen.set(key, sg);
        scanArrive(f);
      }
    }
  } catch (e) {
    console.error('scanner poll failed', e);
  } finally {
    w.busy = false;
  }
}

const cmp = (a, b) => {
  const x = String(a ?? '');
  const y = String(b ?? '');
  return x < y ? -1 : x > y ? 1 : 0;
};

export function scanArrive(f) {
  const w = S.scan;
  if (!w) return;
  w.total++;
  const entry = {
    name: f.name,
    dir: f.dir,
    path: f.path,
    size: f.size,
    mod: f.mod,
    ok: f.ok,
    scan: f.scan,
    scanId: w.id,
    scanNum: w.next++,
  };
  addEntries([entry], { scan: true, after: scanAfter });
  scanStatus();
}

// After a scan's analysis (the scan, or the parts cut from it): save the clean ones, hold back the rest.
export async function scanAfter(got) {
  const w = S.scan;
  if (!w) return;
  // The flags come from the checks that every analysis starts; the latest of them must have been applied.
  await checksSettled();
  if (S.scan !== w) return;
  const items = (Array.isArray(got) ? got : [got]).filter((it) => it && it.scanId === w.id && S.items.includes(it));
  let last = null;
  const held = [];
  for (const it of items) {
    if (!S.items.includes(it) || it.dup) continue;
    if (it.error || !it.found || it.flag) {
      it.scanWait = true;
      mark({ item: it });
      held.push(it);
      continue;
    }
    try {
      const paths = await scanSave(it, w);
      if (paths.length) last = paths[paths.length - 1];
    } catch (e) {
      it.scanWait = true;
      mark({ item: it });
      held.push(it);
      setStatus('page.status.save_failed', { error: errText(e) }, true);
    }
  }
  if (S.scan !== w) return;
  const cur = curItem();
  const fixing = cur && isScanItem(cur) && cur.scanWait && !items.includes(cur);
  const pick = held[0] || items[0];
  if (!fixing && pick && S.items.includes(pick)) select(S.items.indexOf(pick));
  if (last) setStatus('page.status.saved', { path: last });
  else if (held.length) {
    const h = held[0];
    setStatus('page.scan.has_warnings', { name: h.partOf || h.name }, true);
  }
  scanStatus();
}

// Saves a scanner item into the watch's target; files written for it before are replaced in place. names:
// its file names when the caller named a whole list at once.
export async function scanSave(it, w = S.scan, names = undefined) {
  const had = !!(it.scanPaths && it.scanPaths.length);
  const paths = (await saveItem(it, { dir: w.target, replace: true, names })) || [];
  if (paths.length) {
    if (!had) w.saved++;
    it.scanPaths = paths.slice();
    it.scanWait = false;
    mark({ item: it });
  }
  return paths;
}

// The Save command on the current scanner item.
export async function scanSaveManual(it) {
  if (!it.ready) setStatus('page.scan.still_processing');
  else if (it.error || !it.found) setStatus('page.scan.nothing', {}, true);
  else if (it.dup) setStatus('page.scan.duplicate', { name: it.dup }, true);
  else {
    const had = !!(it.scanPaths && it.scanPaths.length);
    try {
      const paths = await scanSave(it);
      setStatus(had ? 'page.scan.replaced' : 'page.status.saved', had ? { paths: paths.join(', ') } : { path: paths.join(', ') });
    } catch (e) {
      setStatus('page.status.save_failed', { error: errText(e) }, true);
    }
  }
  scanStatus();
}

// The Save all command while the watch runs: every scan of this watch not saved yet, held-back ones included.
export async function scanSaveAll() {
  const w = S.scan;
  if (!w) return;
  if (S.items.some((it) => isScanItem(it) && !it.ready)) {
    setStatus('page.scan.waiting_all');
    await queueEmpty();
  }
  const list = S.items.filter(
    (it) => it.scanId === w.id && it.ready && !it.error && it.found && !it.dup && !(it.scanPaths && it.scanPaths.length),
  );
  let files = 0;
  try {
    // A scan of the watch is named by its scan number alone: the list is named in one call.
    const names = await fileNamesOfList(list);
    for (let n = 0; n < list.length; n++) {
      setProgress('page.progress.saving', { done: n + 1, total: list.length });
      files += (await scanSave(list[n], w, names[n])).length;
    }
  } catch (e) {
    setProgress(null);
    setStatus('page.status.save_error', { error: errText(e) }, true);
    scanStatus();
    return;
  }
  setProgress(null);
  if (list.length) setStatus('page.status.files_saved_to', { n: files, folder: w.target });
  else setStatus('page.scan.all_saved');
  scanStatus();
}

