// Document-logic hooks the workspace calls: saved columns, checks, parsha names, type detection, ordering.
// The workspace only relies on these signatures; the document logic fills them in through the engine.
import { S, isBlk } from './state.js';

export const PARSHA = { K: 'קדש', Y: 'והיה כי יביאך', S: 'שמע', I: 'והיה אם שמוע' };

// Columns to save, right to left.
export function savedCols(it, s = S) {
  if (!it || !it.ready || it.error || !it.cols || !it.cols.length || it.dup) return [];
  let idx;
  if (isBlk(s) || !s.allCols) idx = it.col !== null && it.col !== undefined ? [it.col] : [];
  else idx = it.cols.map((_, i) => i).filter((i) => !it.cols[i].exclude);
  return idx.sort((a, b) => it.cols[b].box.x0 - it.cols[a].box.x0 || a - b);
}

// Replaced by the document logic; until then an item is flagged only for an error.
export const hooks = {
  checkAll: null, // () => void
  detectType: null, // async (it) => type
  sortParshiyot: null, // () => void
  moveItem: null, // (d) => void
  scanParts: null, // async (it) => list of parts or null
  replaceWithParts: null, // (it, parts) => parts
  orderParts: null, // (parts) => void
  scanAfter: null, // async (it or parts) => void
  scanToggle: null, // () => void
  saveCurrentAsk: null,
  saveAllAsk: null,
};
