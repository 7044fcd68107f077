// The audio library and player, measured through the real UI and core over `quorvantis --serve`
// in Debian's chromium, each beside a peer run in the same page:
//
// 1. the library of 1,000 audio files (a 0.2-s WAV copied into 40 folders, 200 of them in the
//    stored history): from the audio card mounting (where the library's load starts) and from the
//    Library tab's press to its first 20 rows painted and to the summary counting every file,
//    beside a bare breadth-first walk of the same vault through the page's own `readDir` calls;
// 2. seeking in a 60-minute MP3 (32 kb/s) and a 60-minute 16-kHz WAV: choosing the item to
//    "playing", and the player's seek bar to "seeked" at 45:00, 05:00 and 59:30, beside a bare
//    <audio> in the same page playing the same bytes from a Blob the page fetched itself.
//
// `--minutes=N` shortens the long files for a quick run; the seek points keep their share of the
// length. Not part of the test suite; see README.md for how to run it.

import { execFileSync } from 'node:child_process';
import { readFileSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  bareWalk,
  benchPaths,
  describeRun,
  firstAppearance,
  intOption,
  median,
  ms,
  noteFirstAppearance,
  openBench,
  pageNow,
  paintedCount,
  paintedWhen,
  ratio,
  uptime,
} from './benchApp.mjs';

const fileCount = intOption('files', 1000);
const folderCount = 40;
const storedCount = Math.min(intOption('stored', 200), fileCount);
const minutes = intOption('minutes', 60);
const runs = intOption('runs', 3);

// ---- The vaults ----

/** A 16-bit mono WAV of `seconds` of a quiet tone at `rate` Hz. */
function toneWav(seconds, rate) {
  const samples = Math.round(seconds * rate);
  const wav = Buffer.alloc(44 + samples * 2);
  wav.write('RIFF', 0);
  wav.writeUInt32LE(36 + samples * 2, 4);
  wav.write('WAVEfmt ', 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate * 2, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36);
  wav.writeUInt32LE(samples * 2, 40);
  for (let n = 0; n < samples; n += 1) wav.writeInt16LE(Math.round(3000 * Math.sin((2 * Math.PI * 440 * n) / rate)), 44 + n * 2);
  return wav;
}

const historyItem = (id, title, duration, filePath) => ({
  id,
  title,
  duration,
  date: 'Dec 1',
  mode: 'deep',
  lang: 'en',
  filePath,
  scriptPath: '',
  favorite: false,
});

function writeHistory(vault, items) {
  mkdirSync(join(vault, 'QUORVANTIS_Audio'), { recursive: true });
  writeFileSync(join(vault, 'QUORVANTIS_Audio', 'audio-history.json'), JSON.stringify({ items, playlists: [] }, null, 2));
}

function libraryVault(vault) {
  const clip = toneWav(0.2, 16000);
  const items = [];
  for (let n = 0; n < fileCount; n += 1) {
    const folder = `Recordings/set${String(n % folderCount).padStart(2, '0')}`;
    mkdirSync(join(vault, folder), { recursive: true });
    const relative = `${folder}/clip-${String(n).padStart(4, '0')}.wav`;
    writeFileSync(join(vault, relative), clip);
    if (n < storedCount) items.push(historyItem(`stored-${n}`, `Clip ${n}`, 0.2, relative));
  }
  writeHistory(vault, items);
}

