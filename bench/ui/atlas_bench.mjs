// The context atlas of a long conversation, measured in Debian's chromium over `quorvantis
// --serve`: the UI's own atlas code (bundled from ui/src by vite, over the page's `shellFS`)
// on a history note of 2,000 messages (about 4 MB):
//
// 1. `ensureAtlasBaseIndex` after one message was appended to an indexed note;
// 2. `lookupAtlas` of a query holding 5 exact identifiers, over the base index's messages;
//
// each beside WebCrypto SHA-256 plus NFKC normalisation of the same note's bytes in the same page,
// which is the least any pass that proves the history unchanged must do. Not part of the test
// suite; see README.md for how to run it.

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { addBundleToVaultPage, benchPaths, describeRun, intOption, median, ms, openBench, ratio, repo, uiBundle, uptime } from './benchApp.mjs';

const messageCount = intOption('messages', 2000);
const messageBytes = intOption('message-bytes', 2000);
const runs = intOption('runs', 5);
// `--profile`: also list every `shellFS` call of the pass after the append (time, size), and the
// time between calls, which is the page's own work.
const profile = process.argv.includes('--profile');
const chatFilename = '20250101_093000.md';

/** `n` in letters ("a" … "z", "ba" …), so a tag holds no number the identifier rules would split out. */
function letters(n) {
  let text = '';
  for (let rest = n; ; rest = Math.floor(rest / 26)) {
    text = String.fromCharCode(97 + (rest % 26)) + text;
    if (rest < 26) return text;
  }
}
const queried = [17, 31, 500, 1024, 1999].map((n) => Math.max(1, Math.round((n / 2000) * messageCount)));
const query = queried.map((n) => `ticket_${letters(n)}`).join(' ');

// ---- The note ----

const words = ['harbour', 'ledger', 'signal', 'window', 'cargo', 'tide', 'anchor', 'beacon', 'current', 'draft', 'ferry', 'gale'];

function messageText(n) {
  const head = `Message ${n} about ticket_${letters(n)}, build-${n % 97} and module_${n % 5 === 0 ? 'sync' : 'async'}; see docs/area-${n % 40}/plan-${n}.md.`;
  const parts = [head];
  let length = head.length;
  for (let k = 0; length < messageBytes; k += 1) {
    // Half-width katakana and full-width digits now and then, which NFKC rewrites.
    const sentence = k % 9 === 0 ? `ｶﾀｶﾅ ${n}-${k} は１２３です。` : `${words[(n + k) % words.length]} ${words[(n * 7 + k) % words.length]} turns at ${k}.`;
    parts.push(sentence);
    length += Buffer.byteLength(sentence) + 1;
  }
  return parts.join(' ');
}

function noteText(count) {
  const body = Array.from({ length: count }, (_unused, index) => `## ${index % 2 === 0 ? 'User' : 'Assistant'}\n${messageText(index + 1)}\n`).join('\n');
  return `---\ncreated: 2025-01-01T09:30:00.000Z\ntitle: "Bench"\nmode: auto\n---\n\n${body}`;
}

// ---- The bundle: the UI's atlas code, exposed to the page as `AtlasBench` ----

const atlasBundle = (outDir) =>
  uiBundle(outDir, 'AtlasBench', [
    `export { shellFS } from '${repo}/ui/src/shell';`,
    `export { atlasConversation, ensureAtlasBaseIndex, ensureContextSessionIdentity, exactIdentifiers, lookupAtlas, parseContextMessagesFromHistoryMarkdown, readManifest } from '${repo}/ui/src/chat/continuity';`,
    `export { readMessageManifest } from '${repo}/ui/src/chat/continuity/atlasStore';`,
  ]);

// ---- The page's side ----

