// What the UI benchmarks share: the app started over `quorvantis --serve` against the fake remote
// service, Debian's chromium driving it, bridge calls made from inside the page, a second core
// process (`quorvantis-invoke`) on the same data folders, paint timing and the load line.
//
// A benchmark measures, it does not judge: nothing here asserts a figure.

import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { isolatedEnvironment, startCoreHost } from '../../tests/support/core-invoke/host.mjs';
import { TEST_KEY, createFakeRemote } from '../../tests/support/fake-remote/server.mjs';

export const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(join(repo, 'tests/e2e/package.json'))('playwright');

/** `--name=value` from the command line, else `fallback`. */
export function option(name, fallback) {
  const given = process.argv.find((arg) => arg.startsWith(`--${name}=`));
  return given ? given.slice(name.length + 3) : fallback;
}

export const intOption = (name, fallback) => Number.parseInt(option(name, String(fallback)), 10);

/** The binaries and the built UI a run uses (the coordinator's debug build unless told otherwise). */
export function benchPaths() {
  const bin = option('bin', process.env.QUORVANTIS_BIN ?? join(repo, 'build/bin/quorvantis'));
  return {
    bin,
    invokeBin: option('invoke-bin', process.env.QUORVANTIS_INVOKE_BIN ?? join(dirname(bin), 'quorvantis-invoke')),
    uiDir: option('ui', process.env.QUORVANTIS_SERVE_UI_DIR ?? join(repo, 'ui/dist')),
  };
}

/** Whether `binary` was built with AddressSanitizer, which slows every core figure. */
function sanitized(binary) {
  try {
    return execFileSync('nm', ['-D', binary], { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 }).includes('__asan_init');
  } catch {
    return false;
  }
}

/** The heading every run prints: the binary, whether it is a sanitizer build, and the load. */
export function describeRun(paths) {
  const asan = sanitized(paths.bin);
  console.log(`binary: ${paths.bin}${asan ? ' (AddressSanitizer build: core figures run slower than a release build)' : ''}`);
  console.log(`ui: ${paths.uiDir}`);
  console.log(`uptime before: ${uptime()}`);
}

export const uptime = () => execFileSync('uptime', { encoding: 'utf8' }).trim();

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
export const ms = (value) => `${value.toFixed(1)} ms`;
export const ratio = (value, peer) => (peer > 0 ? (value / peer).toFixed(2) : 'n/a');

/** The app over `--serve` with every folder below `home`; answers its URL and environment. */
export async function startApp(paths, home, remoteUrl) {
  const env = {
    ...isolatedEnvironment(home),
    QUORVANTIS_SERVER_URL: remoteUrl,
    QUORVANTIS_UPDATE_ENDPOINT: 'http://127.0.0.1:9',
    QUORVANTIS_SERVE_UI_DIR: paths.uiDir,
  };
  const child = spawn(paths.bin, ['--serve', '127.0.0.1:0'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const url = await new Promise((done, fail) => {
    createInterface({ input: child.stdout }).on('line', (line) => {
      const match = /^QUORVANTIS_SERVE (\S+)$/.exec(line);
      if (match) done(match[1]);
    });
    child.on('exit', (code) => fail(new Error(`quorvantis --serve exited early with ${code}`)));
  });
  return { url, home, stop: () => new Promise((done) => (child.once('exit', done), child.kill('SIGTERM'))) };
}

/** The command tool over the app's own data folders, so it opens the indexes the app built. */
export function startInvoke(paths, home) {
  if (!existsSync(paths.invokeBin)) throw new Error(`quorvantis-invoke is not built at ${paths.invokeBin}`);
  return startCoreHost({ binary: paths.invokeBin, home });
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.QUORVANTIS_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--autoplay-policy=no-user-gesture-required'],
  });
}

/** A bridge call made from inside the page, with the token the server gave it; `ms` is its round trip. */
export const bridge = (page, message) =>
  page.evaluate(async (body) => {
    const started = performance.now();
    const response = await fetch('/__bridge/call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quorvantis-Token': window.__QUORVANTIS_BRIDGE__.token },
      body: JSON.stringify(body),
    });
    return { ...(await response.json()), ms: performance.now() - started };
  }, message);

/** A core command through the page's bridge; throws on an error answer. */
export async function invokeInPage(page, cmd, args = {}) {
  const answer = await bridge(page, { kind: 'invoke', cmd, args });
  if (!answer.ok) throw new Error(`${cmd} failed: ${JSON.stringify(answer.error)}`);
  return answer.value;
}

async function writeSettings(page, values) {
  const rid = (await bridge(page, { kind: 'service', service: 'store', op: 'load', args: { path: 'quorvantis-config.json' } })).value;
  for (const [key, value] of Object.entries(values)) await bridge(page, { kind: 'service', service: 'store', op: 'set', args: { rid, key, value } });
  await bridge(page, { kind: 'service', service: 'store', op: 'save', args: { rid } });
}

