// The desktop program under Xvfb: a folder dropped on the window opens, and its 12-megapixel photo is drawn,
// as the page itself reports (the mean of the drawn picture's pixels).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { tmp, SERVE, fixtures } from './harness.mjs';

const VELUMO = process.env.VELUMO_DESKTOP || join(SERVE, '..', 'velumo');
const kDrawnMs = 240000; // start, analysis and drawing of one 12-megapixel photo on a loaded machine
const MIN_MEAN = 60; // a drawn parchment averages far above this; a black canvas below it

// Runs the window until `until(line)` holds for a line of its log; answers the matching lines.
function runWindow(env, until) {
  return new Promise((resolve, reject) => {
    const p = spawn('xvfb-run', ['-a', '-s', '-screen 0 1400x900x24', VELUMO], {
      env,
      detached: true, // one group: xvfb-run, Xvfb and the window end together
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    const log = [];
    const stop = () => {
      clearTimeout(timer);
      try {
        process.kill(-p.pid, 'SIGTERM');
      } catch {
        // already gone
      }
    };
    const timer = setTimeout(() => {
      stop();
      reject(new Error('no drawn picture reported:\n' + log.join('\n')));
    }, kDrawnMs);
    createInterface({ input: p.stderr }).on('line', (l) => {
      log.push(l);
      if (until(l)) {
        stop();
        resolve(log);
      }
    });
    p.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the window ended (${code}) before drawing:\n` + log.join('\n')));
    });
  });
}

test('the desktop window opens a dropped folder and draws its 12-megapixel photo', { skip: !existsSync(VELUMO) && 'the desktop program is not built' }, async () => {
  const root = tmp('desktop');
  try {
    for (const d of ['home', 'config', 'runtime']) mkdirSync(join(root, d), { recursive: true, mode: 0o700 });
    const photos = join(root, 'photos');
    mkdirSync(photos);
    fixtures(photos, [{ name: 'big.jpg', args: ['--seed', '7', '--size', '4000x3000', '--columns', '2', '--angle', '0.8'] }]);
    const env = {
      ...process.env,
      HOME: join(root, 'home'),
      XDG_CONFIG_HOME: join(root, 'config'),
      XDG_RUNTIME_DIR: join(root, 'runtime'),
      VELUMO_SELFTEST: '1',
      VELUMO_SELFTEST_DROP: photos,
    };
    const log = await runWindow(env, (l) => l.startsWith('velumo: drawn '));
    assert.ok(log.some((l) => l.startsWith('velumo: page loaded: http://127.0.0.1:')), log.join('\n'));
    const drawn = JSON.parse(log.at(-1).slice('velumo: drawn '.length));
    assert.equal(drawn.name, 'big.jpg');
    assert.ok(drawn.mean > MIN_MEAN, 'the picture is drawn, not black: ' + JSON.stringify(drawn));
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
