// The deck editor measured through the real UI and core over `quorvantis --serve` in Debian's
// chromium, on a 100-slide deck of native, slot and generated (sidecar) slides with images:
//
// 1. typing at slide 90: keystroke to painted text (p50/p95) in the script editor, beside a bare
//    CodeMirror (history, keys, Markdown, wrapping; no decorations and no store) on the same text
//    in the same page;
// 2. the light table's 100 thumbnails painted, beside the home's grid of 100 first-slide cards;
// 3. opening the deck from the home (its first slide painted on the stage) and the light table's
//    100 slides painted, each beside the same slides' text as plain HTML paragraphs inserted into
//    the same page (one slide's, then all 100).
// Every tenth slide is a generated one holding a chart, so the chart library's load is part of
// what opening costs.
//
// The ratios are the figures to watch; the machine's load (`uptime`) is printed beside, since
// both move with it. Not part of the test suite; see README.md for how to run it.

import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { isolatedEnvironment } from '../../tests/support/core-invoke/host.mjs';
import { createFakeRemote } from '../../tests/support/fake-remote/server.mjs';
import { mixedSlideBody, mixedSlidePoints, mixedSlideTitle, writeMixedDeck } from './benchDeck.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(join(repo, 'tests/e2e/package.json'))('playwright');

const option = (name, fallback) => {
  const given = process.argv.find((arg) => arg.startsWith(`--${name}=`));
  return given ? given.slice(name.length + 3) : fallback;
};
const binary = option('bin', process.env.QUORVANTIS_BIN ?? join(repo, 'build/bin/quorvantis'));
const uiDir = option('ui', join(repo, 'ui/dist'));
const keystrokes = Number.parseInt(option('keys', '60'), 10);
const slideCount = 100;

const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor((values.length * p) / 100))];
const ms = (value) => `${value.toFixed(1)} ms`;

// ---- The fixture: one 100-slide deck and 99 small ones ----

const native = ['default', 'image-right', 'two-column', 'title-hero', 'image-left', 'agenda'];

function makeVault(root) {
  const deckPath = writeMixedDeck(root, slideCount);
  const decks = join(root, 'QUORVANTIS_Prism');
  for (let n = 1; n < 100; n += 1) {
    writeFileSync(
      join(decks, `Deck ${String(n).padStart(2, '0')}.md`),
      `---\ntitle: 'Deck ${n}'\ntheme: ${n % 2 ? 'paper' : 'noir'}\n---\n\n<!-- layout: ${native[n % native.length]} -->\n\n# Deck ${n}\n\nFirst slide body.\n\n---\n\n# Second\n`,
    );
  }
  return deckPath;
}

// ---- The app and the page ----

async function startApp(home, remoteUrl) {
  const env = {
    ...isolatedEnvironment(home),
    QUORVANTIS_SERVER_URL: remoteUrl,
    QUORVANTIS_UPDATE_ENDPOINT: 'http://127.0.0.1:9',
    QUORVANTIS_SERVE_UI_DIR: uiDir,
  };
  const child = spawn(binary, ['--serve', '127.0.0.1:0'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const url = await new Promise((done, fail) => {
    createInterface({ input: child.stdout }).on('line', (line) => {
      const match = /^QUORVANTIS_SERVE (\S+)$/.exec(line);
      if (match) done(match[1]);
    });
    child.on('exit', (code) => fail(new Error(`quorvantis --serve exited early with ${code}`)));
  });
  return { url, stop: () => new Promise((done) => (child.once('exit', done), child.kill('SIGTERM'))) };
}

const bridge = (page, message) =>
  page.evaluate(async (body) => {
    const response = await fetch('/__bridge/call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quorvantis-Token': window.__QUORVANTIS_BRIDGE__.token },
      body: JSON.stringify(body),
    });
    return response.json();
  }, message);

async function writeSettings(page, values) {
  const rid = (await bridge(page, { kind: 'service', service: 'store', op: 'load', args: { path: 'quorvantis-config.json' } })).value;
  for (const [key, value] of Object.entries(values)) await bridge(page, { kind: 'service', service: 'store', op: 'set', args: { rid, key, value } });
  await bridge(page, { kind: 'service', service: 'store', op: 'save', args: { rid } });
}

