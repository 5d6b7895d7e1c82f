// Page pipeline entry: loads the preferences, wires every control and the keyboard, starts the engine.
import { S, PREFS_KEY, LANG_KEY, loadPrefs, loadLang, usePrefsStore, curItem } from './state.js';
import { openHostStore } from './prefstore.js';
import { engine } from './engine.js';
import { setRenderers, mark } from './scheduler.js';
import * as cmd from './commands.js';
import { renderList, drawItem, openFiles, openFolder, wireIntake, openStartFiles } from './list.js';
import { drawView, drawFrames, drawThumb, wireViewer, setZoom, stepZoom } from './viewer.js';
import { updatePanel, updateButtons, showAbout, wirePanel } from './panel.js';
import { saveCurrentAsk, saveAllAsk } from './naming.js';
import { scanToggle, isScanItem, scanSaveManual, scanSaveAll, scanButton, scanStatus } from './scanner.js';
import { keyCommand, targetKind } from './keys.js';
import { queueEmpty } from './queue.js';
import { checksSettled } from './checks.js';
import { loadCatalogues } from './messages.js';
import { fillTexts } from './i18n.js';
import { keepSession, keptSession } from './session.js';
import { setStatus, drawStatus } from './status.js';

const $ = (id) => document.getElementById(id);

loadPrefs();
loadLang(navigator.language);
// Start the engine early so the first photo does not wait for it; it is reported ready once the texts are shown.
const engineReady = engine.load();
engineReady.catch(() => {}); // its outcome is shown below, once the page is wired
// Every text comes from the catalogue: nothing is drawn before it is read.
await loadCatalogues().catch((e) => console.error('messages not loaded', e));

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
  $('bLang').addEventListener('click', () => cmd.nextLanguage());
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
  texts: () => {
    fillTexts(document);
    drawStatus();
    scanButton();
    scanStatus();
  },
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
fillTexts(document);
mark({ texts: true, list: true, view: true });
const prefsReady = useHostPrefs();

// The list kept before this page was loaded again comes back, with a word on why (the host marks a reload
// after a crash of the page's process).
async function restoreKept() {
  const kept = keptSession();
  if (!kept || !window.api) return;
  cmd.restoreList(kept);
  const id = window.__VELUMO_RELOADED === 'crash' ? 'page.list.restoredAfterCrash' : 'page.list.restored';
  setStatus(id, { n: kept.items.length });
}
// A failure of the engine shows on the first analysis.
engineReady.then(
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
  if (lang && lang !== S.lang) cmd.setLanguage(lang);
  else cmd.tellHostLanguage();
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
// The page's language, for the host and the tests.
Object.defineProperty(window, 'i18n', {
  value: {
    get lang() {
      return S.lang;
    },
    set: (l) => cmd.setLanguage(l),
  },
  configurable: true,
});
restoreKept().catch((e) => console.error('the kept list did not come back', e));
openStartFiles();
