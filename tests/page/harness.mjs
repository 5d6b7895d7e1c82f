// Page test harness: rendered fixture photos, the host's test front end and headless Debian chromium.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { WebKitBrowser, webkitMissing } from './webdriver.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const BUILD = process.env.VELUMO_BUILD ? resolve(process.env.VELUMO_BUILD) : join(ROOT, 'build');
export const SERVE = process.env.VELUMO_SERVE || join(BUILD, 'host/velumo-serve');
export const FIXTURE = process.env.VELUMO_FIXTURE || join(BUILD, 'velumo-fixture');
export const CHROMIUM = process.env.VELUMO_CHROMIUM || '/usr/bin/chromium';
// Screenshots for a person to look at; kept after the run.
export const SHOTS = process.env.VELUMO_SHOTS || join(BUILD, 'page-shots');

export const tmp = (tag) => mkdtempSync(join(tmpdir(), 'velumo-' + tag + '-'));

// Renders fixture photos into dir; specs: [{name, args}]. Answers their full paths.
export function fixtures(dir, specs) {
  return specs.map(({ name, args = [] }) => {
    const out = join(dir, name);
    if (!existsSync(out)) execFileSync(FIXTURE, [...args, out], { stdio: ['ignore', 'ignore', 'inherit'] });
    return out;
  });
}

// The engines the shared flows run in, with the reason one cannot run here.
export const ENGINES = { chromium: () => !existsSync(CHROMIUM) && 'chromium is not installed', webkit: webkitMissing };

