// Saving: every saved column rendered by the engine, encoded, and written by the host (or downloaded).
import { S, curItem } from './state.js';
import { engine } from './engine.js';
import { fileNamesOfList } from './doccalls.js';
import { updateListItem } from './list.js';
import { show } from './viewer.js';
import { setStatus, setProgress } from './status.js';
import { msg } from './i18n.js';
import { errText } from './docapi.js';

const DOWNLOAD_KEEP_MS = 5000; // the download's object address outlives the browser's read of it
const DOWNLOAD_GAP_MS = 250; // browsers drop downloads that follow each other too fast

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const lastElement = (p) => String(p).split(/[\\/]/).pop();
const folderOf = (p) => String(p).replace(/[\\/][^\\/]*$/, '');

// Column ci of the item encoded in the output format (JPEG at quality 0.95, or PNG).
export const toBlob = (it, ci) => engine.colImage(it, ci, S.fmt === 'png' ? 'png' : 'jpg');

function download(name, bytes) {
  const url = URL.createObjectURL(new Blob([bytes], { type: S.fmt === 'png' ? 'image/png' : 'image/jpeg' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_KEEP_MS);
}

// The file names of one item of the save list (the list when one is set): [{ci, name}].
async function namesOf(it) {
  const list = S.saveList || S.items;
  const at = list.indexOf(it);
  return (await fileNamesOfList(at >= 0 ? list : [it]))[at >= 0 ? at : 0] || [];
}

// Saves the item's columns one file after another; rejects at the first failure (files written stay).
// opts.dir: a folder before every other destination; opts.replace: overwrite a scanner item's earlier files;
// opts.names: its file names when the caller named the whole list at once (see fileNamesOfList).
export async function saveItem(it, opts = {}) {
  const names = opts.names || (await namesOf(it));
  const api = window.api;
  const results = [];
  for (let k = 0; k < names.length; k++) {
    const { ci, name } = names[k];
    const bytes = await toBlob(it, ci);
    if (api) {
      let p;
      if (opts.replace && it.scanPaths && it.scanPaths[k] && api.replace) p = await api.replace(it.scanPaths[k], bytes);
      else p = await api.save({ dir: it.dir || '', outDir: opts.dir || S.saveDir || S.outDir || '', name, data: bytes });
      results.push(p);
      S.lastSaved = p;
    } else {
      download(name, bytes);
      results.push(name);
      await sleep(DOWNLOAD_GAP_MS);
    }
  }
  it.saved = results.length ? results : null;
  updateListItem(it);
  return results;
}

export async function saveCurrent() {
  const it = curItem();
  if (!it || !it.ready || it.error) return;
  try {
    const res = await saveItem(it);
    if (res.length === 1) setStatus('page.status.saved', { path: res[0] });
    else setStatus('page.status.saved_columns', { n: res.length, names: res.map(lastElement).join(', ') });
  } catch (e) {
    setStatus('page.status.save_failed', { error: errText(e) }, true);
  }
}

// Saves every savable item in list order (the save list when one is set), with progress and a summary. The
// whole list is named in one engine call before the first file is written.
export async function saveAll() {
  const src = S.saveList || S.items;
  const list = src.filter((it) => it.ready && !it.error && !it.dup);
  let files = 0;
  try {
    const names = await fileNamesOfList(src);
    const namesOfItem = new Map(src.map((it, i) => [it, names[i]]));
    for (let n = 0; n < list.length; n++) {
      setProgress('page.progress.saving', { done: n + 1, total: list.length });
      files += (await saveItem(list[n], { names: namesOfItem.get(list[n]) })).length;
    }
    setStatus([
      S.lastSaved ? msg('page.status.files_saved_to', { n: files, folder: folderOf(S.lastSaved) }) : msg('page.status.files_saved', { n: files }),
      S.flagged > 0 && msg('page.status.with_warnings', { n: S.flagged }),
    ]);
  } catch (e) {
    setStatus('page.status.save_error', { error: errText(e) }, true);
  } finally {
    setProgress(null);
    engine.dropCache();
    show();
  }
  return files;
}
