// The vault's background embedding pass, measured through the real UI and core over
// `quorvantis --serve` in Debian's chromium, against the fake remote service of tests/support:
//
// 1. the first pass over a generated vault (bench/indexes' generator, 10,000 notes by default),
//    in notes per second, beside a plain Node client that sends the same embed_text bodies to the
//    same fake, four in flight: the ratio is what the app's reading, hashing and store writes cost
//    on top of the requests themselves;
// 2. the requests one edit of one note sends once the pass is done (the goal is one);
// 3. `embedding_plan_scan` over the unchanged vault, beside `find VAULT -type f -printf '%s %T@\n'`
//    (the same stat calls without any store lookup).
//
// The machine's load (`uptime`) is printed beside, since the figures move with it. Not part of
// the test suite; see README.md for how to run it.

import { execFileSync, spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { appendFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { isolatedEnvironment } from '../../tests/support/core-invoke/host.mjs';
import { TEST_KEY, createFakeRemote } from '../../tests/support/fake-remote/server.mjs';
import { bridge } from './benchApp.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(join(repo, 'tests/e2e/package.json'))('playwright');

const option = (name, fallback) => {
  const given = process.argv.find((arg) => arg.startsWith(`--${name}=`));
  return given ? given.slice(name.length + 3) : fallback;
};
const notes = Number.parseInt(option('notes', '10000'), 10);
const binary = option('bin', process.env.QUORVANTIS_BIN ?? join(repo, 'build/bin/quorvantis'));
const makeVault = option('make-vault', join(repo, 'build/bin/qv_bench_make_vault'));
const in_flight = 4;

const seconds = (ms) => (ms / 1000).toFixed(1);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const sha256 = (text) => createHash('sha256').update(text, 'utf8').digest('hex');

async function startApp(home, remoteUrl) {
  const env = { ...isolatedEnvironment(home), QUORVANTIS_SERVER_URL: remoteUrl, QUORVANTIS_UPDATE_ENDPOINT: 'http://127.0.0.1:9' };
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

async function writeSettings(page, values) {
  const rid = (await bridge(page, { kind: 'service', service: 'store', op: 'load', args: { path: 'quorvantis-config.json' } })).value;
  for (const [key, value] of Object.entries(values)) await bridge(page, { kind: 'service', service: 'store', op: 'set', args: { rid, key, value } });
  await bridge(page, { kind: 'service', service: 'store', op: 'save', args: { rid } });
}

/** The same bodies the app sends, from Node, `in_flight` at a time; answers the seconds taken. */
async function nodeClient(remoteUrl, texts) {
  let next = 0;
  const started = performance.now();
  const worker = async () => {
    while (next < texts.length) {
      const text = texts[next++];
      const response = await fetch(`${remoteUrl}/api/embedding/embed_text`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${TEST_KEY}` },
        body: JSON.stringify({
          text,
          purpose: 'document',
          embedding_event_id: `embedding_${randomBytes(16).toString('hex')}`,
          vault_context: { namespace: 'master' },
        }),
      });
      await response.arrayBuffer();
    }
  };
  await Promise.all(Array.from({ length: in_flight }, worker));
  return performance.now() - started;
}

const documentEmbeds = (fake) => fake.state.log.filter((entry) => entry.path === '/api/embedding/embed_text' && JSON.parse(entry.body).purpose === 'document');

async function main() {
  const work = mkdtempSync(join(tmpdir(), 'qv-bench-ui-'));
  const vault = join(work, 'vault');
  execFileSync(makeVault, [vault, `--notes=${notes}`], { stdio: 'inherit' });
  const paths = execFileSync('find', [vault, '-type', 'f', '-name', '*.md'], { encoding: 'utf8' }).split('\n').filter(Boolean);

  const fake = createFakeRemote();
  const remoteUrl = await fake.listen(0);
  const app = await startApp(join(work, 'home'), remoteUrl);
  const browser = await chromium.launch({
    executablePath: process.env.QUORVANTIS_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(app.url);
    await bridge(page, { kind: 'service', service: 'credentials', op: 'set', args: { service: 'quorvantis', account: 'api-key', secret: TEST_KEY } });
    await writeSettings(page, { vaultPath: vault, editorSession: { openTabs: [], activeFile: null } });
    await bridge(page, { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });

    // 1. The first pass, from the page's start to "Indexed".
    const bar = page.getByTestId('embedding-index-bar');
    const started = performance.now();
    await page.reload();
    await bar.filter({ hasText: 'Indexed' }).waitFor({ timeout: 60 * 60 * 1000 });
    const appMs = performance.now() - started;
    const embedded = documentEmbeds(fake).length;
    const nodeMs = await nodeClient(
      remoteUrl,
      paths.map((path) => readFileSync(path, 'utf8')),
    );
    const appRate = embedded / (appMs / 1000);
    const nodeRate = paths.length / (nodeMs / 1000);
    console.log(`first pass: ${embedded} notes embedded in ${seconds(appMs)} s = ${appRate.toFixed(0)} notes/s`);
    console.log(`node client: ${paths.length} embed_text bodies, ${in_flight} in flight, in ${seconds(nodeMs)} s = ${nodeRate.toFixed(0)} notes/s`);
    console.log(`ratio app/node: ${(appRate / nodeRate).toFixed(2)}`);

    // 2. One edit once the pass is done: the watcher hands the note over once.
    await bar.waitFor({ state: 'hidden', timeout: 60_000 });
    fake.state.log.length = 0;
    const edited = paths[Math.floor(paths.length / 2)];
    appendFileSync(edited, '\nOne more line.\n');
    const hash = sha256(readFileSync(edited, 'utf8'));
    for (;;) {
      const stored = await bridge(page, { kind: 'invoke', cmd: 'embedding_check_skip', args: { filePath: edited, contentHash: hash } });
      if (stored.ok && stored.value === true) break;
      await new Promise((done) => setTimeout(done, 200));
    }
    // Anything still on its way after the debounce would land within a few seconds.
    await new Promise((done) => setTimeout(done, 5000));
    console.log(`after one edit: ${documentEmbeds(fake).length} embed request(s) (goal 1)`);

    // 3. The plan over the unchanged vault, beside find's stat of the same files.
    const planMs = [];
    for (let run = 0; run < 3; run++) {
      const plan = await bridge(page, { kind: 'invoke', cmd: 'embedding_plan_scan', args: { filePaths: paths } });
      if (!plan.ok) throw new Error(`embedding_plan_scan failed: ${JSON.stringify(plan.error)}`);
      planMs.push(plan.ms);
    }
    const findMs = [];
    for (let run = 0; run < 3; run++) {
      const at = performance.now();
      execFileSync('find', [vault, '-type', 'f', '-printf', '%s %T@\n'], { maxBuffer: 64 * 1024 * 1024 });
      findMs.push(performance.now() - at);
    }
    console.log(`embedding_plan_scan of ${paths.length} unchanged files: ${median(planMs).toFixed(0)} ms (median of 3, bridge round trip included)`);
    console.log(`find -printf '%s %T@': ${median(findMs).toFixed(0)} ms (median of 3)`);
    console.log(`ratio plan/find: ${(median(planMs) / median(findMs)).toFixed(2)}`);
    console.log(`uptime: ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`);
  } finally {
    await browser.close();
    await app.stop();
    await fake.close();
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