/** Time from `start` until `count` elements match `selector`, plus two frames (painted). */
async function paintedAfter(page, start, selector, count) {
  const began = await page.evaluate(() => performance.now());
  await start();
  await page.waitForFunction(([css, n]) => document.querySelectorAll(css).length >= n, [selector, count], { timeout: 120_000 });
  return page.evaluate((from) => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - from)))), began);
}

/** The words of slides 1..`count` of the fixture, as the deck writes them. */
function slideTexts(count) {
  return Array.from({ length: count }, (_unused, index) => [mixedSlideTitle(index + 1), mixedSlideBody(index + 1), ...mixedSlidePoints(index + 1)]);
}

/** The peer: the same words as plain paragraphs inserted into the page, to their second frame. */
async function paragraphsPainted(page, count) {
  return page.evaluate(
    (slides) =>
      new Promise((done) => {
        const from = performance.now();
        const host = document.createElement('div');
        host.id = 'bench-paragraphs';
        Object.assign(host.style, { position: 'fixed', inset: '0', overflow: 'auto', zIndex: '600', background: '#fff' });
        for (const words of slides) {
          const section = document.createElement('section');
          for (const text of words) {
            const paragraph = document.createElement('p');
            paragraph.textContent = text;
            section.append(paragraph);
          }
          host.append(section);
        }
        document.body.append(host);
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            const elapsed = performance.now() - from;
            host.remove();
            done(elapsed);
          }),
        );
      }),
    slideTexts(count),
  );
}

/**
 * Keystroke to painted text in the editor under `content`: each key's keydown time to the second
 * frame after the editor's DOM changed for it.
 */
async function typingLatency(page, content, keys) {
  await page.evaluate((css) => {
    const root = document.querySelector(css);
    const state = { down: 0, waiting: false, samples: [] };
    window.__benchTyping = state;
    window.addEventListener(
      'keydown',
      () => {
        state.down = performance.now();
        state.waiting = true;
      },
      true,
    );
    new MutationObserver(() => {
      if (!state.waiting) return;
      state.waiting = false;
      const from = state.down;
      requestAnimationFrame(() => requestAnimationFrame(() => state.samples.push(performance.now() - from)));
    }).observe(root, { subtree: true, childList: true, characterData: true });
  }, content);
  for (let n = 0; n < keys; n += 1) {
    await page.keyboard.type(String.fromCharCode(97 + (n % 26)));
    await page.waitForFunction((count) => window.__benchTyping.samples.length >= count, n + 1);
  }
  const samples = await page.evaluate(() => window.__benchTyping.samples);
  await page.evaluate(() => delete window.__benchTyping);
  return { p50: percentile(samples, 50), p95: percentile(samples, 95) };
}

/** A bare CodeMirror bundled from the UI's own packages, loaded into the page as `BareEditor`. */
async function bareEditorBundle(outDir) {
  mkdirSync(outDir, { recursive: true });
  const entry = join(outDir, 'bare-editor-entry.js');
  writeFileSync(
    entry,
    [
      "import { EditorView, keymap } from '@codemirror/view';",
      "import { EditorState, EditorSelection } from '@codemirror/state';",
      "import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';",
      "import { markdown } from '@codemirror/lang-markdown';",
      'export function mount(parent, doc, cursor) {',
      '  const state = EditorState.create({ doc, selection: EditorSelection.cursor(cursor), extensions: [history(), keymap.of([...defaultKeymap, ...historyKeymap]), EditorView.lineWrapping, markdown()] });',
      '  const view = new EditorView({ state, parent });',
      '  view.dispatch({ effects: EditorView.scrollIntoView(cursor, { y: "center" }) });',
      '  view.focus();',
      '  return view;',
      '}',
    ].join('\n'),
  );
  const { build } = await import(pathToFileURL(join(repo, 'ui/node_modules/vite/dist/node/index.js')).href);
  const modules = join(repo, 'ui/node_modules');
  await build({
    root: outDir,
    logLevel: 'error',
    configFile: false,
    resolve: {
      alias: Object.fromEntries(
        ['view', 'state', 'commands', 'lang-markdown', 'language'].map((name) => [`@codemirror/${name}`, join(modules, '@codemirror', name)]),
      ),
    },
    build: { outDir: join(outDir, 'bare'), emptyOutDir: true, lib: { entry, formats: ['iife'], name: 'BareEditor', fileName: () => 'bare-editor.js' } },
  });
  return join(outDir, 'bare', 'bare-editor.js');
}

// ---- The run ----

