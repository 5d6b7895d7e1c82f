// Bridge: the `api` object over the host's bound go… functions; absent when the page runs without the host.

const SLICE = 0x8000;

const bytesOf = (data) =>
  data instanceof Uint8Array ? data : new Uint8Array(data.buffer ?? data, data.byteOffset ?? 0, data.byteLength);

// Standard Base64 of a byte buffer, converted slice by slice so no single step handles more than 32768 bytes.
export function toBase64(data) {
  const bytes = bytesOf(data);
  let bin = '';
  for (let i = 0; i < bytes.length; i += SLICE) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + SLICE));
  return btoa(bin);
}

export function fileUrl(token, path, version) {
  let u = '/file?t=' + encodeURIComponent(token ?? '') + '&p=' + encodeURIComponent(path);
  if (version !== undefined && version !== null && String(version) !== '') u += '&v=' + encodeURIComponent(version);
  return u;
}

// Local paths of a drop's text/uri-list, where the browser shows file addresses there (WebKitGTK hides them
// in a drop of files; the desktop host hands those paths over instead): comments and other schemes left out.
export function pathsOfUriList(text) {
  const out = [];
  for (const line of String(text || '').split(/\r?\n/)) {
    const u = line.trim();
    if (!u || u.startsWith('#')) continue;
    let url;
    try {
      url = new URL(u);
    } catch {
      continue;
    }
    if (url.protocol !== 'file:' || (url.hostname && url.hostname !== 'localhost')) continue;
    try {
      out.push(decodeURIComponent(url.pathname));
    } catch {
      // not valid percent-encoding: not a path we can name
    }
  }
  return out;
}

const baseName = (p) => p.replace(/\/+$/, '').split('/').pop();

const orNull = (v) => (v === '' || v === undefined ? null : v);

// g: the global object holding the bound functions and __TOKEN.
export function makeApi(g) {
  const call = (name, ...args) => g[name](...args);
  // File bytes go as the request body where the host's start script offers it, else in Base64 inside JSON.
  const withBytes = (name, args, data) =>
    typeof g.__velumoPostBytes === 'function' ? g.__velumoPostBytes(name, args, bytesOf(data)) : call(name, ...args, toBase64(data));
  return {
    openFiles: async () => (await call('goOpenFiles')) ?? [],
    openFolder: async () => (await call('goOpenFolder')) ?? [],
    pickDir: async () => orNull(await call('goPickDir')),
    fileUrl: (path, version) => fileUrl(g.__TOKEN, path, version),
    save: ({ dir, outDir, name, data }) => withBytes('goSave', [dir || '', outDir || '', name], data),
    replace: (path, data) => withBytes('goReplace', [path], data),
    show: (path) => call('goShow', path),
    dukInfo: (base, prefix) => call('goDukInfo', base, prefix),
    makeDir: (path) => call('goMakeDir', path),
    nextNum: (folder) => call('goNextNum', folder),
    nextSub: (folder) => call('goNextSub', folder),
    defaultDir: () => call('goDefaultDir'),
    prefsRead: () => call('goPrefsRead'),
    prefsWrite: (text) => call('goPrefsWrite', text),
    // The host's dialogs and window title follow the page's language.
    setLanguage: (lang) => (typeof g.goSetLanguage === 'function' ? call('goSetLanguage', lang) : null),
    dukRoot: () => call('goDukRoot'),
    dukPick: async () => orNull(await call('goDukPick')),
    scanPick: async () => orNull(await call('goScanPick')),
    scanLast: async () => orNull(await call('goScanLast')),
    scanList: async (folder, skip) => (await call('goScanList', folder, skip || '')) ?? [],
    // Entries of dropped paths, in drop order: a folder gives its images, an image file itself.
    expand: async (paths) => {
      if (typeof g.goExpand !== 'function') return [];
      const out = [];
      for (const p of paths) out.push(...((await call('goExpand', p)) ?? []));
      return out;
    },
    // A dropped file's path: the desktop host hands over the paths of a drop (the browser engine gives the
    // page names only); '' when it has none of that name.
    pathFor: (file) => {
      const dropped = Array.isArray(g.__velumoDropped) ? g.__velumoDropped : [];
      return dropped.find((p) => typeof p === 'string' && baseName(p) === file.name) || '';
    },
  };
}

if (typeof window !== 'undefined' && typeof window.goOpenFiles === 'function') window.api = makeApi(window);
