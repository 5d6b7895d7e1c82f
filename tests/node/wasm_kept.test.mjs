// Buffers kept in the WebAssembly engine's memory: a photo decoded there and lent to the calls on it gives
// the results of its copy, stays unchanged by them (also by a failed one), and is refused once given back.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadWasm } from './parity_lib.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
let engine;

before(async () => {
  engine = await loadWasm();
});

test('a kept photo lent to calls: the same results as its copy, the photo unchanged, refused once freed', () => {
  const file = readFileSync(join(root, 'samples/scroll-column.jpg'));
  const copied = engine.call('decodeImage', {}, [file]);
  const kept = engine.call('decodeImage', {}, [file], { keep: true });
  assert.deepEqual(kept.result, copied.result);
  const k = kept.buffers[0];
  const px = copied.buffers[0];
  assert.equal(k.length, px.length);
  assert.ok(Buffer.from(engine.read(k)).equals(Buffer.from(px)), 'the kept pixels are the decoded ones');

  const photo = { w: copied.result.w, h: copied.result.h, buf: 0 };
  const settings = { docType: 'scroll' };
  const fromCopy = engine.call('analyse', { photo, settings }, [px]);
  for (let run = 0; run < 2; run++) {
    const lent = engine.call('analyse', { photo, settings }, [k]);
    assert.deepEqual(lent.result, fromCopy.result, `analysis ${run + 1} of the lent photo`);
  }
  // A call that fails on its arguments gives the lent buffer back too.
  assert.throws(() => engine.call('analyse', { photo: { ...photo, w: photo.w + 1 }, settings }, [k]), /bad arguments/);
  assert.ok(Buffer.from(engine.read(k)).equals(Buffer.from(px)), 'the photo is as it was after the calls');
  // Only a file's bytes are decoded: a kept picture is not taken over by the decoder.
  assert.throws(() => engine.call('decodeImage', {}, [k]), /cannot be lent/);

  engine.free(k);
  engine.free(k); // twice is harmless
  assert.throws(() => engine.call('analyse', { photo, settings }, [k]), /freed/);
  assert.throws(() => engine.read(k), /freed/);
});
