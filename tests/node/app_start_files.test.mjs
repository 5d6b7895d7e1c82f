// Files the host was started with reach the list once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openStartFiles } from '../../app/list.js';

test('start files are added once, and nothing else is', () => {
  const added = [];
  const add = (entries) => added.push(entries);
  const files = [{ path: '/p/a.jpg', name: 'a.jpg', dir: '/p' }];
  const g = { __START_FILES: files };
  openStartFiles(g, add);
  openStartFiles(g, add); // a second call finds nothing left
  assert.deepEqual(added, [files]);
  assert.equal('__START_FILES' in g, false);

  for (const value of [undefined, [], 'a.jpg', { path: '/p/a.jpg' }]) {
    openStartFiles({ __START_FILES: value }, add);
  }
  assert.equal(added.length, 1);
});
