// The naming dialog before every save, DUK folders, and tefillin pairs saved into numbered subfolders.
import { S, curItem, savePrefs } from './state.js';
import { engine } from './engine.js';
import { groupsOf, fileNamesOfList } from './doccalls.js';
import { dukBase, dukPrefix, targetFolder, dukSaveDir, groupBase, groupFolder, baseName } from './folders.js';
import { pad3, errText } from './docapi.js';
import { saveItem, saveCurrent, saveAll } from './save.js';
import { sortParshiyot } from './order.js';
import { mark } from './scheduler.js';
import { setStatus, setProgress } from './status.js';
import { t, msg } from './i18n.js';
import { queueEmpty } from './queue.js';
import { checksSettled } from './checks.js';

const $ = (id) => document.getElementById(id);
const usable = (it) => it && it.ready && !it.error;
const has = (name) => !!(window.api && typeof window[name] === 'function');

// Tefillin pairs of a save list (no duplicates) as lists of items, or null when no subfolders are used.
export async function tefGroups(items) {
  if (S.docType !== 'tefillin' || !window.api || items.length <= 8) return null;
  const g = await groupsOf(items, true);
  return g && g.length ? g.map((idx) => idx.map((i) => items[i])) : null;
}

// The number of files a save of these items writes: the saved columns the latest checks answered, so a
// duplicate found by a check still under way is not among them.
export async function filesToSave(list) {
  await checksSettled();
  return list.reduce((n, it) => n + (it.savedCols ? it.savedCols.length : 0), 0);
}

let open = null; // the dialog under way: { finish(ok) }

// Shows the naming dialog; answers true when confirmed, false when cancelled or nothing is to be saved.
export async function askNaming(all) {
  const cur = curItem();
  const list = all ? S.items.filter(usable) : usable(cur) ? [cur] : [];
  if (!list.length || open) return false;
  const N = await filesToSave(list);
  const E = '.' + S.fmt;
  const first = list[0];
  const tef = S.docType === 'tefillin';

  const info = [t(all ? 'page.ask.info_all' : 'page.ask.info_current', { n: N })];
  if (all && tef) info.push(t('page.ask.tef_order'));
  if (all) {
    const groups = await tefGroups(list.filter((it) => !it.dup));
    if (groups) info.push(t('page.ask.tef_pairs', { n: groups.length }));
  }
  $('askInfo').textContent = info.join(' ');
  $('askStart').value = String(S.seqStart);
  $(S.naming === 'seq' || (all && tef) ? 'askSeq' : 'askOrig').checked = true;

  const hostDuk = has('goDukRoot');
  const type = S.docType;
  let base = '';
  let rec = null;
  const dukDirs = { new: null, last: null }; // the DUK folders of the two choices, by the engine's rules
  async function lookup() {
    rec = null;
    base = await dukBase(type);
    if (base && has('goDukInfo')) {
      try {
        rec = await window.api.dukInfo(base, await dukPrefix(type));
      } catch {
        rec = null;
      }
    }
    for (const mode of ['new', 'last']) dukDirs[mode] = rec ? await dukSaveDir({ duk: true, dukMode: mode, base, record: rec }) : null;
    $('askDukRow').hidden = !hostDuk;
    $('askDukPickRow').hidden = !hostDuk;
    $('askDukSub').hidden = !rec;
    $('askDuk').disabled = !rec;
    $('askDukPath').textContent = rec ? base : t('page.ask.duk_missing');
    if (rec) {
      $('askDukNext').textContent = rec.next;
      $('askDukLastName').textContent = rec.last || '';
      $('askDukLastRow').hidden = !rec.last;
      $(S.dukMode === 'last' && rec.last ? 'askDukLast' : 'askDukNew').checked = true;
    }
  }
  await lookup();
  const srcDir = await targetFolder({ duk: false, outDir: S.outDir || '', firstDir: first.dir || '' });
  const stem = await baseName(first.name);
  $('askSrcPath').textContent = srcDir || t('page.ask.downloads');
  $(S.dest === 'duk' && rec ? 'askDuk' : 'askSrc').checked = true;

  const dukOn = () => !!rec && $('askDuk').checked;
  const lastOn = () => $('askDukLast').checked && !!rec && !!rec.last;
  const target = () => (dukOn() ? dukDirs[lastOn() ? 'last' : 'new'] : srcDir);
  const startNum = () => {
    const v = Number($('askStart').value);
    return $('askStart').value.trim() !== '' && Number.isFinite(v) ? Math.max(0, Math.floor(v)) : 0;
  };
  let typed = false;

  function refresh() {
    const n = startNum();
    $('askEx').textContent = N > 1 ? pad3(n) + E + ', ' + pad3(n + 1) + E + '…' : pad3(n) + E;
    $('askEx2').textContent = stem + '_crop' + E;
    const seq = $('askSeq').checked;
    $('askStartRow').style.opacity = seq ? '' : '0.45';
    $('askStart').disabled = !seq;
    const duk = dukOn();
    $('askDukSub').style.opacity = duk ? '' : '0.45';
    $('askDukNew').disabled = !duk;
    $('askDukLast').disabled = !duk;
    $('askOk').textContent = duk ? t('page.ask.save_to', { folder: lastOn() ? rec.last : rec.next }) : t('page.toolbar.save');
  }

  // Numbering continues after the numbered files already in the target folder; a typed number stays.
  async function autoStart() {
    if (typed || !has('goNextNum')) return;
    const t = target();
    let n = 1;
    if (t) {
      try {
        n = Number(await window.api.nextNum(t)) || 1;
      } catch {
        n = 1;
      }
    }
    if (typed || open !== session) return;
    $('askStart').value = String(n);
    refresh();
  }

  const dlg = $('askDlg');
  const session = {};
  const result = new Promise((resolve) => (session.finish = resolve));
  open = session;

  const on = [];
  const listen = (el, ev, f, o) => {
    el.addEventListener(ev, f, o);
    on.push(() => el.removeEventListener(ev, f, o));
  };
  const finish = (ok) => {
    if (open !== session) return;
    if (ok) {
      S.naming = $('askSeq').checked ? 'seq' : 'orig';
      S.seqStart = startNum();
      S.dest = dukOn() ? 'duk' : 'src';
      S.dukMode = lastOn() ? 'last' : 'new';
      S.saveDir = dukOn() ? target() : null;
      savePrefs();
    }
    for (const off of on) off();
    dlg.hidden = true;
    open = null;
    session.finish(ok);
  };
  listen($('askOk'), 'click', () => finish(true));
  listen($('askCancel'), 'click', () => finish(false));
  listen(dlg, 'click', (ev) => {
    if (ev.target === dlg) finish(false);
  });
  // While the dialog is open no key reaches the page's shortcuts.
  listen(
    window,
    'keydown',
    (ev) => {
      ev.stopPropagation();
      if (ev.key === 'Enter') {
        ev.preventDefault();
        finish(true);
      } else if (ev.key === 'Escape') {
        ev.preventDefault();
        finish(false);
      }
    },
    true,
  );
  listen($('askStart'), 'input', () => {
    typed = true;
    refresh();
  });
  for (const id of ['askSeq', 'askOrig']) listen($(id), 'change', refresh);
  for (const id of ['askSrc', 'askDuk', 'askDukNew', 'askDukLast'])
    listen($(id), 'change', () => {
      refresh();
      autoStart();
    });
  listen($('askDukPick'), 'click', async () => {
    if (!has('goDukPick')) return;
    let picked = null;
    try {
      picked = await window.api.dukPick();
    } catch (e) {
      console.error('DUK folder pick failed', e);
    }
    if (!picked || open !== session) return;
    await lookup();
    if (rec) $('askDuk').checked = true;
    refresh();
    autoStart();
  });

  refresh();
  dlg.hidden = false;
  $('askOk').focus();
  autoStart();
  return result;
}

