// Side panel view: filled from the state; its controls call the commands.
import { S, curItem, usable, isBlk, cropRect } from './state.js';
import * as cmd from './commands.js';
import { format } from './messages.js';

const $ = (id) => document.getElementById(id);

const HINTS = {
  scroll: 'Свиток: выпрямление и плотная обрезка по буквам; каждая полная колонка на фото сохраняется отдельным файлом.',
  mezuza: 'Мезуза: выпрямление (в том числе снимков, сделанных боком или вверх ногами) и чистая прямоугольная обрезка вокруг текста; стол по краям убирается, больше ничего не выбеливается (по желанию — галочка ниже).',
  tefillin: 'Тфилин: выпрямление и чистая обрезка вокруг текста; по желанию — выбеливание всего вне текста.',
};
const DETECTED = { scroll: 'определено: свиток', mezuza: 'определено: мезуза', tefillin: 'определено: тфилин' };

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

// A warning as the engine gave it: a text, or {code, params} formatted in the page's language.
export function warnText(w, lang = (globalThis.window && window.i18n && window.i18n.lang) || 'ru') {
  return typeof w === 'string' ? w : format(lang, w.code, w.params || {});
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
  setText('colV', !ok ? '—' : !it.found ? 'не найдено' : blk ? 'весь текст' : it.ncols - it.col + ' из ' + it.ncols + ' (справа)');
  setText('linesV', col && col.lines !== null && col.lines !== undefined ? col.lines + ' строк' : '—');
  const exp = $('expLines');
  if (document.activeElement !== exp) exp.value = String(S.exp[S.docType] ?? 0);
  const wl = $('warnList');
  wl.textContent = '';
  if (col) {
    for (const w of col.warns || []) wl.append(chip(warnText(w), false));
    if (col.warp && S.dewarp && !col.manual) wl.append(chip('строки изогнуты (до ' + Math.round(col.warp.maxDev) + ' px): выпрямлено', true));
    if (!(col.warns || []).length) wl.append(chip('Предупреждений нет', true));
    wl.append(chip('высота букв ~' + it.letterH + ' px', true));
  }
  const allCols = $('allCols');
  allCols.checked = !!S.allCols;
  allCols.disabled = blk;
  const skip = $('colSkip');
  skip.disabled = !(ok && S.docType === 'scroll' && S.allCols);
  setText('colSkip', col && col.exclude ? 'Сохранять эту колонку' : 'Не сохранять эту колонку');
  $('dewarp').checked = !!S.dewarp;
  $('look').value = S.look;
  $('fmt').value = S.fmt;
  setText('frameV', ok ? (it.manual ? 'вручную' : 'авто') : '—');
  $('colL').disabled = !(ok && S.docType === 'scroll' && it.col > 0);
  $('colR').disabled = !(ok && S.docType === 'scroll' && it.col < it.ncols - 1);
  // A type is claimed as detected only once a photo has been analysed in it.
  setText('typeHint', (S.auto && S.items.some(usable) ? DETECTED[S.docType] + ' · ' : '') + HINTS[S.docType]);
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
  setText('outDir', S.outDir || (window.api ? 'рядом с фотографиями, в папке «crop»' : 'папка загрузок браузера'));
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
