// The crystal views and project resolution, measured through the real UI and core over
// `quorvantis --serve` in Debian's chromium, each beside a peer run in the same process tree:
//
// 1. the memory view's timeline: from the memory card mounting on a fresh page (its snapshot
//    load starts) to the card's counters, then from the view's mount to its first painted timeline card,
//    beside the same `crystal_index_query` pages (health, summary, stats, the visible pages and
//    every domain's pages) run through `quorvantis-invoke` on the index the app built;
// 2. the knowledge topology of the largest domain (2,000 crystals by default): from pressing its
//    button to the canvas's first frame with bodies, beside the summary and that domain's query
//    through `quorvantis-invoke`;
// 3. a project of 1,000 file members: display resolution (opening the project to its boundary
//    line) beside `find` stat-ing the same files, and full resolution after 100 of them moved
//    outside the app (opening to the ledger naming every new path) beside `sha256sum` of every
//    file of the vault, which is the most a content lookup has to read.
//
// Not part of the test suite; see README.md for how to run it.

import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  benchPaths,
  describeRun,
  firstAppearance,
  intOption,
  invokeInPage,
  median,
  ms,
  noteFirstAppearance,
  openBench,
  pageNow,
  paintedCount,
  paintedWhen,
  ratio,
  startInvoke,
  uptime,
} from './benchApp.mjs';

const crystalCount = intOption('crystals', 5000);
const domainCount = 12;
const bigDomain = Math.min(intOption('big-domain', 2000), crystalCount);
const memberCount = intOption('members', 1000);
const movedCount = Math.min(intOption('moved', 100), memberCount);
const runs = intOption('runs', 3);
// `--profile`: also list the page's bridge calls (start, round trip, answer size) of the timeline,
// the topology and the last display resolution, measured from where each figure starts.
const profile = process.argv.includes('--profile');

const page_size = 500;
const visible_query = { crystal_type: ['crystal'], status: ['raw', 'processing', 'active', 'crystallized'], sort: 'created_desc' };

// ---- The vault: crystals over twelve domains, the first holding `bigDomain` of them ----

const domains = Array.from({ length: domainCount }, (_unused, n) => `domain${String(n + 1).padStart(2, '0')}`);

function domainOf(index) {
  if (index < bigDomain) return domains[0];
  return domains[1 + ((index - bigDomain) % (domainCount - 1))];
}

function crystalNote(index, day) {
  const domain = domainOf(index);
  // Concepts shared within a domain (so the topology has hubs) and a rarer one per crystal.
  const concepts = [`${domain}-hub${index % 7}`, `${domain}-topic${index % 97}`, `term${index % 1300}`];
  const created = new Date(day.getTime() - index * 37 * 60 * 1000).toISOString().slice(0, 19);
  return [
    '---',
    `id: crys-${createHash('sha256').update(String(index)).digest('hex').slice(0, 8)}`,
    'type: crystal',
    'status: active',
    `confidence: ${(0.3 + (index % 70) / 100).toFixed(2)}`,
    `title: Crystal ${index + 1} of ${domain}`,
    `created_at: ${created}`,
    'domain:',
    `  - ${domain}`,
    'quor:connections:',
    ...concepts.map((concept) => `  - ${concept}`),
    'lineage:',
    '  source: Human_Direct_Input',
    '---',
    `# Crystal ${index + 1}`,
    '',
    `What was learnt about ${concepts.join(', ')}, kept as one crystal of ${domain}.`,
    '',
  ].join('\n');
}