/**
 * The fake service, the app and a page with `vault` set as the open vault (English, the fake's
 * key stored), not yet reloaded into it. `settings` are added to the configuration.
 */
export async function openBench(paths, home, vault, settings = {}) {
  const fake = createFakeRemote();
  const remoteUrl = await fake.listen(0);
  const app = await startApp(paths, home, remoteUrl);
  const browser = await launchBrowser();
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  // A loaded machine can take longer than the default 30 s for the first page of a sanitizer build.
  await page.goto(app.url, { timeout: 180_000 });
  await bridge(page, { kind: 'service', service: 'credentials', op: 'set', args: { service: 'quorvantis', account: 'api-key', secret: TEST_KEY } });
  await writeSettings(page, { vaultPath: vault, editorSession: { openTabs: [], activeFile: null }, ...settings });
  await bridge(page, { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  return {
    fake,
    app,
    browser,
    page,
    async close() {
      await browser.close();
      await app.stop();
      await fake.close();
    },
  };
}

/**
 * From the next navigation on, the page notes (as `window.__benchSeen[testId]`) its clock when an
 * element with `testId` first appears: where a view's load starts at its mount.
 */
export async function noteFirstAppearance(page, testId) {
  await page.addInitScript((id) => {
    window.__benchSeen = window.__benchSeen ?? {};
    const check = () => {
      if (window.__benchSeen[id] === undefined && document.querySelector(`[data-testid="${id}"]`)) window.__benchSeen[id] = performance.now();
      return window.__benchSeen[id] !== undefined;
    };
    const seen = new MutationObserver(() => check() && seen.disconnect());
    document.addEventListener('DOMContentLoaded', () => check() || seen.observe(document.body, { childList: true, subtree: true }));
  }, testId);
}

/** The page's clock when `testId` first appeared (see `noteFirstAppearance`). */
export const firstAppearance = (page, testId) => page.evaluate((id) => window.__benchSeen[id], testId);

/** The page's clock now. */
export const pageNow = (page) => page.evaluate(() => performance.now());

/** Waits until `test` (run in the page on `arg`) holds, then two frames (painted); answers the page's clock then. */
export async function paintedWhen(page, test, arg, timeout = 30 * 60 * 1000) {
  await page.waitForFunction(test, arg, { timeout, polling: 'raf' });
  return page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now())))));
}

/** Waits until `count` elements match `selector`, painted; answers the page's clock then. */
export const paintedCount = (page, selector, count, timeout) =>
  paintedWhen(page, ([css, n]) => document.querySelectorAll(css).length >= n, [selector, count], timeout);

/** Every file below `root` in the breadth-first order of the page's own `readDir` bridge calls. */
export async function bareWalk(page, root) {
  return page.evaluate(async (start) => {
    const token = window.__QUORVANTIS_BRIDGE__.token;
    const readDir = async (path) => {
      const response = await fetch('/__bridge/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Quorvantis-Token': token },
        body: JSON.stringify({ kind: 'service', service: 'fs', op: 'readDir', args: { path } }),
      });
      const answer = await response.json();
      if (!answer.ok) throw new Error(JSON.stringify(answer.error));
      return answer.value;
    };
    const began = performance.now();
    const queue = [start];
    let files = 0;
    while (queue.length > 0) {
      const folder = queue.shift();
      for (const entry of await readDir(folder)) {
        if (entry.name.startsWith('.') || entry.isSymlink) continue;
        if (entry.isDirectory) queue.push(`${folder}/${entry.name}`);
        else files += 1;
      }
    }
    return { files, ms: performance.now() - began };
  }, root);
}

/**
 * The UI's own modules bundled by vite into one script for the page: `lines` are the entry's
 * export lines (paths below ui/src), the page reaches them as `window[name]`. Answers the script's path.
 */
/** Reloads the bench's page onto its vault and adds a script bundled by `uiBundle`. */
export async function addBundleToVaultPage(page, bundle) {
  await page.reload();
  await page.getByTestId('vault-title').waitFor({ timeout: 120_000 });
  await page.addScriptTag({ path: bundle });
}

export async function uiBundle(outDir, name, lines) {
  mkdirSync(outDir, { recursive: true });
  const entry = join(outDir, `${name}-entry.ts`);
  writeFileSync(entry, lines.join('\n'));
  const { build } = await import(pathToFileURL(join(repo, 'ui/node_modules/vite/dist/node/index.js')).href);
  await build({
    root: join(repo, 'ui'),
    logLevel: 'error',
    configFile: false,
    define: { 'process.env.NODE_ENV': '"production"' },
    build: { outDir: join(outDir, 'out'), emptyOutDir: true, lib: { entry, formats: ['iife'], name, fileName: () => `${name}.js` } },
  });
  return join(outDir, 'out', `${name}.js`);
}
