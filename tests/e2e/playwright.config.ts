// End-to-end tests drive the real UI against the real core through the loopback bridge
// (`quorvantis --serve`), in Debian's chromium; no browser is downloaded.
import { defineConfig } from '@playwright/test';
import { chromium_args, chromium_executable } from './chromiumLaunch';

export default defineConfig({
  testDir: '.',
  testMatch: '*.test.ts',
  globalSetup: './serve.ts',
  fullyParallel: false,
  workers: 1,
  // The server is an ASan build answering one page's turns, recall and writes, while the C++ suites
  // flush whole file systems beside it: a streamed answer or a command queued behind a flushed write
  // can take well over Playwright's five-second default to show.
  timeout: 120_000,
  // One more try for a test that failed, reported as "flaky" in the summary: a loaded machine can
  // still starve a page past any wait, and one such stall should not hide the rest of the run. A
  // test that fails twice fails the run.
  retries: 1,
  expect: { timeout: 30_000 },
  // Beside the line per test, each test's time in the shard's results folder: where a run on a
  // small machine spends its minutes.
  reporter: [['line'], ['json', { outputFile: `test-results/timings-${process.env.QUORVANTIS_E2E_SHARD ?? 'all'}.json` }]],
  // Shards run side by side; each clears and fills only its own folder.
  outputDir: process.env.QUORVANTIS_E2E_SHARD ? `test-results/shard-${process.env.QUORVANTIS_E2E_SHARD}` : 'test-results',
  use: {
    launchOptions: { executablePath: chromium_executable, args: chromium_args },
  },
});
