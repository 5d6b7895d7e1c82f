// The engine's document and export calls as the page uses them: summaries in, derived fields out.
import { S } from './state.js';
import { engine } from './engine.js';
import { summaryOf, docSettings, nameSettings } from './docapi.js';
import { format, hasMessage, loadCatalogues } from './messages.js';

const call = async (name, args, buffers) => (await engine.call(name, args, buffers)).result;

// The engine reports warnings as {code, params}; the page shows texts in its source language (Russian),
// which the language layer translates when shown. Each column's list becomes a list of texts.
export const warningTexts = (check) => ({
  ...check,
  items: check.items.map((it) => ({
    ...it,
    warns: (it.warns || []).map((col) => col.map((w) => (typeof w === 'string' ? w : format('ru', w.code, w.params)))),
  })),
});

let catalogues = null;
const messagesReady = () => {
  if (hasMessage('ru', 'warn.no_text')) return Promise.resolve();
  // A failed load leaves the ids to be shown; the next check tries again.
  catalogues ||= loadCatalogues().catch((e) => {
    catalogues = null;
    console.error('velumo: messages:', e);
  });
  return catalogues;
};

// Checks of every given item, in list order: {items: [{checked, warns, dup, flag, parsha}], flagged}; warns
// per column as texts.
export const checkItems = async (items) => {
  const [check] = await Promise.all([
    call('checkAll', { items: items.map((it) => summaryOf(it)), doc: docSettings() }),
    messagesReady(),
  ]);
  return warningTexts(check);
};

// Parsha ordering: {sorted, order, fields, sets, unsure}.
export const sortItems = (items) =>
  call('sortParshiyot', { items: items.map((it) => summaryOf(it, { sig: true })), doc: docSettings() });

// Reading order of a scan's analysed parts: list of {index, seq, part, name}, or null.
export const partOrder = (parts) => call('orderParts', { parts: parts.map((it) => summaryOf(it)) });

// The type a batch's probes point to so far: {type, decided, probes} (probes: most images to probe).
export const typeOfBatch = (lines, remembered) =>
  call('typeOfBatch', { lines: lines.map((n) => n ?? null), remembered });

// Saved column indices of each item, right to left.
export const savedColsOf = (items) => {
  const doc = docSettings();
  return Promise.all(items.map((it) => call('savedCols', { item: summaryOf(it), doc })));
};

// File names of item `index` of a save list: [{ci, name}].
export const fileNamesOf = (list, index) =>
  call('fileNames', { items: list.map((it) => summaryOf(it)), index, doc: docSettings(), naming: nameSettings() });

// Tefillin pair groups over a save list (indices), or null.
export const groupsOf = (items, host) =>
  call('tefGroups', { items: items.map((it) => summaryOf(it)), docType: S.docType, host: !!host });

// The DUK subfolder of the type and the prefix of its numbered folders.
export const dukFolderOf = (docType) => call('dukFolder', { docType });
