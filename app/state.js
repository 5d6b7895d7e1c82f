// Application state `S`, the stored preferences and the small predicates every stage consults.

export const PREFS_KEY = 'velumo2';
export const LANG_KEY = 'velumoLang'; // the chosen language, kept beside the preferences
export const LANGUAGES = ['ru', 'he', 'en'];

export function newState() {
  return {
    items: [],
    cur: -1,
    mode: 'result',
    zoom: 'width',
    zooms: { result: 'width', page: 'fit' },
    margin: 3,
    fmt: 'jpg',
    outDir: null,
    docType: 'scroll',
    auto: true,
    whiten: true,
    whitenM: false,
    exp: { scroll: 42, mezuza: 22, tefillin: 0 },
    dest: 'src',
    dukMode: 'new',
    allCols: true,
    dewarp: true,
    look: 'photo',
    naming: 'orig',
    seqStart: 1,
    scanDest: undefined,
    cache: { it: null, rot: null },
    queue: Promise.resolve(),
    gen: 0,
    seqN: 0,
    loadSeq: 0,
    view: null,
    stage: null, // the viewer's stage in CSS pixels {width, height}, once drawn: pictures are made for it
    drawn: null,
    flagged: 0,
    manualOrder: false,
    saveDir: null,
    saveList: null,
    lastSaved: null,
    scan: null,
    lang: 'ru',
    status: null, // the status line's message: {id, params}, or a list of them, and err
    progress: null, // the progress line's message, or null
  };
}

export const S = newState();

// Where the preferences are kept when no storage is named: the host's store once the page has it.
let prefsStore = null;
export function usePrefsStore(store) {
  prefsStore = store;
}
const defaultStore = () => prefsStore ?? globalThis.localStorage;

const present = (v) => v !== undefined && v !== null;
const nonEmpty = (v) => present(v) && v !== '';

// Takes every usable stored key into s; stops silently at the first failure.
export function loadPrefs(storage = defaultStore(), s = S) {
  try {
    const p = JSON.parse(storage.getItem(PREFS_KEY) ?? '{}') ?? {};
    if (present(p.margin)) s.margin = p.margin;
    for (const k of ['fmt', 'outDir']) if (nonEmpty(p[k])) s[k] = p[k];
    if (p.zooms !== undefined) s.zooms = p.zooms;
    if (nonEmpty(p.docType)) s.docType = p.docType === 'block' ? 'mezuza' : p.docType;
    if (present(p.auto)) s.auto = p.auto;
    if (present(p.scanDest)) s.scanDest = p.scanDest;
    if (p.exp !== undefined) s.exp = { ...s.exp, ...p.exp };
    for (const k of ['whiten', 'whitenM']) if (present(p[k])) s[k] = p[k];
    for (const k of ['dest', 'dukMode']) if (nonEmpty(p[k])) s[k] = p[k];
    for (const k of ['allCols', 'dewarp', 'look', 'naming', 'seqStart']) if (present(p[k])) s[k] = p[k];
  } catch {
    // storage unavailable or not JSON: keep what was taken
  }
  s.zoom = s.zooms && s.zooms.result !== undefined ? s.zooms.result : 'width';
}

// The stored object, keys in their fixed order. While the scanner watch runs, `auto` is the value from
// before it started (the watch keeps it in S.scan.prevAuto).
export function prefsOf(s = S) {
  return {
    margin: s.margin,
    fmt: s.fmt,
    outDir: s.outDir,
    zooms: s.zooms,
    docType: s.docType,
    auto: s.scan && 'prevAuto' in s.scan ? s.scan.prevAuto : s.auto,
    scanDest: s.scanDest,
    exp: s.exp,
    whiten: s.whiten,
    whitenM: s.whitenM,
    dest: s.dest,
    dukMode: s.dukMode,
    allCols: s.allCols,
    dewarp: s.dewarp,
    look: s.look,
    naming: s.naming,
    seqStart: s.seqStart,
  };
}

export function savePrefs(storage = defaultStore(), s = S) {
  try {
    storage.setItem(PREFS_KEY, JSON.stringify(prefsOf(s)));
  } catch {
    // not remembered
  }
}

// Start language: a valid stored choice, else the one the system's language tag asks for.
export function startLang(navLang, stored) {
  if (LANGUAGES.includes(stored)) return stored;
  const p = String(navLang || '').slice(0, 2).toLowerCase();
  if (p === 'he' || p === 'iw') return 'he';
  if (p === 'ru' || p === 'uk') return 'ru';
  return 'en';
}

// Takes the stored language into s, or the one navLang asks for.
export function loadLang(navLang, storage = defaultStore(), s = S) {
  let stored = null;
  try {
    stored = storage.getItem(LANG_KEY);
  } catch {
    // storage unavailable
  }
  s.lang = startLang(navLang, stored);
}

export function saveLang(storage = defaultStore(), s = S) {
  try {
    storage.setItem(LANG_KEY, s.lang);
  } catch {
    // not remembered
  }
}

export const isBlk = (s = S) => s.docType !== 'scroll';
export const isWhole = (it) => !!it && ((it.scanNum !== undefined && it.scanNum !== null) || it.scan === true) && !it.partOf;
export const useWhite = (s = S) => (s.docType === 'tefillin' && !!s.whiten) || (s.docType === 'mezuza' && !!s.whitenM);
export const totAng = (it) => (it.q ?? 0) * 90 + (it.angle ?? 0);
// A turn asked for by the user whose analysis has not come back yet.
export const turning = (it) => (it.turnReq ?? 0) !== (it.turnDone ?? 0);

// Box plus margin, clipped to the frame, whole pixels.
export function cropRectB(it, b, s = S) {
  const m = s.margin;
  return {
    x0: Math.max(0, Math.floor(b.x0 - m)),
    y0: Math.max(0, Math.floor(b.y0 - m)),
    x1: Math.min(it.W, Math.ceil(b.x1 + m)),
    y1: Math.min(it.H, Math.ceil(b.y1 + m)),
  };
}
export const cropRect = (it, s = S) => cropRectB(it, it.box, s);

// Usable: current, ready and not in error.
export const curItem = (s = S) => (s.cur >= 0 ? s.items[s.cur] ?? null : null);
export const usable = (it) => !!it && !!it.ready && !it.error;

// Round to one decimal with halves upward.
export const round1 = (v) => Math.floor(v * 10 + 0.5) / 10;
