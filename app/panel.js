// Side panel and commands: filling the panel from the state, and every correction the user can make.
import { S, curItem, usable, isBlk, cropRect, savePrefs, round1 } from './state.js';
import { hooks } from './doc.js';
import { enqueue } from './queue.js';
import { engine } from './engine.js';
import { show, keepScroll, refreshThumb, setZoom, stepZoom } from './viewer.js';
import { updateListItem, renderList, select } from './list.js';
import { setStatus } from './status.js';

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
    for (const w of col.warns || []) wl.append(chip(w, false));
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
  setText('typeHint', (S.auto ? DETECTED[S.docType] + ' · ' : '') + HINTS[S.docType]);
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

const ready = () => {
  const it = curItem();
  return it && it.ready ? it : null;
};
const runChecks = () => {
  if (hooks.checkAll) hooks.checkAll();
};

export async function reanalyse(it, keepCol) {
  await enqueue(() => engine.analyse(it, keepCol));
  updateListItem(it);
  await show();
}

export function changeAngle(d) {
  const it = ready();
  if (!it) return;
  it.angle = round1((it.angle ?? 0) + d);
  return reanalyse(it, true);
}

export function rotateQ(d) {
  const it = ready();
  if (!it) return;
  it.q = ((it.q ?? 0) + d + 4) % 4;
  it.saved = null;
  return reanalyse(it, false);
}

export function setCol(it, n) {
  it.col = n;
  it.box = it.cols[n].box;
  it.manual = !!it.cols[n].manual;
  if (S.mode === 'page') keepScroll();
  refreshThumb(it);
  updateListItem(it);
  return show();
}

export function changeCol(d) {
  const it = ready();
  if (!it || S.docType !== 'scroll' || !it.cols) return;
  const n = it.col + d;
  if (n < 0 || n > it.ncols - 1) return;
  return setCol(it, n);
}

export function setMode(m) {
  S.mode = m;
  S.zoom = S.zooms[m] ?? (m === 'page' ? 'fit' : 'width');
  return show();
}

export function toggleSkip() {
  const it = ready();
  if (!it || S.docType !== 'scroll' || !S.allCols || !it.cols) return;
  const c = it.cols[it.col];
  c.exclude = !c.exclude;
  it.saved = null;
  runChecks();
  keepScroll();
  return show();
}

export function resetSaved() {
  for (const it of S.items) {
    it.saved = null;
    updateListItem(it);
  }
}

export function rerender() {
  const it = ready();
  if (!it) return;
  refreshThumb(it);
  updateListItem(it);
  keepScroll();
  return show();
}

export function angAuto() {
  const it = ready();
  if (!it) return;
  it.angle = null;
  it.col = null;
  return reanalyse(it, false);
}

export function frameReset() {
  const it = ready();
  if (!it || !it.cols) return;
  const c = it.cols[it.col];
  if (!c.auto) return;
  Object.assign(c.box, { x0: c.auto.x0, y0: c.auto.y0, x1: c.auto.x1, y1: c.auto.y1 });
  c.manual = false;
  it.manual = false;
  it.saved = null;
  refreshThumb(it);
  updateListItem(it);
  keepScroll();
  return show();
}

// Removes the current item without asking.
export function removeCurrent() {
  const it = curItem();
  if (!it) return;
  if (S.cache.it === it) engine.dropCache(it);
  if (S.cache.it === it) S.cache = { it: null, rot: null };
  if (it.url && it.url.startsWith('blob:')) URL.revokeObjectURL(it.url);
  S.items.splice(S.cur, 1);
  if (S.cur >= S.items.length) S.cur = S.items.length - 1;
  renderList();
  runChecks();
  return show();
}

export function showAbout(on) {
  $('aboutDlg').hidden = !on;
  if (on) $('aboutClose').focus();
}

export function selectNext(d) {
  if (!S.items.length) return;
  const i = S.cur < 0 ? 0 : S.cur + d;
  if (i >= 0 && i < S.items.length) select(i);
}