function writeVault(vault) {
  const folder = join(vault, 'QUORVANTIS', 'crystals');
  mkdirSync(folder, { recursive: true });
  const day = new Date();
  for (let n = 0; n < crystalCount; n += 1) writeFileSync(join(folder, `Crystal_${String(n).padStart(5, '0')}.md`), crystalNote(n, day));
  const members = join(vault, 'Members');
  const memberPaths = [];
  for (let n = 0; n < memberCount; n += 1) {
    const sub = join(members, `box${n % 20}`);
    mkdirSync(sub, { recursive: true });
    const relative = `Members/box${n % 20}/part-${String(n).padStart(4, '0')}.bin`;
    const bytes = randomBytes(2048);
    writeFileSync(join(vault, relative), bytes);
    memberPaths.push({ path: relative, content_hash: createHash('sha256').update(bytes).digest('hex') });
  }
  mkdirSync(join(vault, 'Moved'));
  const id = 'proj-6a4f2b7e-1c3d-4e5f-8a9b-0c1d2e3f4a5b';
  const stamp = '2026-01-01T00:00:00.000Z';
  const ledger = [
    '---',
    `id: ${id}`,
    'title: Bench',
    `created_at: "${stamp}"`,
    `updated_at: "${stamp}"`,
    'members:',
    '  files:',
    ...memberPaths.flatMap((member) => [`    - path: ${member.path}`, `      content_hash: ${member.content_hash}`]),
    '---',
    '',
    '',
  ].join('\n');
  mkdirSync(join(vault, '.quorvantis', 'projects'), { recursive: true });
  const ledgerPath = join(vault, '.quorvantis', 'projects', `${id}.yaml`);
  writeFileSync(ledgerPath, ledger);
  return { memberPaths, ledgerPath };
}

// ---- The peers: the same pages through the command tool ----

async function pagesOf(core, query) {
  const rows = [];
  for (let offset = 0; ; offset += page_size) {
    const page = await core.invoke('crystal_index_query', { q: { ...query, limit: page_size, offset } });
    rows.push(...page);
    if (page.length < page_size) return rows;
  }
}

async function timed(work) {
  const began = performance.now();
  await work();
  return performance.now() - began;
}

/** What the timeline's snapshot reads, in the same order and overlap. */
async function snapshotQueries(core) {
  await core.invoke('crystal_index_health');
  const [summary] = await Promise.all([
    core.invoke('crystal_index_domain_summary'),
    core.invoke('crystal_index_stats', { todayIsoPrefix: new Date().toISOString().slice(0, 10) }),
    pagesOf(core, visible_query),
  ]);
  await Promise.all(summary.map(([domain]) => pagesOf(core, { ...visible_query, domain: [domain] })));
}

async function topologyQueries(core) {
  const summary = await core.invoke('crystal_index_domain_summary');
  const largest = [...summary].sort((a, b) => b[1] - a[1])[0][0];
  await core.invoke('crystal_index_query', { q: { domain: [largest], limit: 2000 } });
}

const timeFind = (args) => timed(async () => execFileSync('find', args, { maxBuffer: 256 * 1024 * 1024 }));

// ---- The profile: every bridge call the page makes, noted by a wrapper around its fetch ----

async function noteBridgeCalls(page) {
  await page.addInitScript(() => {
    window.__benchCalls = [];
    const plain = window.fetch.bind(window);
    window.fetch = async (url, init) => {
      if (url !== '/__bridge/call') return plain(url, init);
      const body = JSON.parse(init.body);
      const what = body.cmd ?? `${body.service ?? body.kind}.${body.op ?? body.event ?? ''}`;
      const call = { what, args: JSON.stringify(body.args ?? {}).slice(0, 90), began: performance.now() };
      window.__benchCalls.push(call);
      const response = await plain(url, init);
      call.answered = performance.now();
      void response.clone().text().then((text) => (call.bytes = text.length));
      return response;
    };
  });
}

async function printBridgeCalls(page, label, from, to) {
  const calls = await page.evaluate(([start, end]) => window.__benchCalls.filter((call) => call.began >= start - 1 && call.began <= end), [from, to]);
  console.log(`  bridge calls of ${label} (ms from its start: began, +round trip, answer bytes):`);
  for (const call of calls) {
    const trip = call.answered === undefined ? 'open' : `+${(call.answered - call.began).toFixed(1)}`;
    console.log(`    ${(call.began - from).toFixed(1).padStart(8)} ${trip.padStart(8)} ${String(call.bytes ?? '').padStart(8)} ${call.what} ${call.args}`);
  }
}

/** The page's JavaScript profiler, started; `stop` prints the functions that took the most time of their own. */
async function startCpuProfile(page) {
  const session = await page.context().newCDPSession(page);
  await session.send('Profiler.enable');
  await session.send('Profiler.setSamplingInterval', { interval: 200 });
  await session.send('Profiler.start');
  return {
    async stop(label) {
      const { profile: taken } = await session.send('Profiler.stop');
      await session.detach();
      const self = new Map();
      const byId = new Map(taken.nodes.map((node) => [node.id, node]));
      taken.samples.forEach((id, at) => {
        const frame = byId.get(id).callFrame;
        const key = `${frame.functionName || '(anonymous)'} ${frame.url.split('/').pop()}:${frame.lineNumber + 1}`;
        self.set(key, (self.get(key) ?? 0) + (taken.timeDeltas[at] ?? 0) / 1000);
      });
      console.log(`  most self time in the page during ${label} (ms):`);
      for (const [key, spent] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`    ${spent.toFixed(1).padStart(8)} ${key}`);
    },
  };
}

