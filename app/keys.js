// The keyboard table: which command a key press means, decided without touching the page.

// Key value → [command, argument]. The escaped letters are those the same keys give in the Russian layout
// (written as escapes: no Cyrillic text lives in the page's code, only in its Russian catalogue).
export const KEY_TABLE = {
  ArrowDown: ['next'],
  PageDown: ['next'],
  ArrowUp: ['prev'],
  PageUp: ['prev'],
  ArrowLeft: ['col', -1],
  ArrowRight: ['col', 1],
  '[': ['angle', -0.1], '\u0445': ['angle', -0.1],
  ']': ['angle', 0.1], '\u044a': ['angle', 0.1],
  ' ': ['mode'],
  '+': ['zoomStep', 1], '=': ['zoomStep', 1],
  '-': ['zoomStep', -1],
  '0': ['zoom', 'fit'],
  '1': ['zoom', 1],
  w: ['zoom', 'width'], W: ['zoom', 'width'], '\u0446': ['zoom', 'width'],
  r: ['rotate', 1], '\u043a': ['rotate', 1],
  R: ['rotate', -1], '\u041a': ['rotate', -1],
  x: ['skip'], X: ['skip'], '\u0447': ['skip'],
  n: ['nextWarn'], N: ['nextWarn'], '\u0442': ['nextWarn'],
  Delete: ['remove'],
};

const SAVE_KEYS = new Set(['S', 's', '\u042b', '\u044b']);
const OPEN_KEYS = new Set(['o', '\u0449']);

// ev: {key, ctrlKey, metaKey, shiftKey, altKey}; ctx: {target: 'select'|'input'|'range'|other, aboutOpen,
// scanOpen, askOpen}. Answers {cmd, arg, prevent} or null when the key is not handled.
export function keyCommand(ev, ctx = {}) {
  const k = ev.key;
  if (k === 'F1') return { cmd: 'about', prevent: true };
  if (k === 'F8') return ctx.scanOpen ? null : { cmd: 'scan', prevent: true };
  if (ctx.scanOpen || ctx.askOpen) return null;
  if (ctx.aboutOpen) return k === 'Escape' || k === 'Enter' ? { cmd: 'aboutClose', prevent: true } : null;
  if (ctx.target === 'select' || ctx.target === 'input') return null;
  if (ev.ctrlKey || ev.metaKey) {
    if (SAVE_KEYS.has(k)) return { cmd: ev.shiftKey ? 'saveAll' : 'save', prevent: true };
    if (OPEN_KEYS.has(k)) return { cmd: 'open', prevent: true };
    return null;
  }
  if (ctx.target === 'range' && (k === 'ArrowLeft' || k === 'ArrowRight')) return null;
  const hit = Object.hasOwn(KEY_TABLE, k) ? KEY_TABLE[k] : null;
  if (!hit) return null;
  let [cmd, arg] = hit;
  if (ev.altKey && (k === 'ArrowDown' || k === 'ArrowUp')) [cmd, arg] = ['move', k === 'ArrowDown' ? 1 : -1];
  return { cmd, arg, prevent: true };
}

// Kind of the element a key goes to, as keyCommand needs it.
export function targetKind(el) {
  if (!el || !el.tagName) return 'other';
  const t = el.tagName;
  if (t === 'SELECT') return 'select';
  if (t === 'TEXTAREA') return 'input';
  if (t === 'INPUT') return (el.type || '').toLowerCase() === 'range' ? 'range' : 'input';
  return 'other';
}
