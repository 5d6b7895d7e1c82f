// Bridge: presence of api, argument passing, empty answers, saved bytes, Base64 slices and file addresses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeApi, toBase64, fileUrl, pathsOfUriList } from '../../app/bridge.js';

test('Base64 of buffers across slice boundaries matches the standard form', () => {
  for (const n of [0, 1, 2, 3, 32767, 32768, 32769, 100000]) {
    const b = new Uint8Array(n);
    for (let i = 0; i < n; i++) b[i] = (i * 7 + 3) & 255;
    assert.equal(toBase64(b), Buffer.from(b).toString('base64'), String(n));
    assert.equal(toBase64(b.buffer), Buffer.from(b).toString('base64'));
  }
});

test('file address with and without a version', () => {
  assert.equal(fileUrl('T k', '/a b/ä#.jpg', '5-6-7'), '/file?t=T%20k&p=%2Fa%20b%2F%C3%A4%23.jpg&v=5-6-7');
  assert.equal(fileUrl('T', '/x.jpg', ''), '/file?t=T&p=%2Fx.jpg');
});

test('operations pass their arguments and map empty answers', async () => {
  const calls = [];
  const g = { __TOKEN: 'tok' };
  for (const n of ['goOpenFiles', 'goOpenFolder', 'goPickDir', 'goSave', 'goReplace', 'goShow', 'goDukInfo', 'goMakeDir', 'goNextNum', 'goNextSub', 'goDukRoot', 'goDukPick', 'goScanPick', 'goScanLast', 'goScanList']) {
    g[n] = async (...a) => {
      calls.push([n, ...a]);
      return { goPickDir: '', goDukPick: '', goScanPick: '/s', goScanLast: '', goDukRoot: '', goOpenFiles: [] }[n] ?? null;
    };
  }
  const api = makeApi(g);
  assert.deepEqual(await api.openFiles(), []);
  assert.equal(await api.pickDir(), null);
  assert.equal(await api.dukPick(), null);
  assert.equal(await api.scanPick(), '/s');
  assert.equal(await api.scanLast(), null);
  assert.equal(await api.dukRoot(), '');
  await api.save({ name: 'a.jpg', data: new Uint8Array([1, 2, 3]) });
  await api.save({ dir: '/d', outDir: '/o', name: 'b.png', data: new Uint8Array([255]).buffer });
  await api.replace('/o/b.png', new Uint8Array([0]));
  await api.scanList('/s');
  assert.deepEqual(await api.expand(['/x']), [], 'a host without the call expands nothing');
  assert.equal(await api.setLanguage('he'), null, 'a host without the call keeps its own language');
  g.goSetLanguage = async (l) => calls.push(['goSetLanguage', l]);
  await api.setLanguage('en');
  assert.equal(api.pathFor({}), '');
  assert.equal(api.fileUrl('/p.jpg', '1-2-3'), '/file?t=tok&p=%2Fp.jpg&v=1-2-3');
  assert.deepEqual(calls.filter((c) => ['goSave', 'goReplace', 'goScanList', 'goSetLanguage'].includes(c[0])), [
    ['goSave', '', '', 'a.jpg', 'AQID'],
    ['goSave', '/d', '/o', 'b.png', '/w=='],
    ['goReplace', '/o/b.png', 'AA=='],
    ['goScanList', '/s', ''],
    ['goSetLanguage', 'en'],
  ]);
});

test('with the host byte poster, saved files go as bytes with their other arguments', async () => {
  const posted = [];
  const g = {
    goSave: () => assert.fail('Base64 call used'),
    goReplace: () => assert.fail('Base64 call used'),
    __velumoPostBytes: async (name, args, bytes) => {
      posted.push([name, args, Array.from(bytes)]);
      return '/o/x';
    },
  };
  const api = makeApi(g);
  assert.equal(await api.save({ dir: '/d', name: 'a.jpg', data: new Uint8Array([0, 255, 3]) }), '/o/x');
  await api.save({ outDir: '/o', name: 'b.png', data: new Uint8Array([9, 8]).buffer });
  await api.replace('/o/b.png', new Uint8Array([7, 1, 2, 3]).subarray(1, 3));
  assert.deepEqual(posted, [
    ['goSave', ['/d', '', 'a.jpg'], [0, 255, 3]],
    ['goSave', ['', '/o', 'b.png'], [9, 8]],
    ['goReplace', ['/o/b.png'], [1, 2]],
  ]);
});

test('a host rejection reaches the caller as its text', async () => {
  const api = makeApi({ goSave: () => Promise.reject('disk full') });
  await assert.rejects(api.save({ name: 'x', data: new Uint8Array(1) }), (e) => e === 'disk full');
});

test('dropped addresses become local paths; other addresses are left out', async () => {
  const list = [
    '# dropped from the file manager',
    'file:///home/u/%D7%A1%D7%AA%22%D7%9D/a%20b.jpg',
    'file://localhost/scans/folder',
    'file://otherhost/share/x.jpg',
    'https://example.org/y.jpg',
    'file:///bad/%E0%A4%A.jpg',
    '',
  ].join('\r\n');
  assert.deepEqual(pathsOfUriList(list), ['/home/u/סת"ם/a b.jpg', '/scans/folder']);
  assert.deepEqual(pathsOfUriList(''), []);

  const calls = [];
  const api = makeApi({
    goExpand: async (p) => {
      calls.push(p);
      return p === '/d' ? [{ path: '/d/1.jpg' }, { path: '/d/2.jpg' }] : [{ path: p }];
    },
  });
  assert.deepEqual((await api.expand(['/d', '/x.tif'])).map((e) => e.path), ['/d/1.jpg', '/d/2.jpg', '/x.tif']);
  assert.deepEqual(calls, ['/d', '/x.tif']);

  // The desktop host hands over a drop's paths; a dropped file or folder finds its own by name.
  const g = { __velumoDropped: ['/photos/scans/', '/photos/a.jpg'] };
  const host = makeApi(g);
  assert.deepEqual([{ name: 'scans' }, { name: 'a.jpg' }, { name: 'b.jpg' }].map((f) => host.pathFor(f)), ['/photos/scans/', '/photos/a.jpg', '']);
  assert.equal(makeApi({}).pathFor({ name: 'a.jpg' }), '', 'nothing handed over');
});
