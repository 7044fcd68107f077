// Lint for the UI (ui/) and the browser tests (tests/e2e/), run from the project root with
// `-c ui/eslint.config.js`, so the paths below start there. Beyond the recommended rules it keeps
// the layers: a feature reaches another only through that feature's index.ts, the shell imports
// no feature, and no component or store calls the core (services do). Import circles are found
// by scripts/importCycles.mjs, and the layout is prettier's (.prettierrc.json): `npm run lint`
// runs all three.

import js from '@eslint/js';
import tseslint from 'typescript-eslint';

// A file at depth d below src/ reaches src/ with d "../"; one more folder and a module name
// after it is a path into another feature's inside. A feature's testing.ts is the entry for tests
// that borrow its fakes. A module loaded lazily (`import()`) keeps
// its path so that it stays in a chunk of its own; this rule looks at static imports only.
const deepest = 6;
function intoAnotherFeature(depth) {
  const up = depth === 0 ? '\\./' : `(\\.\\./){${depth}}`;
  return {
    regex: `^${up}[^./][^/]*/(?!(index|testing)$)(?!.*\\.css$).+$`,
    message: "Import another feature through its index.ts (e.g. '../vault'), or a test through its testing.ts, not a module inside it.",
  };
}
const depthBlocks = Array.from({ length: deepest + 1 }, (_, depth) => ({
  files: [`ui/src/${'*/'.repeat(depth)}*.{ts,tsx}`],
  rules: { 'no-restricted-imports': ['error', { patterns: [intoAnotherFeature(depth)] }] },
}));

// The shell is the layer every feature stands on: it imports none of them.
const shellBlocks = Array.from({ length: deepest }, (_, below) => {
  const depth = below + 1;
  return {
    files: [`ui/src/shell/${'*/'.repeat(below)}*.{ts,tsx}`],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            { regex: `^(\\.\\./){${depth}}(?!shell/)[^./]`, message: 'The shell imports no feature: hand it what it needs from the feature instead.' },
          ],
        },
      ],
    },
  };
});

export default tseslint.config(
  { ignores: ['**/node_modules/**', 'ui/dist/**', 'tests/e2e/test-results/**', 'tests/e2e/playwright-report/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    rules: {
      // A leading underscore names what a signature or a destructuring has to take but does not use.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none', ignoreRestSiblings: true }],
    },
  },
  {
    files: ['ui/scripts/**/*.mjs'],
    languageOptions: { globals: { console: 'readonly', process: 'readonly' } },
  },
  {
    // The browser tests reach the page's own hooks on `window`, which have no declared type.
    files: ['tests/e2e/**/*.ts'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
  ...depthBlocks,
  ...shellBlocks,
  {
    files: ['ui/src/**/*.tsx', 'ui/src/**/*Store.ts'],
    ignores: ['ui/src/**/*.test.*'],
    rules: {
      'no-restricted-syntax': [
        'error',
        {
          selector: 'ImportSpecifier[imported.name=/^(invoke|tryInvoke)$/]',
          message: 'Components and stores never call the core: move the call into a service.',
        },
      ],
    },
  },
);
