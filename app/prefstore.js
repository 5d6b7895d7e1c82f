// Preferences kept by the host in the program's folder, shared by every window whatever its port; the page's
// own storage (keyed by its address) serves only a plain browser.

// A storage over the host's one preferences object {key: value}. Every change writes the object whole, one
// write at a time, so the last change is the one kept.
export function hostStore(api, initial = {}) {
  const data = { ...initial };
  let writing = null;
  let again = false;
  const flush = () => {
    if (writing) {
      again = true;
      return writing;
    }
    writing = (async () => {
      do {
        again = false;
        try {
          await api.prefsWrite(JSON.stringify(data));
        } catch (e) {
          console.error('preferences not kept', e);
        }
      } while (again);
      writing = null;
    })();
    return writing;
  };
  return {
    getItem: (k) => (Object.hasOwn(data, k) ? (typeof data[k] === 'string' ? data[k] : JSON.stringify(data[k])) : null),
    setItem(k, v) {
      let value = String(v);
      try {
        const parsed = JSON.parse(value);
        if (parsed && typeof parsed === 'object') value = parsed;
      } catch {
        // plain text, kept as it is
      }
      data[k] = value;
      return flush();
    },
    // Settles when every change so far is written.
    written: () => writing ?? Promise.resolve(),
  };
}

// The host's store, filled from the host's file; on its first use the page's own choices move over.
export async function openHostStore(api, keys, local = globalThis.localStorage) {
  const got = (await api.prefsRead()) || {};
  const store = hostStore(api, got);
  if (keys.every((k) => store.getItem(k) === null)) {
    for (const k of keys) {
      let v = null;
      try {
        v = local.getItem(k);
      } catch {
        v = null;
      }
      if (v !== null) store.setItem(k, v);
    }
  }
  return store;
}
