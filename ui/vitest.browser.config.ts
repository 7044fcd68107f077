// Layout-dependent checks run in Debian's chromium through vitest's browser mode; no browser
// is downloaded (QUORVANTIS_CHROMIUM names another binary).
import react from '@vitejs/plugin-react';
import { playwright } from '@vitest/browser-playwright';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [react()],
  // Every dependency the checks import is bundled before the first one runs: one discovered later
  // makes Vite reload the page under a running test file, which then fails to import.
  optimizeDeps: {
    entries: ['src/**/*.browsertest.ts'],
    include: [
      '@dnd-kit/core',
      '@dnd-kit/sortable',
      'pdfjs-dist',
      'docx',
      'rehype-raw',
      'rehype-stringify',
      'remark-frontmatter',
      'remark-gfm',
      'remark-parse',
      'remark-rehype',
      'unified',
      'yaml',
      'zustand',
      'zustand/middleware',
    ],
  },
  test: {
    include: ['src/**/*.browsertest.ts'],
    browser: {
      enabled: true,
      headless: true,
      screenshotFailures: false,
      provider: playwright({
        launchOptions: {
          executablePath: process.env.QUORVANTIS_CHROMIUM ?? '/usr/bin/chromium',
          args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
        },
      }),
      instances: [{ browser: 'chromium' }],
    },
  },
});