// One running test front end with its browser page: Chromium through Playwright (s.page), or WebKitGTK
// through WebDriver (s.wd). The methods below work the same in both.
export class Session {
  static async start({ engine = 'chromium', lang = 'ru-RU', colorScheme = 'light', viewport = { width: 1400, height: 900 }, config = null } = {}) {
    const s = new Session();
    s.engine = engine;
    s.dir = tmp('page');
    s.dialogs = join(s.dir, 'dialogs.json');
    writeFileSync(s.dialogs, '{}');
    const startScript = join(s.dir, 'start.js');
    s.proc = spawn(SERVE, ['--start-script', startScript], {
      env: { ...process.env, VELUMO_DIALOGS: s.dialogs, XDG_CONFIG_HOME: config || join(s.dir, 'config'), HOME: join(s.dir, 'home') },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    mkdirSync(join(s.dir, 'home'), { recursive: true });
    const first = await new Promise((res, rej) => {
      const rl = createInterface({ input: s.proc.stdout });
      rl.once('line', (l) => res(l));
      s.proc.once('exit', (c) => rej(new Error('velumo-serve ended with ' + c)));
      s.proc.once('error', rej);
    });
    s.proc.stdout.resume();
    [s.url, s.token] = first.trim().split(/\s+/);
    if (process.env.VELUMO_DEBUG) console.log("serve at", first);
    s.errors = [];
    if (engine === 'webkit') {
      s.wd = await WebKitBrowser.start({ ...viewport, lang });
      await s.wd.goto(s.url);
      await s.waitFor(() => window.velumo && window.i18n, null, 60000);
      // No script runs at document start here: the host's start script and the page's bridge come after load.
      await s.wd.evaluate(readFileSync(startScript, 'utf8'));
      await s.wd.evaluate(async () => {
        const m = await import('/bridge.js');
        window.api = m.makeApi(window);
        window.velumo.panel.updatePanel();
      });
      // This browser does not take the language from the test; the page's own choice is set instead.
      await s.wd.evaluate((l) => window.i18n.set(l), lang.slice(0, 2));
      await s.waitFor(() => document.documentElement.dataset.engine, null, 60000);
      return s;
    }
    s.context = await chromium.launchPersistentContext(join(s.dir, 'chromium'), {
      executablePath: CHROMIUM,
      headless: true,
      locale: lang,
      colorScheme,
      viewport,
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
    });
    await s.context.addInitScript({ content: readFileSync(startScript, 'utf8') });
    s.page = s.context.pages()[0] || (await s.context.newPage());
    s.page.on('pageerror', (e) => s.errors.push(String(e)));
    if (process.env.VELUMO_DEBUG) s.page.on('console', (m) => console.log('console:', m.type(), m.text()));
    await s.page.goto(s.url);
    await s.page.waitForFunction(() => document.documentElement.dataset.engine, null, { timeout: 60000 });
    return s;
  }

  // The answers the host's dialogs give: {goOpenFiles: [[paths…], …], goPickDir: ['/out', null], …}.
  setDialogs(answers) {
    writeFileSync(this.dialogs, JSON.stringify(answers));
  }

  async stop() {
    try {
      if (this.wd) await this.wd.close();
      else await this.context.close();
    } finally {
      this.proc.kill();
      rmSync(this.dir, { recursive: true, force: true });
    }
  }

  // fn(arg) run in the page; its awaited value.
  evaluate(fn, arg) {
    return this.wd ? this.wd.evaluate(fn, arg) : this.page.evaluate(fn, arg);
  }

  // Waits until fn(arg) is truthy in the page; answers that value.
  async waitFor(fn, arg = null, timeout = 120000) {
    if (this.wd) return this.wd.waitFor(fn, arg, { timeout });
    return (await this.page.waitForFunction(fn, arg, { timeout })).jsonValue();
  }

  // A click on the element (a real pointer click in Chromium, the element's own click in WebKitGTK).
  async click(sel) {
    if (!this.wd) return this.page.click(sel);
    await this.waitFor((sel) => {
      const e = document.querySelector(sel);
      return !!e && !e.disabled && e.getClientRects().length > 0;
    }, sel, 30000);
    await this.wd.evaluate((sel) => document.querySelector(sel).click(), sel);
  }

  // A key as the page's shortcuts see it: key is the KeyboardEvent key ('ArrowDown', ']', 'r'…).
  async key(key, { shift = false, ctrl = false } = {}) {
    if (!this.wd) {
      const name = (ctrl ? 'Control+' : '') + (shift ? 'Shift+' : '') + key;
      return this.page.keyboard.press(name);
    }
    await this.wd.evaluate(
      ([key, shift, ctrl]) => {
        const t = document.activeElement || document.body;
        t.dispatchEvent(new KeyboardEvent('keydown', { key, shiftKey: shift, ctrlKey: ctrl, bubbles: true, cancelable: true }));
      },
      [key, shift, ctrl],
    );
  }

  text(sel) {
    return this.evaluate((sel) => document.querySelector(sel)?.textContent ?? null, sel);
  }

  // Status texts of the list rows.
  rows() {
    return this.evaluate(() => Array.from(document.querySelectorAll('#list li .st'), (e) => e.textContent));
  }

  async waitRows(n, timeout = 120000) {
    await this.waitFor(
      (n) => {
        const its = window.velumo.S.items;
        return its.length === n && its.every((it) => it.ready);
      },
      n,
      timeout,
    );
    // The rows are drawn at the next frame after the checks of the last analysis.
    await this.evaluate(() => window.velumo.idle());
  }

  // Waits until the view shows item i's picture in mode, made from its latest analysis (not the turned
  // picture shown while a turn is analysed); answers the page's own report of it (mean: the mean of its
  // pixels, 0–255).
  drawn(i, mode = 'result', timeout = 120000) {
    return this.waitFor(
      ([i, mode]) => {
        const S = window.velumo.S;
        const d = S.drawn;
        return S.cur === i && d && !d.preview && d.item === S.items[i].seq && d.mode === mode && S.mode === mode && d;
      },
      [i, mode],
      timeout,
    );
  }

  async shot(name) {
    mkdirSync(SHOTS, { recursive: true });
    const file = join(SHOTS, name + '-' + this.engine + '.png');
    if (this.wd) writeFileSync(file, await this.wd.screenshot());
    else await this.page.screenshot({ path: file });
  }
}
