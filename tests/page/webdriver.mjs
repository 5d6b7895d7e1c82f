// A small W3C WebDriver client: WebKitWebDriver driving WebKitGTK's MiniBrowser under its own Xvfb.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';

export const DRIVER = process.env.VELUMO_WEBDRIVER || '/usr/bin/WebKitWebDriver';
export const MINIBROWSER = process.env.VELUMO_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
export const webkitMissing = () =>
  (!existsSync(DRIVER) && 'WebKitWebDriver is not installed') || (!existsSync(MINIBROWSER) && 'MiniBrowser is not installed') || false;

const kStartMs = 30000; // the driver answering its status, and the browser starting
const kPollMs = 50; // between two looks at a waited-for condition
const kScriptMs = 300000; // one page script may wait on the engine that long
const kLogLines = 40; // of the driver's and browser's own output, kept to explain a lost session

function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.once('error', rej);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class WebDriverError extends Error {}

export class WebKitBrowser {
  // Starts the driver (with an X server of its own) and one browser session.
  static async start({ width = 1400, height = 900, lang = 'ru-RU' } = {}) {
    const b = new WebKitBrowser();
    const port = await freePort();
    b.base = `http://127.0.0.1:${port}`;
    // One process group: xvfb-run, Xvfb, the driver and the browser end together.
    b.proc = spawn('xvfb-run', ['-a', '-s', `-screen 0 ${width + 100}x${height + 100}x24`, DRIVER, `--port=${port}`], {
      detached: true,
      stdio: ['ignore', 'ignore', 'pipe'],
      // The WebAssembly tier the desktop window runs the engine in (see the host's start-up).
      env: { JSC_useOMGJIT: 'false', ...process.env, LANG: lang.replace('-', '_') + '.UTF-8', LANGUAGE: lang.replace('-', '_') },
    });
    b.exited = false;
    b.proc.once('exit', () => (b.exited = true));
    b.log = [];
    createInterface({ input: b.proc.stderr }).on('line', (l) => {
      if (process.env.VELUMO_DEBUG) console.error('webkit:', l);
      b.log.push(l);
      if (b.log.length > kLogLines) b.log.shift();
    });
    const until = Date.now() + kStartMs;
    for (;;) {
      if (b.exited) throw new WebDriverError('WebKitWebDriver ended at start');
      try {
        const r = await fetch(b.base + '/status');
        if (r.ok) break;
      } catch {
        // not listening yet
      }
      if (Date.now() > until) {
        b.kill();
        throw new WebDriverError('WebKitWebDriver did not answer');
      }
      await sleep(kPollMs);
    }
    try {
      const v = await b.send('POST', '/session', {
        capabilities: {
          alwaysMatch: {
            browserName: 'MiniBrowser',
            'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation', `--geometry=${width}x${height}`] },
          },
        },
      });
      b.id = v.sessionId;
      await b.cmd('POST', '/timeouts', { script: kScriptMs });
    } catch (e) {
      b.kill();
      throw e;
    }
    return b;
  }

  async send(method, path, body) {
    const r = await fetch(this.base + path, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const j = await r.json().catch(() => ({}));
    if (!r.ok) {
      const what = j.value?.error ?? r.status;
      // A lost session means the browser ended: its last words say why.
      const tail = what === 'invalid session id' ? '\nbrowser output:\n' + this.log.join('\n') : '';
      throw new WebDriverError(`${method} ${path}: ${what}: ${j.value?.message ?? ''}${tail}`);
    }
    return j.value;
  }

  cmd(method, path, body) {
    return this.send(method, `/session/${this.id}${path}`, body);
  }

  goto(url) {
    return this.cmd('POST', '/url', { url });
  }

  // Runs fn(arg) in the page and answers its (awaited) value; fn travels as its source text.
  evaluate(fn, arg) {
    const body = typeof fn === 'function' ? `return (${fn}).apply(null, arguments);` : fn;
    return this.cmd('POST', '/execute/sync', { script: body, args: arg === undefined ? [] : [arg] });
  }

  // Looks at fn(arg) until it is truthy; answers that value.
  async waitFor(fn, arg, { timeout = 120000 } = {}) {
    const until = Date.now() + timeout;
    let last;
    for (;;) {
      try {
        last = await this.evaluate(fn, arg);
        if (last) return last;
      } catch (e) {
        // a page being replaced answers with an error for a moment
        if (!(e instanceof WebDriverError) || Date.now() > until) throw e;
      }
      if (Date.now() > until) throw new WebDriverError(`waited ${timeout} ms for ${String(fn).slice(0, 200)}`);
      await sleep(kPollMs);
    }
  }

  async screenshot() {
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
  }

  kill() {
    if (this.proc && !this.exited) {
      try {
        process.kill(-this.proc.pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
  }

  async close() {
    try {
      if (this.id) await this.cmd('DELETE', '');
    } catch {
      // the browser may already be gone
    } finally {
      this.kill();
    }
  }
}
