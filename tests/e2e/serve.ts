// Starts one `quorvantis --serve` for the run, with every folder in a throw-away home, and hands
// its URL (with the per-run token) to the tests through QUORVANTIS_E2E_URL. Tests that need a
// server of their own (another environment) start one with `startQuorvantis`. The remote AI
// service is the fake of tests/support, on loopback, one per server; its address reaches the
// application through QUORVANTIS_SERVER_URL and the tests through QUORVANTIS_E2E_REMOTE_URL.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { isolatedEnvironment } from '../support/core-invoke/host.mjs';
import { createFakeRemote } from '../support/fake-remote/server.mjs';
import { makeBriefMp3 } from '../support/fake-remote/audioBrief.mjs';

export interface RunningQuorvantis {
  readonly url: string;
  readonly remoteUrl: string;
  /** The MP3 the fake answers every audio brief with. */
  readonly briefAudio: string;
  stop(): Promise<void>;
}

export async function startQuorvantis(extraEnv: Record<string, string> = {}): Promise<RunningQuorvantis> {
  const binary = process.env.QUORVANTIS_BIN ?? resolve(dirname(fileURLToPath(import.meta.url)), '../../build/bin/quorvantis');
  const home = mkdtempSync(join(tmpdir(), 'qv-e2e-'));
  // One spoken MP3 per server: the audio briefs' flows compare the saved file with it.
  const briefAudio = makeBriefMp3(home);
  const remote = createFakeRemote({ audioBriefFile: briefAudio });
  const remoteUrl = await remote.listen(0);
  // The page's silent update check must never leave the machine: port 9 refuses at once. The
  // updater's own flows pass their feed in `extraEnv`.
  const env = { ...isolatedEnvironment(home), QUORVANTIS_SERVER_URL: remoteUrl, QUORVANTIS_UPDATE_ENDPOINT: 'http://127.0.0.1:9', ...extraEnv };
  const child = spawn(binary, ['--serve', '127.0.0.1:0'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise<string>((done, fail) => {
    const lines = createInterface({ input: child.stdout! });
    lines.on('line', (line) => {
      const match = /^QUORVANTIS_SERVE (\S+)$/.exec(line);
      if (match) done(match[1]);
    });
    child.on('exit', (code) => fail(new Error(`quorvantis --serve exited early with ${code}`)));
  }).catch(async (error) => {
    await remote.close();
    rmSync(home, { recursive: true, force: true });
    throw error;
  });
  return {
    url,
    remoteUrl,
    briefAudio,
    async stop() {
      child.kill('SIGTERM');
      await new Promise((done) => child.once('exit', done));
      await remote.close();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/** The shell that embeds the UI built with the settings switches on (scripts/test builds it). */
export const switched_binary = process.env.QUORVANTIS_SWITCHED_BIN ?? resolve(dirname(fileURLToPath(import.meta.url)), '../../build/bin/quorvantis-switched');

/** A server of the switched shell, for the files whose tests need the settings verticals on. */
export async function startSwitchedQuorvantis(): Promise<RunningQuorvantis> {
  const shipped = process.env.QUORVANTIS_BIN;
  process.env.QUORVANTIS_BIN = switched_binary;
  try {
    return await startQuorvantis();
  } finally {
    if (shipped === undefined) delete process.env.QUORVANTIS_BIN;
    else process.env.QUORVANTIS_BIN = shipped;
  }
}

export default async function serve(): Promise<() => Promise<void>> {
  const running = await startQuorvantis();
  process.env.QUORVANTIS_E2E_URL = running.url;
  process.env.QUORVANTIS_E2E_REMOTE_URL = running.remoteUrl;
  process.env.QUORVANTIS_E2E_BRIEF_AUDIO = running.briefAudio;
  return () => running.stop();
}
