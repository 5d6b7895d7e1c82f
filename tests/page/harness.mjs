// Page test harness: rendered fixture photos, the host's test front end and headless Debian chromium.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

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

// One running test front end with its browser page.
export class Session {
  static async start({ lang = 'ru-RU', colorScheme = 'light', viewport = { width: 1400, height: 900 } } = {}) {
    const s = new Session();
    s.dir = tmp('page');
    s.dialogs = join(s.dir, 'dialogs.json');
    writeFileSync(s.dialogs, '{}');
    const startScript = join(s.dir, 'start.js');
    s.proc = spawn(SERVE, ['--start-script', startScript], {
      env: { ...process.env, VELUMO_DIALOGS: s.dialogs, XDG_CONFIG_HOME: join(s.dir, 'config'), HOME: join(s.dir, 'home') },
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
    s.errors = [];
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
      await this.context.close();
    } finally {
      this.proc.kill();
      rmSync(this.dir, { recursive: true, force: true });
    }
  }

  // Status texts of the list rows.
  rows() {
    return this.page.$$eval('#list li .st', (els) => els.map((e) => e.textContent));
  }

  async waitRows(n, timeout = 120000) {
    await this.page.waitForFunction(
      (n) => {
        const its = window.velumo.S.items;
        return its.length === n && its.every((it) => it.ready);
      },
      n,
      { timeout },
    );
  }

  shot(name) {
    mkdirSync(SHOTS, { recursive: true });
    return this.page.screenshot({ path: join(SHOTS, name + '.png') });
  }
}
