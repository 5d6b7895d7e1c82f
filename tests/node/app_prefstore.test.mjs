// The host-kept preferences: one object written whole, one write at a time, the last change kept; the page's
// own storage moves over on first use only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hostStore, openHostStore } from '../../app/prefstore.js';
import { newState, loadPrefs, savePrefs, PREFS_KEY } from '../../app/state.js';

// A host whose writes take a while; it records every text written and whether two overlapped.
function slowHost(file = {}) {
  const host = { file, writes: [], overlap: false, busy: false };
  host.prefsRead = async () => JSON.parse(JSON.stringify(host.file));
  host.prefsWrite = async (text) => {
    if (host.busy) host.overlap = true;
    host.busy = true;
    await new Promise((r) => setTimeout(r, 5));
    host.file = JSON.parse(text);
    host.writes.push(text);
    host.busy = false;
  };
  return host;
}

test('changes in a burst end as the last one, written without overlap', async () => {
  const host = slowHost();
  const store = hostStore(host);
  const s = newState();
  for (const m of [4, 5, 6, 7]) {
    s.margin = m;
    savePrefs(store, s);
  }
  store.setItem('velumoLang', 'he');
  await store.written();
  assert.equal(host.overlap, false);
  assert.ok(host.writes.length < 5, 'a burst is coalesced: ' + host.writes.length);
  assert.equal(host.file.velumoLang, 'he');
  assert.equal(host.file[PREFS_KEY].margin, 7);
  const back = newState();
  loadPrefs(hostStore(host, host.file), back);
  assert.equal(back.margin, 7);
});

test('the page storage moves over once; the host file wins after that', async () => {
  const local = new Map([[PREFS_KEY, JSON.stringify({ margin: 9 })], ['velumoLang', 'en']]);
  const page = { getItem: (k) => local.get(k) ?? null };
  const keys = [PREFS_KEY, 'velumoLang'];
  const fresh = slowHost();
  const a = await openHostStore(fresh, keys, page);
  await a.written();
  assert.deepEqual(fresh.file, { [PREFS_KEY]: { margin: 9 }, velumoLang: 'en' });
  const kept = slowHost({ [PREFS_KEY]: { margin: 2 }, velumoLang: 'he' });
  const b = await openHostStore(kept, keys, page);
  await b.written();
  assert.deepEqual([JSON.parse(b.getItem(PREFS_KEY)).margin, b.getItem('velumoLang'), kept.writes.length], [2, 'he', 0]);
});
