// Where an item's picture is read from: an object address for a page file, else the host's file address.
import { S } from './state.js';

// The host's address carries a version, so that a changed file is read again rather than taken from a cache.
export function urlOf(it, s = S) {
  if (it.file) return URL.createObjectURL(it.file);
  s.loadSeq++;
  return window.api.fileUrl(it.path, (it.mod || 0) + '-' + (it.size || 0) + '-' + s.loadSeq);
}
