// Side panel view: filled from the state; its controls call the commands.
import { S, curItem, usable, isBlk, cropRect } from './state.js';
import * as cmd from './commands.js';
import { format } from './messages.js';
import { t, isolateAngles } from './i18n.js';

const $ = (id) => document.getElementById(id);

const HINTS = { scroll: 'page.panel.hint_scroll', mezuza: 'page.panel.hint_mezuza', tefillin: 'page.panel.hint_tefillin' };
const DETECTED = { scroll: 'page.panel.detected_scroll', mezuza: 'page.panel.detected_mezuza', tefillin: 'page.panel.detected_tefillin' };

const setText = (id, t) => {
  const el = $(id);
  if (el.textContent !== t) el.textContent = t;
};

// Skew text of an item: "+0.3°", and " ↻90°" for a quarter turn.
export function angleText(it) {
  const a = it.angle ?? 0;
  let t = (a > 0 ? '+' : '') + a.toFixed(1) + '°';
  if (it.q) t += ' ↻' + it.q * 90 + '°';
  return t;
}

// A warning as the engine gave it, {code, params}, formatted in the page's language (a text stays as it is).
export function warnText(w, lang = S.lang) {
  return typeof w === 'string' ? w : isolateAngles(format(lang, w.code, w.params || {}), lang);
}

function chip(text, ok) {
  const d = document.createElement('div');
  d.className = 'chip' + (ok ? ' ok' : '');
  d.textContent = text;
  return d;
}

export function updatePanel() {
  const it = curItem();
  const ok = usable(it);
  const blk = isBlk();
  const col = ok && it.cols ? it.cols[it.col] : null;
  setText('fName', it ? it.name : '—');
  if (ok) {
    const r = cropRect(it);
    setText('fInfo', it.W + '×' + it.H + ' → ' + (r.x1 - r.x0) + '×' + (r.y1 - r.y0));
  } else setText('fInfo', '—');
  setText('angleV', ok ? angleText(it) : '—');
  setText('colV', !ok ? '—' : !it.found ? t('page.panel.not_found') : blk ? t('page.item.all_text') : t('page.panel.column_of', { n: it.ncols - it.col, total: it.ncols }));
  setText('linesV', col && col.lines !== null && col.lines !== undefined ? t('page.item.lines', { n: col.lines }) : '—');
  const exp = $('expLines');
  if (document.activeElement !== exp) exp.value = String(S.exp[S.docType] ?? 0);
  const wl = $('warnList');
  wl.textContent = '';
  if (col) {
    for (const w of col.warns || []) wl.append(chip(warnText(w), false));
    if (col.warp && S.dewarp && !col.manual) wl.append(chip(t('page.panel.dewarped', { px: Math.round(col.warp.maxDev) }), true));
    if (!(col.warns || []).length) wl.append(chip(t('page.panel.no_warnings'), true));
    wl.append(chip(t('page.panel.letter_height', { px: it.letterH }), true));
  }
  const allCols = $('allCols');
  allCols.checked = !!S.allCols;
  allCols.disabled = blk;
  const skip = $('colSkip');
  skip.disabled = !(ok && S.docType === 'scroll' && S.allCols);
  setText('colSkip', t(col && col.exclude ? 'page.panel.col_keep' : 'page.panel.col_skip'));
  $('dewarp').checked = !!S.dewarp;
  $('look').value = S.look;
  $('fmt').value = S.fmt;
  setText('frameV', ok ? t(it.manual ? 'page.panel.frame_manual' : 'page.panel.frame_auto') : '—');
  $('colL').disabled = !(ok && S.docType === 'scroll' && it.col > 0);
  $('colR').disabled = !(ok && S.docType === 'scroll' && it.col < it.ncols - 1);
  // A type is claimed as detected only once a photo has been analysed in it.
  setText('typeHint', (S.auto && S.items.some(usable) ? t(DETECTED[S.docType]) + ' · ' : '') + t(HINTS[S.docType]));
  setText('warnCount', S.flagged > 0 ? '(' + S.flagged + ')' : '');
  $('tAuto').classList.toggle('on', !!S.auto);
  for (const [id, t] of [['tScroll', 'scroll'], ['tMez', 'mezuza'], ['tTef', 'tefillin']]) {
    $(id).classList.toggle('on', !S.auto && S.docType === t);
  }
  for (const id of ['bSortP', 'mvUp', 'mvDn']) $(id).hidden = S.docType !== 'tefillin';
  $('secCol').hidden = S.docType !== 'scroll';
  $('secWarp').hidden = S.docType === 'mezuza';
  $('whiteRow').hidden = S.docType === 'scroll';
  $('whiten').checked = S.docType === 'mezuza' ? !!S.whitenM : !!S.whiten;
  $('frameReset').disabled = !(ok && it.manual);
  for (const b of document.querySelectorAll('button.ang')) b.disabled = !ok;
  $('angAuto').disabled = !ok;
  setText('marginV', S.margin + ' px');
  $('margin').value = String(S.margin);
  setText('outDir', S.outDir || t(window.api ? 'page.panel.out_beside' : 'page.panel.out_downloads'));
}