// Creates the DUK folder of the save; false (and the error on the status line) when it cannot be made.
export async function prepDir() {
  if (!S.saveDir || !has('goMakeDir')) return true;
  try {
    await window.api.makeDir(S.saveDir);
    return true;
  } catch (e) {
    setStatus('page.status.dir_failed', { dir: S.saveDir, error: errText(e) }, true);
    return false;
  }
}

export async function saveCurrentAsk() {
  try {
    if (!(await askNaming(false)) || !(await prepDir())) return;
    S.saveList = [curItem()];
    await saveCurrent();
  } finally {
    S.saveDir = null;
    S.saveList = null;
  }
}

export async function saveAllAsk() {
  if (S.items.some((it) => !it.ready)) {
    setStatus('page.status.waiting_all');
    await queueEmpty();
  }
  if (S.docType === 'tefillin' && !S.manualOrder) await sortParshiyot();
  try {
    if (!(await askNaming(true)) || !(await prepDir())) return;
    const list = S.items.filter((it) => usable(it) && !it.dup);
    const groups = await tefGroups(list);
    if (groups) await saveTefGroups(groups, await pairBase(list[0]));
    else {
      S.saveList = list;
      await saveAll();
    }
  } finally {
    S.saveDir = null;
    S.saveList = null;
  }
}

// Base folder of the pair subfolders: the DUK folder, the output folder, "crop" beside the photos, or else the
// host's own default folder (Downloads/crop), so that the pairs announced by the dialog are always kept.
export async function pairBase(first) {
  const base = await groupBase(S.saveDir, S.outDir, first && first.dir);
  if (base || !has('goDefaultDir')) return base;
  try {
    return (await window.api.defaultDir()) || '';
  } catch {
    return '';
  }
}

// Each tefillin pair into its own numbered subfolder of base, running numbers from 001 in each.
export async function saveTefGroups(groups, base) {
  const seq0 = S.seqStart;
  const total = groups.reduce((n, g) => n + g.length, 0);
  let s0 = 1;
  if (has('goNextSub')) {
    try {
      s0 = Number(await window.api.nextSub(base)) || 1;
    } catch {
      s0 = 1;
    }
  }
  let files = 0;
  let done = 0;
  try {
    for (let g = 0; g < groups.length; g++) {
      const folder = await groupFolder(base, s0, g);
      S.saveList = groups[g];
      S.seqStart = 1;
      const names = await fileNamesOfList(groups[g]);
      for (let k = 0; k < groups[g].length; k++) {
        setProgress('page.progress.saving', { done: ++done, total });
        files += (await saveItem(groups[g][k], { dir: folder, names: names[k] })).length;
      }
    }
    setStatus([
      msg('page.status.files_saved_to', { n: files, folder: base }),
      msg('page.status.pairs', { n: groups.length, first: pad3(s0), last: pad3(s0 + groups.length - 1) }),
      S.flagged > 0 && msg('page.status.with_warnings', { n: S.flagged }),
    ]);
  } catch (e) {
    setStatus('page.status.save_error', { error: errText(e) }, true);
  } finally {
    S.seqStart = seq0;
    setProgress(null);
    engine.dropCache();
    mark({ panel: true, view: true });
  }
  return files;
}
