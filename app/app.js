// Page pipeline entry: loads the preferences, wires every control and the keyboard, starts the engine.
import { S, PREFS_KEY, loadPrefs, usePrefsStore, curItem } from './state.js';
import { openHostStore } from './prefstore.js';
import { engine } from './engine.js';
import { setRenderers, mark } from './scheduler.js';
import * as cmd from './commands.js';
import { renderList, drawItem, openFiles, openFolder, wireIntake, openStartFiles } from './list.js';
import { drawView, drawFrames, drawThumb, wireViewer, setZoom, stepZoom } from './viewer.js';
import { updatePanel, updateButtons, showAbout, wirePanel } from './panel.js';
import { saveCurrentAsk, saveAllAsk } from './naming.js';
import { scanToggle, isScanItem, scanSaveManual, scanSaveAll } from './scanner.js';
import { keyCommand, targetKind } from './keys.js';
import { queueEmpty } from './queue.js';
import { checksSettled } from './checks.js';
import { loadCatalogues, format } from './messages.js';
import { keepSession, keptSession } from './session.js';
import { setStatus } from './status.js';

const $ = (id) => document.getElementById(id);
const LANG_KEY = 'velumoLang'; // the language button's choice, as the page's own storage names it

loadPrefs();

const isOpen = (id) => !$(id).hidden;

const commands = {
  about: () => showAbout(!isOpen('aboutDlg')),
  aboutClose: () => showAbout(false),
  scan: () => scanToggle(),
  // While the scanner watch runs, its own items are saved into the watch's folder without the dialog.
  save: () => (isScanItem(curItem()) ? scanSaveManual(curItem()) : saveCurrentAsk()),
  saveAll: () => (S.scan ? scanSaveAll() : saveAllAsk()),
  open: () => openFiles(),
  next: () => cmd.selectNext(1),
  prev: () => cmd.selectNext(-1),
  move: (d) => cmd.moveItem(d),
  col: (d) => cmd.changeCol(d),
  angle: (d) => cmd.changeAngle(d),
  mode: () => cmd.setMode(S.mode === 'result' ? 'page' : 'result'),
  zoomStep: (d) => stepZoom(d),
  zoom: (z) => setZoom(z),
  rotate: (d) => cmd.rotateQ(d),
  skip: () => cmd.toggleSkip(),
  nextWarn: () => cmd.nextFlagged(),
  remove: () => cmd.removeCurrent(),
};

function onKey(ev) {
  const r = keyCommand(ev, {
    target: targetKind(ev.target),
    aboutOpen: isOpen('aboutDlg'),
    scanOpen: isOpen('scanDlg'),
    askOpen: isOpen('askDlg'),
  });
  if (!r) return;
  if (r.prevent) ev.preventDefault();
  const f = commands[r.cmd];
  if (f) Promise.resolve(f(r.arg)).catch((e) => console.error('command failed:', r.cmd, e));
}

// Buttons and boxes give up the focus so that Space and the arrows stay shortcuts.
function wireFocus() {
  document.addEventListener('mouseup', (ev) => {
    const el = ev.target && ev.target.closest && ev.target.closest('button, input[type="checkbox"]');
    if (el) setTimeout(() => el.blur(), 0);
  });
  document.addEventListener('change', (ev) => {
    const el = ev.target;
    if (el && (el.tagName === 'SELECT' || (el.tagName === 'INPUT' && el.type === 'checkbox'))) el.blur();
  });
}

function wire() {
  $('bOpen').addEventListener('click', openFiles);
  $('bFolder').addEventListener('click', openFolder);
  $('bClear').addEventListener('click', cmd.clearList);
  $('bSave').addEventListener('click', commands.save);
  $('bSaveAll').addEventListener('click', commands.saveAll);
  $('bScan').addEventListener('click', commands.scan);
  $('bSortP').addEventListener('click', () => cmd.sortParshiyot());
  $('mvUp').addEventListener('click', () => commands.move(-1));
  $('mvDn').addEventListener('click', () => commands.move(1));
  for (const [id, t] of [['tAuto', 'auto'], ['tScroll', 'scroll'], ['tMez', 'mezuza'], ['tTef', 'tefillin']]) {
    $(id).addEventListener('click', () => cmd.setDocType(t));
  }
  wireIntake();
  wireViewer();
  wirePanel({ setZoom, stepZoom });
  wireFocus();
  document.addEventListener('keydown', onKey);
}

setRenderers({
  list: renderList,
  item: drawItem,
  thumb: drawThumb,
  panel: () => {
    updatePanel();
    updateButtons();
  },
  view: drawView,
  frames: drawFrames,
  done: () => keepSession(),
});
wire();
mark({ list: true, view: true });
const prefsReady = useHostPrefs();
const messagesReady = loadCatalogues().catch((e) => console.error('messages not loaded', e));

// The list kept before this page was loaded again comes back, with a word on why (the host marks a reload
// after a crash of the page's process).
async function restoreKept() {
  const kept = keptSession();
  if (!kept || !window.api) return;
  cmd.restoreList(kept);
  await messagesReady;
  const lang = (window.i18n && window.i18n.lang) || 'ru';
  const id = window.__VELUMO_RELOADED === 'crash' ? 'page.list.restoredAfterCrash' : 'page.list.restored';
  setStatus(format(lang, id, { n: kept.items.length }));
}
// Start the engine early so the first photo does not wait for it; a failure shows on the first analysis.
engine.load().then(
  () => (document.documentElement.dataset.engine = 'ready'),
  (e) => {
    document.documentElement.dataset.engine = 'failed';
    console.error('engine failed to load', e);
  },
);

// With the host, the preferences and the language come from its file in the program's folder, and every
// later change goes there too.
async function useHostPrefs() {
  if (!window.api || typeof window.goPrefsRead !== 'function') return;
  let store;
  try {
    store = await openHostStore(window.api, [PREFS_KEY, LANG_KEY]);
  } catch (e) {
    console.error('preferences not read from the host', e);
    return;
  }
  // The page's own storage keeps a copy, for a page opened later without the host.
  usePrefsStore({
    getItem: (k) => store.getItem(k),
    setItem: (k, v) => {
      store.setItem(k, v);
      try {
        localStorage.setItem(k, v);
      } catch {
        // the copy is not needed
      }
    },
  });
  loadPrefs();
  const lang = store.getItem(LANG_KEY);
  if (lang && window.i18n && window.i18n.lang !== lang) window.i18n.set(lang);
  const tellHost = () => Promise.resolve(window.api.setLanguage && window.i18n && window.api.setLanguage(window.i18n.lang)).catch((e) => console.error('language not passed to the host', e));
  tellHost();
  // The language button's own handler switches first.
  $('bLang').addEventListener('click', () =>
    setTimeout(() => {
      if (!window.i18n) return;
      store.setItem(LANG_KEY, window.i18n.lang);
      tellHost();
    }),
  );
  mark({ list: true, view: true });
}

// Settles when no work is queued, the latest checks are applied and the page is drawn from them.
async function idle() {
  await queueEmpty();
  await checksSettled();
  await mark({});
}

// For the host and the tests.
window.velumo = {
  S,
  engine,
  curItem,
  idle,
  prefsReady,
  select: cmd.select,
  show: () => mark({ panel: true, view: true }),
  panel: { updatePanel, setMode: cmd.setMode },
};
restoreKept().catch((e) => console.error('the kept list did not come back', e));
openStartFiles();