function seekingVault(vault) {
  const folder = join(vault, 'QUORVANTIS_Audio');
  mkdirSync(folder, { recursive: true });
  const seconds = minutes * 60;
  const tone = ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=330:duration=${seconds}`, '-ac', '1'];
  execFileSync('ffmpeg', [...tone, '-b:a', '32k', join(folder, 'Hour_MP3.mp3')]);
  execFileSync('ffmpeg', [...tone, '-ar', '16000', '-c:a', 'pcm_s16le', join(folder, 'Hour_WAV.wav')]);
  writeHistory(vault, [
    historyItem('hour-mp3', 'Hour MP3', seconds, 'QUORVANTIS_Audio/Hour_MP3.mp3'),
    historyItem('hour-wav', 'Hour WAV', seconds, 'QUORVANTIS_Audio/Hour_WAV.wav'),
  ]);
  return { mp3: join(folder, 'Hour_MP3.mp3'), wav: join(folder, 'Hour_WAV.wav'), seconds };
}

// ---- The page: every media element the app makes, and its events ----

function recordMedia() {
  const Native = window.Audio;
  window.__benchMedia = [];
  const watch = (element) => {
    for (const type of ['playing', 'seeked']) element.addEventListener(type, () => window.__benchMedia.push({ type, at: performance.now(), el: element }));
    return element;
  };
  window.__benchWatch = watch;
  window.Audio = function Audio(...args) {
    return watch(new Native(...args));
  };
  window.Audio.prototype = Native.prototype;
}

/** The page's clock at the first `type` event after `from`. */
const mediaEvent = (page, type, from) =>
  page
    .waitForFunction(([kind, after]) => window.__benchMedia.find((event) => event.type === kind && event.at > after), [type, from], {
      timeout: 10 * 60 * 1000,
      polling: 50,
    })
    .then((handle) => handle.evaluate((event) => event.at));

async function openLibraryFrom(page) {
  const back = page.getByTestId('files-view').getByRole('button', { name: 'Back' });
  if (await back.isVisible()) await back.click();
  await page.getByTestId('card-audio').click();
  return page.getByTestId('audio-engine');
}

// ---- 1. The library ----

async function libraryRun(paths, work) {
  const vault = join(work, 'library');
  libraryVault(vault);
  const bench = await openBench(paths, join(work, 'home-library'), vault);
  const { page } = bench;
  try {
    // The card's mount is where the library's load starts: noted by the page itself.
    await noteFirstAppearance(page, 'card-audio');
    await page.reload();
    const engine = await openLibraryFrom(page);
    const tabFrom = await pageNow(page);
    await engine.getByRole('tab', { name: 'Library' }).click();
    const rowsAt = await paintedCount(page, '[data-testid="engine-row"]', 20);
    const summaryAt = await paintedWhen(
      page,
      (count) => {
        const text = document.querySelector('[data-testid="engine-summary"]')?.textContent ?? '';
        return text.startsWith(`${count.toLocaleString('en-US')} items`) || text.startsWith(`${count} items`);
      },
      fileCount,
    );
    const cardAt = await firstAppearance(page, 'card-audio');
    const summary = await engine.getByTestId('engine-summary').textContent();
    const walks = [];
    for (let run = 0; run < runs; run += 1) walks.push(await bareWalk(page, vault));
    const walk = median(walks.map((one) => one.ms));
    console.log(`library of ${fileCount} files in ${folderCount} folders, ${storedCount} stored:`);
    console.log(`  card mounted -> first 20 rows ${ms(rowsAt - cardAt)}, -> "${summary}" ${ms(summaryAt - cardAt)}`);
    console.log(`  Library tab pressed -> first 20 rows ${ms(rowsAt - tabFrom)}, -> summary ${ms(summaryAt - tabFrom)}`);
    console.log(`  bare breadth-first walk through readDir in the same page: ${ms(walk)} (${walks[0].files} files, median of ${runs})`);
    console.log(`  ratio first 20 rows / walk ${ratio(rowsAt - cardAt, walk)}, summary / walk ${ratio(summaryAt - cardAt, walk)}`);
  } finally {
    await bench.close();
  }
}

// ---- 2. Seeking ----

const clock = (seconds) => {
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
};

/** Serves `files` (name → path) to the page, which fetches them itself. */
async function fileServer(files) {
  const server = createServer((request, response) => {
    const path = files[decodeURIComponent(new URL(request.url, 'http://x').pathname.slice(1))];
    if (!path) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': statSync(path).size, 'Access-Control-Allow-Origin': '*' });
    response.end(readFileSync(path));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((done) => server.close(done)) };
}

/** The bare element: fetch, Blob, play, then the same seeks; answers the page's figures. */
const barePlayback = (page, url, type, targets) =>
  page.evaluate(
    async ([source, mime, points]) => {
      const began = performance.now();
      const blob = new Blob([await (await fetch(source)).arrayBuffer()], { type: mime });
      const fetched = performance.now();
      const element = new Audio();
      const once = (kind) => new Promise((done) => element.addEventListener(kind, () => done(performance.now()), { once: true }));
      const playing = once('playing');
      element.src = URL.createObjectURL(blob);
      await element.play();
      const played = await playing;
      const seeks = [];
      for (const point of points) {
        const seeked = once('seeked');
        const from = performance.now();
        element.currentTime = point;
        seeks.push((await seeked) - from);
      }
      element.pause();
      URL.revokeObjectURL(element.src);
      return { fetchMs: fetched - began, playMs: played - fetched, totalMs: played - began, seeks };
    },
    [url, type, targets],
  );

async function seekingRun(paths, work) {
  const vault = join(work, 'seeking');
  const long = seekingVault(vault);
  const targets = [45 * 60, 5 * 60, 59 * 60 + 30].map((at) => (at / 3600) * long.seconds);
  const server = await fileServer({ 'hour.mp3': long.mp3, 'hour.wav': long.wav });
  const bench = await openBench(paths, join(work, 'home-seeking'), vault);
  const { page } = bench;
  try {
    await page.addInitScript(recordMedia);
    await page.reload();
    const engine = await openLibraryFrom(page);
    await engine.getByRole('tab', { name: 'Library' }).click();
    for (const [title, file, mime, name] of [
      ['Hour MP3', long.mp3, 'audio/mpeg', 'hour.mp3'],
      ['Hour WAV', long.wav, 'audio/wav', 'hour.wav'],
    ]) {
      await engine.getByRole('tab', { name: 'Library' }).click();
      const chosen = await pageNow(page);
      await page.getByTestId('engine-row').filter({ hasText: title }).getByRole('button').first().click();
      const playingAt = await mediaEvent(page, 'playing', chosen);
      await engine.getByRole('tab', { name: 'Now Playing' }).click();
      const appSeeks = [];
      for (const target of targets) {
        // The seek bar as the user drags it: thousandths of the length.
        const from = await page.evaluate(
          (value) => {
            const bar = document.querySelector('[data-testid="audio-engine"] input[type="range"]');
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(bar, String(value));
            const at = performance.now();
            bar.dispatchEvent(new Event('input', { bubbles: true }));
            return at;
          },
          Math.round((target / long.seconds) * 1000),
        );
        appSeeks.push((await mediaEvent(page, 'seeked', from)) - from);
      }
      await engine.getByRole('button', { name: 'Pause' }).first().click();
      const bare = await barePlayback(page, `${server.url}/${name}`, mime, targets);
      const size = (statSync(file).size / 1e6).toFixed(1);
      console.log(`${title} (${minutes} min, ${size} MB):`);
      console.log(
        `  app: chosen -> playing ${ms(playingAt - chosen)}; bare <audio>: fetch + Blob ${ms(bare.fetchMs)} + play ${ms(bare.playMs)} = ${ms(bare.totalMs)}; ratio ${ratio(playingAt - chosen, bare.totalMs)}`,
      );
      targets.forEach((target, n) =>
        console.log(`  seek to ${clock(target)}: app ${ms(appSeeks[n])}, bare ${ms(bare.seeks[n])}, ratio ${ratio(appSeeks[n], bare.seeks[n])}`),
      );
    }
  } finally {
    await bench.close();
    await server.close();
  }
}

const paths = benchPaths();
describeRun(paths);
const work = mkdtempSync(join(tmpdir(), 'qv-bench-audio-'));
try {
  await libraryRun(paths, work);
  await seekingRun(paths, work);
  console.log(`uptime after: ${uptime()}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