async function inPage([vault, filename, appended, lookup, repeat, profiled]) {
  const bench = window.AtlasBench;
  const files = bench.shellFS;
  const calls = [];
  let recording = false;
  if (profiled) {
    for (const op of ['exists', 'readFile', 'writeFile', 'makeFolder', 'rename', 'remove', 'listFiles']) {
      const plain = files[op].bind(files);
      files[op] = async (...args) => {
        const began = performance.now();
        const value = await plain(...args);
        const text = op === 'readFile' ? value : op === 'writeFile' ? args[1] : '';
        if (recording) calls.push({ op, path: String(args[0]).slice(vault.length), bytes: text.length, began, ended: performance.now() });
        return value;
      };
    }
  }
  const notePath = `${vault}/QUORVANTIS/history/${filename}`;
  const timedAsync = async (work) => {
    const began = performance.now();
    const value = await work();
    return { ms: performance.now() - began, value };
  };
  const conv = await bench.atlasConversation(files, vault, filename);
  const sessionId = await bench.ensureContextSessionIdentity(files, vault, filename);
  const first = await bench.parseContextMessagesFromHistoryMarkdown(await files.readFile(notePath));
  const built = await timedAsync(() => bench.ensureAtlasBaseIndex(conv, sessionId, first));

  // One message more, as the chat appends it; the pass then sees a longer history.
  const appendedText = `${await files.readFile(notePath)}\n## User\n${appended}\n`;
  await files.writeFile(notePath, appendedText);
  const read = await timedAsync(async () => bench.parseContextMessagesFromHistoryMarkdown(await files.readFile(notePath)));
  const messages = read.value;
  recording = true;
  const after = await timedAsync(() => bench.ensureAtlasBaseIndex(conv, sessionId, messages));
  recording = false;
  const passBegan = performance.now() - after.ms;

  const atlas = {
    manifest: (await bench.readManifest(conv)).manifest,
    messageManifest: (await bench.readMessageManifest(conv)).manifest,
    segments: [],
    events: [],
    active: [],
  };
  const lookups = [];
  let hits = 0;
  for (let run = 0; run < repeat; run += 1) {
    const answer = await timedAsync(() => bench.lookupAtlas(atlas, { query: lookup }));
    lookups.push(answer.ms);
    hits = answer.value.hits.length;
  }

  // The peer: the same bytes hashed and normalised, nothing stored.
  const bytes = new TextEncoder().encode(appendedText);
  const peers = [];
  for (let run = 0; run < repeat; run += 1) {
    const began = performance.now();
    await crypto.subtle.digest('SHA-256', bytes);
    new TextDecoder().decode(bytes).normalize('NFKC');
    peers.push(performance.now() - began);
  }
  return {
    bytes: bytes.length,
    messages: messages.length,
    identifiers: bench.exactIdentifiers(lookup).length,
    firstBuildMs: built.ms,
    readMs: read.ms,
    afterAppendMs: after.ms,
    lookups,
    hits,
    peers,
    calls: calls.map((call) => ({ ...call, began: call.began - passBegan, ended: call.ended - passBegan })),
  };
}

// ---- The run ----

const paths = benchPaths();
describeRun(paths);
const home = mkdtempSync(join(tmpdir(), 'qv-bench-atlas-'));
const vault = join(home, 'vault');
mkdirSync(join(vault, 'QUORVANTIS', 'history'), { recursive: true });
writeFileSync(join(vault, 'QUORVANTIS', 'history', chatFilename), noteText(messageCount));
const bundle = await atlasBundle(join(home, 'bundle'));
const bench = await openBench(paths, home, vault);
const { page } = bench;
try {
  await addBundleToVaultPage(page, bundle);
  const figures = await page.evaluate(inPage, [vault, chatFilename, messageText(messageCount + 1), query, runs, profile]);
  const peer = median(figures.peers);
  const lookup = median(figures.lookups);
  console.log(`note: ${figures.messages} messages after the append, ${(figures.bytes / 1e6).toFixed(2)} MB`);
  console.log(`ensureAtlasBaseIndex, first build (not the figure): ${ms(figures.firstBuildMs)}; reading and parsing the note: ${ms(figures.readMs)}`);
  console.log(`ensureAtlasBaseIndex after one appended message: ${ms(figures.afterAppendMs)}`);
  console.log(`lookupAtlas of ${figures.identifiers} exact identifiers: ${ms(lookup)} (${figures.hits} hits, median of ${runs})`);
  console.log(`WebCrypto SHA-256 + NFKC of the same bytes: ${ms(peer)} (median of ${runs})`);
  console.log(`  ratio base index / peer ${ratio(figures.afterAppendMs, peer)}, lookup / peer ${ratio(lookup, peer)}`);
  if (profile) {
    console.log('shellFS calls of the pass after the append (start, duration, gap before):');
    let last = 0;
    for (const call of figures.calls) {
      const size = call.bytes > 0 ? ` ${call.bytes} chars` : '';
      console.log(`  ${ms(call.began)} +${ms(call.ended - call.began)} (gap ${ms(call.began - last)}) ${call.op} ${call.path}${size}`);
      last = call.ended;
    }
    console.log(`  end ${ms(figures.afterAppendMs)} (gap ${ms(figures.afterAppendMs - last)})`);
  }
  console.log(`uptime after: ${uptime()}`);
} finally {
  await bench.close();
  rmSync(home, { recursive: true, force: true });
}
