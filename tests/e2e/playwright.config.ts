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
  // The server is an ASan build answering one page's turns, recall and writes; on a busy machine a
  // streamed answer or a save can take longer than Playwright's five-second default to show.
  timeout: 90_000,
  expect: { timeout: 15_000 },
  reporter: 'line',
  use: {
    launchOptions: { executablePath: chromium_executable, args: chromium_args },
  },
});