// ---- The run ----

const paths = benchPaths();
describeRun(paths);
const home = mkdtempSync(join(tmpdir(), 'qv-bench-crystal-'));
const vault = join(home, 'vault');
const { memberPaths, ledgerPath } = writeVault(vault);
console.log(`vault: ${crystalCount} crystal notes over ${domainCount} domains (largest ${bigDomain}), a project of ${memberCount} file members`);

const bench = await openBench(paths, home, vault, { memoryMode: 'off' });
const { page } = bench;
let core = null;
try {
  await page.reload();
  await page.getByTestId('vault-title').waitFor({ timeout: 120_000 });
  // The opening builds the crystal index; the figures start once it holds every crystal.
  const indexStarted = performance.now();
  for (;;) {
    const health = await invokeInPage(page, 'crystal_index_health').catch(() => null);
    if (health && health.count >= crystalCount) break;
    await new Promise((done) => setTimeout(done, 250));
  }
  console.log(
    `crystal index at the opening: ${crystalCount} crystals ready ${(performance.now() - indexStarted).toFixed(0)} ms after the page showed the vault`,
  );
  core = startInvoke(paths, home);
  await core.invoke('crystal_index_open_vault', { vaultPath: vault });
  // The query refuses to answer until the private-folder roots are installed, as the app does at the opening.
  await core.invoke('cfp_refresh_sanctum_roots', { vaultPath: vault });

  // 1. The timeline. The vault opens on the home, whose memory card loads the snapshot at its
  // mount; a fresh page over the index built above makes that load a cold one.
  await noteFirstAppearance(page, 'card-memory');
  if (profile) await noteBridgeCalls(page);
  await page.reload();
  const countersAt = await paintedWhen(page, () => /Crystals \d/.test(document.querySelector('[data-testid="card-memory"]')?.textContent ?? ''));
  const homeFrom = await firstAppearance(page, 'card-memory');
  const viewFrom = await pageNow(page);
  await page.getByTestId('card-memory').click();
  const firstCardAt = await paintedCount(page, '[data-testid="memory-view"] .crystal-card__title', 1);
  const homeToCounters = countersAt - homeFrom;
  const viewToCard = firstCardAt - viewFrom;
  const snapshotPeer = [];
  for (let run = 0; run < runs; run += 1) snapshotPeer.push(await timed(() => snapshotQueries(core)));
  console.log(
    `timeline: memory card mounted -> its counters painted ${ms(homeToCounters)}; memory view mounted -> first timeline card painted ${ms(viewToCard)}`,
  );
  console.log(`  the same crystal_index_query pages through quorvantis-invoke: ${ms(median(snapshotPeer))} (median of ${runs})`);
  console.log(`  ratio (counters + first card) / invoke pages: ${ratio(homeToCounters + viewToCard, median(snapshotPeer))}`);
  if (profile) {
    await printBridgeCalls(page, 'the memory card', homeFrom, countersAt);
    await printBridgeCalls(page, 'the memory view', viewFrom, firstCardAt);
  }

  // 2. The topology of the largest domain, to its first frame with bodies.
  const topologyProfile = profile ? await startCpuProfile(page) : null;
  const topologyFrom = await pageNow(page);
  await page.getByRole('button', { name: '⬡ Knowledge topology' }).click();
  const frameAt = await paintedWhen(page, () => Number(document.querySelector('[data-testid="topology-view"] canvas')?.dataset.drawn ?? 0) > 0);
  const bodies = await page.evaluate(() => Number(document.querySelector('[data-testid="topology-view"] canvas').dataset.drawn));
  const topologyMs = frameAt - topologyFrom;
  const topologyPeer = [];
  for (let run = 0; run < runs; run += 1) topologyPeer.push(await timed(() => topologyQueries(core)));
  console.log(`topology of the ${bigDomain}-crystal domain: button -> first frame (${bodies} bodies) ${ms(topologyMs)}`);
  console.log(`  summary + that domain's query through quorvantis-invoke: ${ms(median(topologyPeer))} (median of ${runs})`);
  console.log(`  ratio ${ratio(topologyMs, median(topologyPeer))}`);
  if (profile) await printBridgeCalls(page, 'the topology', topologyFrom, frameAt);
  await topologyProfile?.stop('the topology and its peer');

  // 3. The project. A first opening records every member's observation (the deferred repair);
  // display resolution is then timed on a ledger that matches the disk.
  await page.getByRole('tab', { name: 'Knowledge Graph' }).waitFor();
  const view = page.getByTestId('projects-view');
  const boundary = page.getByTestId('project-boundary');
  const openProject = async () => {
    await page.getByRole('tab', { name: 'Projects' }).click();
    await view.getByRole('button', { name: /^Bench/ }).click();
  };
  const backToList = () => view.getByRole('button', { name: '‹ Projects · Bench' }).click();
  const counted = (text) => text.includes(`${memberCount} attachments`) || text.includes(`${memberCount.toLocaleString('en-US')} attachments`);
  const observed = () => (readFileSync(ledgerPath, 'utf8').match(/byte_length/g) ?? []).length;
  await openProject();
  await boundary.filter({ hasText: 'attachments' }).waitFor({ timeout: 10 * 60 * 1000 });
  while (observed() < memberCount) await new Promise((done) => setTimeout(done, 100));
  await backToList();

  const display = [];
  for (let run = 0; run < runs; run += 1) {
    const displayProfile = profile && run === runs - 1 ? await startCpuProfile(page) : null;
    const from = await pageNow(page);
    await view.getByRole('button', { name: /^Bench/ }).click();
    const at = await paintedWhen(
      page,
      (wanted) => {
        const text = document.querySelector('[data-testid="project-boundary"]')?.textContent ?? '';
        return text.includes(`${wanted} attachments`) || text.includes(`${wanted.toLocaleString('en-US')} attachments`);
      },
      memberCount,
    );
    display.push(at - from);
    await displayProfile?.stop('the last display resolution');
    if (profile && run === runs - 1) await printBridgeCalls(page, 'the last display resolution', from, at);
    await backToList();
  }
  const memberFiles = memberPaths.map((member) => join(vault, member.path));
  const findPeer = [];
  for (let run = 0; run < runs; run += 1) findPeer.push(await timeFind([join(vault, 'Members'), '-type', 'f', '-printf', '%s %T@ %i\n']));
  console.log(`project of ${memberCount} members, display resolution: open -> boundary painted ${ms(median(display))} (median of ${runs})`);
  console.log(`  find stat-ing the same ${memberFiles.length} files: ${ms(median(findPeer))} (median of ${runs})`);
  console.log(`  ratio ${ratio(median(display), median(findPeer))}`);

  // Full resolution: every tenth member moved outside the app, found again by its content.
  const moved = memberPaths.filter((_member, n) => n % Math.floor(memberCount / movedCount) === 0).slice(0, movedCount);
  for (const member of moved) renameSync(join(vault, member.path), join(vault, 'Moved', member.path.replaceAll('/', '_')));
  const relocated = () => {
    const text = readFileSync(ledgerPath, 'utf8');
    return moved.every((member) => text.includes(`Moved/${member.path.replaceAll('/', '_')}`));
  };
  const fullFrom = performance.now();
  await view.getByRole('button', { name: /^Bench/ }).click();
  while (!relocated()) await new Promise((done) => setTimeout(done, 20));
  const fullMs = performance.now() - fullFrom;
  const boundaryText = (await boundary.textContent()) ?? '';
  const hashPeer = await timed(async () => execFileSync('sh', ['-c', `find "${vault}" -type f -not -path '*/.quorvantis/*' -exec sha256sum {} + > /dev/null`]));
  console.log(
    `full resolution after ${moved.length} moved: open -> ledger names every new path ${ms(fullMs)} (boundary: "${boundaryText.trim()}"; ${counted(boundaryText) ? 'every member counted' : 'not every member counted'})`,
  );
  console.log(`  sha256sum of every file of the vault: ${ms(hashPeer)}`);
  console.log(`  ratio ${ratio(fullMs, hashPeer)}`);
  console.log(`uptime after: ${uptime()}`);
} finally {
  await core?.close();
  await bench.close();
  rmSync(home, { recursive: true, force: true });
}
