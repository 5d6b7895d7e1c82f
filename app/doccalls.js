// The engine's document and export calls as the page uses them: summaries in, derived fields out.
import { S } from './state.js';
import { engine } from './engine.js';
import { summaryOf, docSettings, nameSettings } from './docapi.js';

const call = async (name, args, buffers) => (await engine.call(name, args, buffers)).result;

// Checks of every given item, in list order: {items: [{checked, warns, dup, flag, parsha}], flagged}; warns
// per column as the engine gives them, {code, params}, formatted in the page's language where they are shown.
export const checkItems = (items) => call('checkAll', { items: items.map((it) => summaryOf(it)), doc: docSettings() });

// Parsha ordering: {sorted, order, fields, sets, unsure}.
export const sortItems = (items) =>
  call('sortParshiyot', { items: items.map((it) => summaryOf(it, { sig: true })), doc: docSettings() });

// Reading order of a scan's analysed parts: list of {index, seq, part, name}, or null.
export const partOrder = (parts) => call('orderParts', { parts: parts.map((it) => summaryOf(it)) });

// The type a probe's line count points to.
export const typeOfLines = (lines, remembered) =>
  call('typeOfLines', { lines: lines ?? null, remembered });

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
