// The shell serves the built page from inside the executable (webkit) and from the loopback
// test server (http); both load index.html from an arbitrary folder, so every asset path is
// relative and nothing is fetched from outside.
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  base: './',
  // The settings build switches reach the page as import.meta.env values, each on only for "1".
  envPrefix: ['VITE_', 'SETTINGS_'],
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // Worker threads load each file's modules with about a third less processor time than child
    // processes do, and no case here needs a process of its own.
    pool: 'threads',
    restoreMocks: true,
    // Some cases move tens of MiB through the encoders; on a loaded machine the default 5 s is not
    // a sign of a fault.
    testTimeout: 30_000,
  },
});
