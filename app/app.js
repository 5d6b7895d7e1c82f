// Page pipeline entry: loads the preferences, wires every control and the keyboard, starts the engine.
import { S, loadPrefs, savePrefs, curItem } from './state.js';
import { hooks } from './doc.js';
import { engine } from './engine.js';
import { renderList, openFiles, openFolder, clearList, wireIntake, select, openStartFiles } from './list.js';
import { show, wireViewer, setZoom, stepZoom } from './viewer.js';
import * as panel from './panel.js';
import { keyCommand, targetKind } from './keys.js';
import './document.js';

const $ = (id) => document.getElementById(id);

loadPrefs();

// Choosing a type by hand (the document logic may replace this through hooks.setDocType).
function setDocType(t) {
  if (hooks.setDocType) return hooks.setDocType(t);
  if (t === 'auto') {
    S.auto = true;
  } else {
    S.auto = false;
    S.docType = t;
  }
  savePrefs();
  for (const it of S.items) it.saved = null;
  panel.updatePanel();
  if (t !== 'auto') panel.reanalyseAll();
}

const isOpen = (id) => !$(id).hidden;

const commands = {
  about: () => panel.showAbout(!isOpen('aboutDlg')),
  aboutClose: () => panel.showAbout(false),
  scan: () => hooks.scanToggle && hooks.scanToggle(),
  save: () => hooks.saveCurrentAsk && hooks.saveCurrentAsk(),
  saveAll: () => hooks.saveAllAsk && hooks.saveAllAsk(),
  open: () => openFiles(),
  next: () => panel.selectNext(1),
  prev: () => panel.selectNext(-1),
  move: (d) => hooks.moveItem && hooks.moveItem(d),
  col: (d) => panel.changeCol(d),
  angle: (d) => panel.changeAngle(d),
  mode: () => panel.setMode(S.mode === 'result' ? 'page' : 'result'),
  zoomStep: (d) => stepZoom(d),
  zoom: (z) => setZoom(z),
  rotate: (d) => panel.rotateQ(d),
  skip: () => panel.toggleSkip(),
  nextWarn: () => (hooks.nextFlagged ? hooks.nextFlagged() : panel.nextFlagged()),
  remove: () => panel.removeCurrent(),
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
  $('bClear').addEventListener('click', clearList);
  $('bSave').addEventListener('click', commands.save);
  $('bSaveAll').addEventListener('click', commands.saveAll);
  $('bScan').addEventListener('click', commands.scan);
  $('bSortP').addEventListener('click', () => hooks.sortParshiyot && hooks.sortParshiyot());
  $('mvUp').addEventListener('click', () => commands.move(-1));
  $('mvDn').addEventListener('click', () => commands.move(1));
  for (const [id, t] of [['tAuto', 'auto'], ['tScroll', 'scroll'], ['tMez', 'mezuza'], ['tTef', 'tefillin']]) {
    $(id).addEventListener('click', () => setDocType(t));
  }
  wireIntake();
  wireViewer();
  panel.wirePanel();
  wireFocus();
  document.addEventListener('keydown', onKey);
}

wire();
renderList();
panel.updatePanel();
panel.updateButtons();
show();
// Start the engine early so the first photo does not wait for it; a failure shows on the first analysis.
engine.load().then(
  () => (document.documentElement.dataset.engine = 'ready'),
  (e) => {
    document.documentElement.dataset.engine = 'failed';
    console.error('engine failed to load', e);
  },
);

// For the document logic, the scanner watch and the tests.
window.velumo = { S, hooks, engine, select, show, panel, curItem };
openStartFiles();
