// The settings centre of a UI built with the theme, typography, language output and vault rebind
// switches on, against the real core: each vertical's change goes through its controller and
// lands in its typed record and its legacy key together. The shipped build has every switch
// off, so this runs a second shell binary that embeds the switched-on UI. scripts/test builds
// that UI into build/ui-dist-switched, the build then makes build/bin/quorvantis-switched from it
// and ctest passes its path in QUORVANTIS_SWITCHED_BIN. By hand:
//   (cd ui && SETTINGS_APPEARANCE_THEME_VERTICAL=1 SETTINGS_EDITOR_TYPOGRAPHY_VERTICAL=1 \
//     SETTINGS_LANGUAGE_OUTPUT_VERTICAL=1 SETTINGS_VAULT_CONTEXT_REBIND=1 SETTINGS_MEMORY_PERSONA_VERTICAL=1 npx vite build --outDir ../build/ui-dist-switched --emptyOutDir)
//   cmake --build build --target quorvantis-switched
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp } from './bridgeHelpers';
import { openCentreAt, openEntry, readSetting } from './settingsHelpers';
import { startSwitchedQuorvantis, switched_binary, type RunningQuorvantis } from './serve';
import { removeFolder } from './vaultHelpers';

const typed = (id: string) => `quorvantis.settings.value.v1:device%3Alocal-device:${id}`;

test.skip(!existsSync(switched_binary), 'the switched-on shell is not built');

let server: RunningQuorvantis;
let vault = '';

test.beforeAll(async () => {
  server = await startSwitchedQuorvantis();
});
test.afterAll(() => server?.stop());

test.beforeEach(() => {
  vault = mkdtempSync(join(tmpdir(), 'qv-e2e-switched-'));
  writeFileSync(join(vault, 'a.md'), '# A\n');
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  removeFolder(vault);
});

/** Stores the legacy keys and reloads, so the start promotes them, then opens the centre. */
const openCentre = (page: Page, settings: Record<string, unknown> = {}) => openCentreAt(page, server.url, vault, settings);

// The first load's own start promotes whatever it finds, possibly before the fixture stores
// "dark"; once both promotions have ended the fixture undoes the theme's, so the reload's
// start is the one that promotes the stored key.
test('theme: the start promotes the legacy key; "Light" writes record and key and the page turns light', async ({ page }) => {
  const theme_marker = 'quorvantis.settings.vertical.appearanceTheme.v1';
  const settled = async (loaded: Page) => {
    const markers = [theme_marker, 'quorvantis.settings.vertical.editorTypography.v1'];
    await expect.poll(() => Promise.all(markers.map((key) => readSetting(loaded, key)))).toEqual([1, 1]);
  };
  const centre = await openCentreAt(page, server.url, vault, {}, { settled, removed: [theme_marker, typed('appearance.theme.mode')] });
  await expect.poll(() => readSetting(page, theme_marker)).toBe(1);
  expect(await readSetting(page, typed('appearance.theme.mode'))).toEqual({ schemaVersion: 1, value: 'dark' });
  await openEntry(page, 'Appearance');
  await centre.getByRole('button', { name: 'Light' }).click();
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'light');
  // Record and key are written one after the other: read them once both have landed.
  await expect
    .poll(() => Promise.all([readSetting(page, typed('appearance.theme.mode')), readSetting(page, 'theme')]))
    .toEqual([{ schemaVersion: 1, value: 'light' }, 'light']);
});

test('typography: font size 18 lands in its typed record and in editorFontSize', async ({ page }) => {
  const centre = await openCentre(page);
  await openEntry(page, 'Editor');
  await centre.getByLabel('Font Size').selectOption('18');
  await expect
    .poll(() => Promise.all([readSetting(page, typed('editor.typography.fontSize')), readSetting(page, 'editorFontSize')]))
    .toEqual([{ schemaVersion: 1, value: 18 }, 18]);
});

test('language output: Japanese through the interface-language controller reaches the core', async ({ page }) => {
  const centre = await openCentre(page);
  await openEntry(page, 'Language & Output');
  await centre.getByLabel(/Interface language/).selectOption('ja');
  await expect(page.locator('html')).toHaveAttribute('lang', 'ja');
  await expect.poll(async () => (await bridgeCall(page, { kind: 'invoke', cmd: 'get_ui_locale', args: {} })).value).toBe('ja');
});

// With the rebind on, the start opens the stored vault only through the settings participant's
// prepare and commit; a refused step would leave the window without a vault.
test('vault rebind: the stored vault opens at start through the settings participant', async ({ page }) => {
  const centre = await openCentre(page);
  await expect(centre.getByTestId('settings-current-vault')).toHaveText(basename(vault));
  await page.keyboard.press('Escape');
  const sidebar = page.locator('aside.sidebar');
  await expect(sidebar.getByRole('heading', { name: basename(vault) })).toBeVisible();
  // a.md, and the default persona the memory and persona vertical gives a vault without one.
  await expect(sidebar.getByRole('button', { name: /^Files/ }).locator('strong')).toHaveText('2');
  expect(readFileSync(join(vault, 'QUORVANTIS/system-prompts/The Architect.md'), 'utf8')).toMatch(/^You are The Architect/);
});
