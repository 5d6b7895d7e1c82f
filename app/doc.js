// Document facts the views show: the parsha names and which columns of an item are saved.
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
