// WebAssembly parity of page analysis and rendering: the analysis record, the turned photo and the column
// pictures of rendered photos are the same in Node on core.wasm as natively through velumo-call.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { assertSameSteps, loadWasm, nativeCall, recorder, renderFixture } from './parity_lib.mjs';

// A tilted scroll photo with bent lines, and a mezuza photographed sideways.
const PHOTOS = [
  {
    name: 'scroll photo',
    args: ['--seed', '31', '--size', '1200x900', '--columns', '2', '--angle', '1.2', '--curve', '0.6'],
    settings: { docType: 'scroll' },
    render: { docType: 'scroll', dewarp: true },
  },
  {
    name: 'sideways mezuza',
    args: ['--seed', '32', '--size', '1200x900', '--type', 'mezuza', '--q', '1', '--angle', '-2', '--surround', 'cloth'],
    settings: { docType: 'mezuza', whiten: true },
    render: { docType: 'mezuza', whiten: true, look: 'check' },
  },
];

function runPage(call, fx, photoSpec) {
  const steps = [];
  const run = recorder(call, steps);
  const photo = { w: fx.w, h: fx.h, buf: 0 };
  const a = run('analyse', { photo, settings: photoSpec.settings }, [fx.rgba]).result;
  const rot = run('getRot', { photo, analysis: a }, [fx.rgba]);
  const cols = a.cols || [];
  for (let ci = 0; ci < Math.min(cols.length, 2); ci++)
    run('colImage', { rot: rot.result, analysis: a, ci, render: photoSpec.render }, rot.buffers);
  return { steps, analysis: a };
}

let engine;
let work;
const photos = [];

before(async () => {
  engine = await loadWasm();
  work = mkdtempSync(join(tmpdir(), 'velumo-parity-page-'));
  PHOTOS.forEach((p, i) => photos.push(renderFixture(work, `p${i}`, p.args, ['rgba'])));
});

process.on('exit', () => work && rmSync(work, { recursive: true, force: true }));

for (const [i, p] of PHOTOS.entries()) {
  test(`page parity on the ${p.name}`, () => {
    const fx = photos[i];
    const native = runPage(nativeCall, fx, p);
    const wasm = runPage(engine.call, fx, p);
    assertSameSteps(native.steps, wasm.steps);
    // The analysis must have found text, or the rendering steps would prove little.
    assert.ok(native.analysis.cols && native.analysis.cols.length >= 1, 'columns found');
  });
}
