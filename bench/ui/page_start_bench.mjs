// The main window's page start over `--serve`: from the navigation to the painted vault selector
// with no vault, and to the painted note of an open vault (its file tree and the note's text in
// the editor), each on a fresh app and page; then the page's JavaScript heap after the open vault has
// idled, collected. `--peer-ui=DIR` runs the same figures on a second built UI (an earlier build)
// and prints each beside it with the ratio; the first chunk's size is printed for both.
//
//   xvfb-run -a node bench/ui/page_start_bench.mjs [--runs=5] [--idle-s=25] [--ui=DIR] [--peer-ui=DIR]

import { cpSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { benchPaths, describeRun, intOption, median, ms, openBench, option, paintedWhen, ratio, repo, uptime } from './benchApp.mjs';

const runs = intOption('runs', 5);
const idleSeconds = intOption('idle-s', 25);
const peerUi = option('peer-ui', '');

/** The script index.html loads first, and its size. */
function firstChunk(uiDir) {
  const page = readFileSync(join(uiDir, 'index.html'), 'utf8');
  const entry = /<script type="module"[^>]*src="\.\/([^"]+)"/.exec(page)?.[1];
  if (!entry) throw new Error(`no module script in ${uiDir}/index.html`);
  return { entry, bytes: statSync(join(uiDir, entry)).size };
}

const noteText = 'Measurements';

async function noVaultStart(bench) {
  await bench.page.reload({ timeout: 180_000 });
  return paintedWhen(bench.page, () => [...document.querySelectorAll('button')].some((b) => b.textContent?.includes('Open Local Vault')));
}

async function noteStart(bench, text) {
  await bench.page.reload({ timeout: 180_000 });
  return paintedWhen(
    bench.page,
    (wanted) =>
      document.querySelector('[data-testid="vault-title"]') !== null &&
      document.querySelector('[data-testid="editor-host"][aria-busy="false"] .cm-content')?.textContent?.includes(wanted) === true,
    text,
  );
}

/** The page's used JavaScript heap after `seconds` of idling and a full collection, in MiB. */
async function idleHeap(bench, seconds) {
  await new Promise((done) => setTimeout(done, seconds * 1000));
  const cdp = await bench.page.context().newCDPSession(bench.page);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const used = metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ?? 0;
  const nodes = metrics.find((m) => m.name === 'Nodes')?.value ?? 0;
  return { mib: used / 1024 / 1024, nodes };
}

async function measure(uiDir) {
  const paths = { ...benchPaths(), uiDir };
  const home = mkdtempSync(join(tmpdir(), 'qv-bench-start-'));
  const vault = join(home, 'Survey');
  cpSync(join(repo, 'tests/shell_app/smoke_vault'), vault, { recursive: true });
  const note = join(vault, 'Field Notes.md');
  const empty = await openBench(paths, home, '', { vaultList: [] });
  try {
    const none = await noVaultStart(empty);
    await empty.close();
    const open = await openBench(paths, home, vault, { editorSession: { openTabs: [note], activeFile: note } });
    try {
      const opened = await noteStart(open, noteText);
      const heap = await idleHeap(open, idleSeconds);
      return { chunk: firstChunk(uiDir), none, opened, heap };
    } finally {
      await open.close();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

const paths = benchPaths();
describeRun(paths);
console.log(
  `vault: tests/shell_app/smoke_vault ("Field Notes.md" open), ${runs} rounds (a fresh app per load, builds in turn), median; heap after ${idleSeconds} s idle`,
);
// The two builds take turns, a load of each per round, so a change in the machine's load between
// them weighs on both alike.
const rounds = { mine: [], peer: [] };
for (let at = 0; at < runs; at += 1) {
  rounds.mine.push(await measure(paths.uiDir));
  if (peerUi !== '') rounds.peer.push(await measure(peerUi));
}
const summary = (list) => ({
  chunk: list[0].chunk,
  none: median(list.map((r) => r.none)),
  opened: median(list.map((r) => r.opened)),
  heap: { mib: median(list.map((r) => r.heap.mib)), nodes: median(list.map((r) => r.heap.nodes)) },
});
const mine = summary(rounds.mine);
const peer = peerUi === '' ? null : summary(rounds.peer);
const line = (label, value, peerValue, format) =>
  console.log(
    peerValue === undefined ? `${label}: ${format(value)}` : `${label}: ${format(value)} (peer ${format(peerValue)}, ratio ${ratio(value, peerValue)})`,
  );
const kib = (bytes) => `${(bytes / 1024).toFixed(0)} KiB`;
if (peer) console.log(`peer ui: ${peerUi}`);
line(`first chunk (${mine.chunk.entry})`, mine.chunk.bytes, peer?.chunk.bytes, kib);
line('page start, no vault (navigation to the painted selector)', mine.none, peer?.none, ms);
line('page start, open vault (navigation to the painted note and tree)', mine.opened, peer?.opened, ms);
line(`JS heap after ${idleSeconds} s idle, collected`, mine.heap.mib, peer?.heap.mib, (v) => `${v.toFixed(1)} MiB`);
line('DOM nodes then', mine.heap.nodes, peer?.heap.nodes, (v) => String(v));
console.log(`uptime after: ${uptime()}`);
