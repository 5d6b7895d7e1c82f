// Item list view: status lines and rows drawn from the state, and the intake of files into the commands.
import { S, isBlk } from './state.js';
import { PARSHA } from './doc.js';
import { addEntries, select } from './commands.js';
import { mark } from './scheduler.js';
import { pathsOfUriList } from './bridge.js';
import { t, isolateAngles } from './i18n.js';

const pad3 = (n) => String(n).padStart(3, '0');

// Status text and class of an item's list line, in the state's language.
export function stLine(it, s = S) {
  const tx = (id, params) => t(id, params, s);
  if (it.error) return [tx(it.errId || 'page.item.open_failed'), 'warn'];
  if (!it.ready) return [tx('page.item.processing'), ''];
  if (it.dup) return [tx('page.item.duplicate', { name: it.dup }), 'flag'];
  if (!it.found) return [tx('page.item.no_text'), 'warn'];
  let line = it.flag ? '⚠ ' : '';
  if (it.scanNum !== undefined && it.scanNum !== null) {
    line += '№' + pad3(it.scanNum) + (it.parts > 1 ? '_' + it.part : '') + ' · ';
  }
  // The Hebrew name is isolated, so that the numbers after it keep their left-to-right order.
  if (s.docType === 'tefillin' && it.parsha) line += '\u2068' + (PARSHA[it.parsha.k] ?? it.parsha.k) + (it.parsha.sure ? '' : '?') + '\u2069 · ';
  const a = it.angle ?? 0;
  let angles = (a > 0 ? '+' : '') + a.toFixed(1) + '°';
  if (it.q) angles += ' · ↻' + it.q * 90 + '°';
  line += isolateAngles(angles, s.lang) + ' · ';
  // The saved columns and their line counts are the latest check's.
  const sc = it.savedCols || [];
  if (isBlk(s)) line += tx('page.item.all_text');
  else if (sc.length > 1) line += tx('page.item.columns', { n: sc.length });
  else line += tx('page.item.column_of', { n: (it.col ?? 0) + 1, total: it.ncols });
  const counts = it.savedLines || [];
  if (counts.length === 1) line += ' · ' + tx('page.item.lines', { n: counts[0] });
  else if (counts.length) line += ' · ' + tx('page.item.lines_several', { counts: counts.join('/') });
  if (it.saved) return [tx('page.item.saved') + ' · ' + line.replace(/^⚠ /, ''), it.flag ? 'flag' : 'ok'];
  return [line, it.flag ? 'flag' : ''];
}

const $ = (id) => document.getElementById(id);

// A new row for the item, its texts and thumbnail filled by drawItem.
function newRow(it) {
  const li = document.createElement('li');
  const th = document.createElement('div');
  th.className = 'th';
  const txt = document.createElement('div');
  txt.className = 'txt';
  const nm = document.createElement('div');
  nm.className = 'nm';
  const st = document.createElement('div');
  st.className = 'st';
  txt.append(nm, st);
  li.append(th, txt);
  li.addEventListener('click', () => select(S.items.indexOf(it)));
  return li;
}

// The rows in the list's order: an item keeps the row it has, so that a batch added to a long list (or a
// removal, a new order) builds only the rows that are new, and the list is replaced in one step.
export function renderList() {
  const list = $('list');
  const rows = S.items.map((it) => {
    if (!it.li) it.li = newRow(it);
    return it.li;
  });
  list.replaceChildren(...rows);
  for (const it of S.items) drawItem(it);
  $('count').textContent = S.items.length ? t('page.list.count', { n: S.items.length }) : t('page.list.empty');
  $('empty').hidden = S.items.length > 0;
  $('canvasWrap').hidden = S.items.length === 0;
}

let shownCur = null; // the item last scrolled into view as the current one

export function drawItem(it) {
  const li = it && it.li;
  if (!li || !S.items.includes(it)) return;
  const cur = S.items[S.cur] === it;
  li.classList.toggle('cur', cur);
  li.classList.toggle('flag', !!it.flag);
  li.querySelector('.nm').textContent = it.name;
  li.title = it.path || it.name;
  const [text, cls] = stLine(it);
  const st = li.querySelector('.st');
  st.textContent = text;
  st.className = 'st' + (cls ? ' ' + cls : '');
  const th = li.querySelector('.th');
  if (th.firstChild !== (it.thumb || null)) {
    th.textContent = '';
    if (it.thumb) th.append(it.thumb);
  }
  if (cur && shownCur !== it) {
    shownCur = it;
    li.scrollIntoView({ block: 'nearest' });
  }
}

export async function openFiles() {
  if (window.api) addEntries(await window.api.openFiles());
  else $('fileInput').click();
}

export async function openFolder() {
  if (window.api) addEntries(await window.api.openFolder());
  else $('fileInput').click();
}

// The save flow's way to have one row drawn again.
export const updateListItem = (it) => mark({ item: it });

// Files the host was started with ("Open with" from the desktop), taken off the window once added.
export function openStartFiles(g = window, add = addEntries) {
  const entries = g.__START_FILES;
  delete g.__START_FILES;
  if (Array.isArray(entries) && entries.length) add(entries);
}

// The page's own intake: the hidden chooser and drag and drop.
export function wireIntake() {
  const input = $('fileInput');
  input.addEventListener('change', () => {
    const files = Array.from(input.files || []);
    if (files.length) addEntries(files.map((f) => ({ name: f.name, dir: '', file: f })));
    input.value = '';
  });
  const stage = $('stage');
  const over = (ev) => {
    const types = Array.from((ev.dataTransfer && ev.dataTransfer.types) || []);
    if (!types.includes('Files') && !types.includes('text/uri-list')) return;
    ev.preventDefault();
    stage.classList.add('drag');
  };
  document.addEventListener('dragenter', over);
  document.addEventListener('dragover', over);
  document.addEventListener('dragleave', (ev) => {
    if (!ev.relatedTarget) stage.classList.remove('drag');
  });
  document.addEventListener('drop', async (ev) => {
    ev.preventDefault();
    stage.classList.remove('drag');
    const dt = ev.dataTransfer;
    const files = Array.from((dt && dt.files) || []);
    // With the host, dropped files and folders are opened by their paths: the host decodes every format
    // and the crops go next to the photos.
    if (window.api) {
      let paths = files.map((f) => window.api.pathFor(f)).filter(Boolean);
      if (!paths.length && dt) paths = pathsOfUriList(dt.getData('text/uri-list'));
      if (paths.length) {
        const got = await window.api.expand(paths);
        if (got.length) {
          addEntries(got);
          return;
        }
      }
    }
    const imgs = files.filter((f) => (f.type || '').startsWith('image/'));
    if (imgs.length) addEntries(imgs.map((f) => ({ name: f.name, dir: '', file: f })));
  });
}