export function updateButtons() {
  $('bSave').disabled = !usable(curItem());
  $('bSaveAll').disabled = !S.items.some((it) => it.ready && !it.error);
  $('mResult').classList.toggle('on', S.mode === 'result');
  $('mPage').classList.toggle('on', S.mode === 'page');
}

export function showAbout(on) {
  $('aboutDlg').hidden = !on;
  if (on) $('aboutClose').focus();
}

// Wires the panel's controls and the toolbar's view buttons; zoom: the viewer's {setZoom, stepZoom}.
export function wirePanel({ setZoom, stepZoom }) {
  const on = (id, ev, f) => $(id).addEventListener(ev, f);
  on('mResult', 'click', () => cmd.setMode('result'));
  on('mPage', 'click', () => cmd.setMode('page'));
  on('zIn', 'click', () => stepZoom(1));
  on('zOut', 'click', () => stepZoom(-1));
  on('zWidth', 'click', () => setZoom('width'));
  on('zFit', 'click', () => setZoom('fit'));
  on('z100', 'click', () => setZoom(1));
  for (const b of document.querySelectorAll('button.ang')) b.addEventListener('click', () => cmd.changeAngle(Number(b.dataset.ang)));
  on('angAuto', 'click', cmd.angAuto);
  on('rotL', 'click', () => cmd.rotateQ(-1));
  on('rotR', 'click', () => cmd.rotateQ(1));
  on('rot180', 'click', () => cmd.rotateQ(2));
  on('colL', 'click', () => cmd.changeCol(-1));
  on('colR', 'click', () => cmd.changeCol(1));
  on('colSkip', 'click', cmd.toggleSkip);
  on('allCols', 'change', () => cmd.setAllCols($('allCols').checked));
  on('frameReset', 'click', cmd.frameReset);
  on('margin', 'input', () => cmd.setMargin(Number($('margin').value)));
  on('whiten', 'change', () => cmd.setWhiten($('whiten').checked));
  on('dewarp', 'change', () => cmd.setDewarp($('dewarp').checked));
  on('look', 'change', () => cmd.setLook($('look').value));
  on('fmt', 'change', () => cmd.setFmt($('fmt').value));
  on('expLines', 'change', () => {
    const v = Number($('expLines').value);
    cmd.setExpected(Number.isFinite(v) && $('expLines').value !== '' ? Math.max(0, v) : 0);
  });
  on('bNextWarn', 'click', cmd.nextFlagged);
  on('outPick', 'click', async () => {
    if (!window.api) return;
    const d = await window.api.pickDir();
    if (d) cmd.setOutDir(d);
  });
  on('outDef', 'click', () => cmd.setOutDir(null));
  on('status', 'dblclick', () => {
    if (window.api && S.lastSaved) window.api.show(S.lastSaved).catch((e) => console.error(e));
  });
  on('bAbout', 'click', () => showAbout(true));
  on('aboutClose', 'click', () => showAbout(false));
  on('aboutDlg', 'click', (ev) => {
    if (ev.target === $('aboutDlg')) showAbout(false);
  });
}
