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
  reporter: 'line',
  use: {
    launchOptions: { executablePath: chromium_executable, args: chromium_args },
  },
});
