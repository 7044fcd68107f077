// End-to-end tests drive the real UI against the real core through the loopback bridge
// (`quorvantis --serve`), in Debian's chromium; no browser is downloaded.
import { defineConfig } from '@playwright/test';

export default defineConfig({
  testDir: '.',
  testMatch: '*.test.ts',
  globalSetup: './serve.ts',
  fullyParallel: false,
  workers: 1,
  reporter: 'line',
  use: {
    launchOptions: {
      executablePath: process.env.QUORVANTIS_CHROMIUM ?? '/usr/bin/chromium',
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    },
  },
});