const home = mkdtempSync(join(tmpdir(), 'qv-bench-prism-'));
const vault = join(home, 'vault');
mkdirSync(vault);
const deckPath = makeVault(vault);
const remote = createFakeRemote();
const remoteUrl = await remote.listen(0);
const app = await startApp(home, remoteUrl);
const browser = await chromium.launch({ executablePath: process.env.QUORVANTIS_CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  await page.goto(app.url);
  await writeSettings(page, { vaultPath: vault, editorSession: { openTabs: [], activeFile: null } });
  await bridge(page, { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  await page.reload();
  await page.getByTestId('vault-title').waitFor();

  const homeGrid = await paintedAfter(page, () => page.getByTestId('card-prism').click(), '.prism-deck-card .prism-thumb__canvas [data-prism-surface]', 100);
  const deckOpen = await paintedAfter(
    page,
    () => page.getByTestId('prism-deck-card').filter({ hasText: 'Bench' }).click(),
    '[data-testid="prism-stage"] [data-prism-surface]',
    1,
  );
  await page.getByTestId('prism-editor').waitFor();
  const oneSlideText = await paragraphsPainted(page, 1);
  const allSlidesText = await paragraphsPainted(page, slideCount);
  const lightTable = await paintedAfter(
    page,
    () => page.getByRole('button', { name: 'Light table' }).click(),
    '.prism-lt-card [data-prism-surface]',
    slideCount,
  );

  // Slide 90 chosen on the light table puts the script's cursor at its title; the body line is two down.
  await page.locator('[data-testid="prism-lt-card"][data-slide="90"]').click();
  await page.getByTestId('prism-stage').waitFor();
  await page.getByTestId('prism-script').locator('.cm-line', { hasText: 'Body of slide 90 ' }).click();
  await page.keyboard.press('End');
  const editor = await typingLatency(page, '.prism-script .cm-content', keystrokes);

  const text = readFileSync(deckPath, 'utf8');
  const bundle = await bareEditorBundle(join(home, 'bundle'));
  await page.addScriptTag({ path: bundle });
  await page.evaluate(
    ([doc, cursor]) => {
      const host = document.createElement('div');
      host.id = 'bench-bare';
      Object.assign(host.style, {
        position: 'fixed',
        inset: '40px 800px 40px 40px',
        zIndex: '500',
        background: '#1a1a1a',
        color: '#e5e5e5',
        font: '15px monospace',
        overflow: 'hidden',
      });
      document.body.append(host);
      window.BareEditor.mount(host, doc, cursor);
      host.querySelector('.cm-editor').style.height = '100%';
    },
    [text, text.indexOf('Body of slide 90 ') + 'Body of slide 90 with a few words to render.'.length],
  );
  const bare = await typingLatency(page, '#bench-bare .cm-content', keystrokes);

  const load = execFileSync('uptime', { encoding: 'utf8' }).trim();
  console.log(`deck: ${slideCount} slides (native, slot, generated; ${slideCount / 2} images); ${keystrokes} keystrokes at slide 90`);
  console.log(`typing, script editor: p50 ${ms(editor.p50)}, p95 ${ms(editor.p95)}`);
  console.log(`typing, bare CodeMirror: p50 ${ms(bare.p50)}, p95 ${ms(bare.p95)}`);
  console.log(`  ratio p50 ${(editor.p50 / bare.p50).toFixed(2)}, p95 ${(editor.p95 / bare.p95).toFixed(2)}`);
  console.log(`light table, ${slideCount} thumbnails painted: ${ms(lightTable)}`);
  console.log(`home grid, 100 first-slide cards painted: ${ms(homeGrid)}`);
  console.log(`  ratio ${(lightTable / homeGrid).toFixed(2)}`);
  console.log(`deck opened from the home, first slide painted on the stage: ${ms(deckOpen)}`);
  console.log(`  one slide's text as plain paragraphs painted: ${ms(oneSlideText)}; ratio ${(deckOpen / oneSlideText).toFixed(1)}`);
  console.log(
    `light table beside ${slideCount} slides' text as plain paragraphs painted (${ms(allSlidesText)}): ratio ${(lightTable / allSlidesText).toFixed(1)}`,
  );
  console.log(`uptime: ${load}`);
} finally {
  await browser.close();
  await app.stop();
  await remote.close();
  rmSync(home, { recursive: true, force: true });
}
