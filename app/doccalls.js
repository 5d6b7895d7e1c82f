// The engine's document and export calls as the page uses them: summaries in, derived fields out.
import { S } from './state.js';
import { engine, EngineError } from './engine.js';
import { summaryOf, refSummaryOf, docSettings, nameSettings } from './docapi.js';

const call = async (name, args, buffers) => (await engine.call(name, args, buffers)).result;

// A document call over page items: an analysed item goes as the worker's reference to its kept analysis
// with the page's own fields and corrections, and the worker adds the rest; when the worker keeps no
// analysis for an item, the call is sent once more with every item whole.
async function itemsCall(name, items, rest, opts = {}) {
  try {
    const refs = items.map((it) => refSummaryOf(it, engine.refOf(it), opts));
    if (!refs.some((x) => x.ref)) return await call(name, { ...rest, items: refs });
    return (await engine.docCall(name, { ...rest, items: refs })).result;
  } catch (e) {
    if (!(e instanceof EngineError && e.stale)) throw e;
    return call(name, { ...rest, items: items.map((it) => summaryOf(it, opts)) });
  }
}

// Checks of every given item, in list order: {items: [{checked, warns, dup, flag, parsha, saved, lines}],
// flagged}; warns per column as the engine gives them, {code, params}, formatted in the page's language
// where they are shown.
export const checkItems = (items) => itemsCall('checkAll', items, { doc: docSettings() });

// Parsha ordering: {sorted, order, fields, sets, unsure}.
export const sortItems = (items) => itemsCall('sortParshiyot', items, { doc: docSettings() }, { sig: true });

// Reading order of a scan's analysed parts: list of {index, seq, part, name}, or null.
export const partOrder = (parts) => call('orderParts', { parts: parts.map((it) => summaryOf(it)) });

// The type a batch's probes point to so far: {type, decided, probes} (probes: most images to probe).
export const typeOfBatch = (lines, remembered) =>
  call('typeOfBatch', { lines: lines.map((n) => n ?? null), remembered });

// File names of every item of a save list, in list order: [[{ci, name}]…], the whole list in one call.
export const fileNamesOfList = (list) => itemsCall('listFileNames', list, { doc: docSettings(), naming: nameSettings() });

// Tefillin pair groups over a save list (indices), or null.
export const groupsOf = (items, host) => itemsCall('tefGroups', items, { docType: S.docType, host: !!host });

// The DUK subfolder of the type and the prefix of its numbered folders.
export const dukFolderOf = (docType) => call('dukFolder', { docType });