export function nextFlagged() {
  const n = S.items.length;
  if (!n) return;
  const start = S.cur < 0 ? -1 : S.cur;
  for (let k = 1; k <= n; k++) {
    const i = (((start + k) % n) + n) % n;
    if (S.items[i].flag) return select(i);
  }
  setStatus('Предупреждений нет');
}

// Wires the panel's controls and the toolbar's view buttons.
export function wirePanel() {
  const on = (id, ev, f) => $(id).addEventListener(ev, f);
  on('mResult', 'click', () => setMode('result'));
  on('mPage', 'click', () => setMode('page'));
  on('zIn', 'click', () => stepZoom(1));
  on('zOut', 'click', () => stepZoom(-1));
  on('zWidth', 'click', () => setZoom('width'));
  on('zFit', 'click', () => setZoom('fit'));
  on('z100', 'click', () => setZoom(1));
  for (const b of document.querySelectorAll('button.ang')) b.addEventListener('click', () => changeAngle(Number(b.dataset.ang)));
  on('angAuto', 'click', angAuto);
  on('rotL', 'click', () => rotateQ(-1));
  on('rotR', 'click', () => rotateQ(1));
  on('rot180', 'click', () => rotateQ(2));
  on('colL', 'click', () => changeCol(-1));
  on('colR', 'click', () => changeCol(1));
  on('colSkip', 'click', toggleSkip);
  on('allCols', 'change', () => {
    S.allCols = $('allCols').checked;
    savePrefs();
    for (const it of S.items) it.saved = null;
    runChecks();
    for (const it of S.items) updateListItem(it);
    keepScroll();
    show();
  });
  on('frameReset', 'click', frameReset);
  on('margin', 'input', () => {
    S.margin = Number($('margin').value);
    savePrefs();
    for (const it of S.items) if (it.ready) {
      it.saved = null;
      updateListItem(it);
    }
    const it = ready();
    if (it && !it.error) {
      refreshThumb(it);
      updateListItem(it);
      keepScroll();
      show();
    }
    updatePanel();
  });
  on('whiten', 'change', () => {
    if (S.docType === 'mezuza') S.whitenM = $('whiten').checked;
    else S.whiten = $('whiten').checked;
    savePrefs();
    resetSaved();
    reanalyseAll();
  });
  on('dewarp', 'change', () => {
    S.dewarp = $('dewarp').checked;
    savePrefs();
    resetSaved();
    rerender();
    updatePanel();
  });
  on('look', 'change', () => {
    S.look = $('look').value;
    savePrefs();
    resetSaved();
    rerender();
  });
  on('fmt', 'change', () => {
    S.fmt = $('fmt').value;
    savePrefs();
  });
  on('expLines', 'change', () => {
    const v = Number($('expLines').value);
    S.exp = { ...S.exp, [S.docType]: Number.isFinite(v) && $('expLines').value !== '' ? Math.max(0, v) : 0 };
    savePrefs();
    runChecks();
  });
  on('bNextWarn', 'click', nextFlagged);
  on('outPick', 'click', async () => {
    if (!window.api) return;
    const d = await window.api.pickDir();
    if (d) {
      S.outDir = d;
      savePrefs();
      updatePanel();
    }
  });
  on('outDef', 'click', () => {
    S.outDir = null;
    savePrefs();
    updatePanel();
  });
  on('status', 'dblclick', () => {
    if (window.api && S.lastSaved) window.api.show(S.lastSaved).catch((e) => console.error(e));
  });
  on('bAbout', 'click', () => showAbout(true));
  on('aboutClose', 'click', () => showAbout(false));
  on('aboutDlg', 'click', (ev) => {
    if (ev.target === $('aboutDlg')) showAbout(false);
  });
}

// Every ready item analysed again, the current one first (the document logic may replace this).
export function reanalyseAll() {
  if (hooks.reanalyseAll) return hooks.reanalyseAll();
  const cur = curItem();
  const order = [cur, ...S.items.filter((x) => x !== cur)].filter((x) => x && x.ready && !x.error);
  const tails = order.map((it) =>
    enqueue(async () => {
      await engine.analyse(it, true);
      updateListItem(it);
      if (curItem() === it) await show();
    }),
  );
  return Promise.all(tails);
}
