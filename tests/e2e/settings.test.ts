// The settings centre against the real core: every change lands in the settings file, the
// credential store or the user defaults that the core keeps. The key check goes to the built-in
// server address, which these tests answer through Playwright's request routing.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp } from './bridgeHelpers';
import { openCentreAt, openEntry, readSetting } from './settingsHelpers';
import { removeFolder } from './vaultHelpers';

const url = () => process.env.QUORVANTIS_E2E_URL!;
const theme_key = 'quorvantis.settings.value.v1:device%3Alocal-device:appearance.theme.mode';
const prompts = 'QUORVANTIS/system-prompts';

let vault = '';
test.beforeEach(() => {
  vault = mkdtempSync(join(tmpdir(), 'qv-e2e-settings-'));
  writeFileSync(join(vault, 'a.md'), '# A\n');
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  removeFolder(vault);
});

async function storedKey(page: Page): Promise<unknown> {
  return (await bridgeCall(page, { kind: 'service', service: 'credentials', op: 'get', args: { service: 'quorvantis', account: 'api-key' } })).value;
}

/** Opens the fixture vault with `settings` stored first, then the centre from the sidebar. */
const openCentre = (page: Page, settings: Record<string, unknown> = {}) => openCentreAt(page, url(), vault, settings);

test('the Settings button opens the overview; search narrows the list; Escape closes', async ({ page }) => {
  const centre = await openCentre(page);
  await expect(centre.getByRole('heading', { name: 'Overview' })).toBeVisible();
  await expect(centre.getByText('System ready')).toBeVisible();
  await expect(centre.getByTestId('settings-current-vault')).toHaveText(basename(vault));
  const search = centre.getByRole('searchbox', { name: 'Search settings' });
  await search.fill('theme');
  await expect(centre.locator('.settings__entries button')).toHaveText(['Appearance']);
  await search.fill('zzz');
  await expect(centre.getByText('No matching settings')).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(centre).toHaveCount(0);
});

test('theme: the legacy key, a typed record written with it, and a broken record writing nothing', async ({ page }) => {
  let centre = await openCentre(page);
  await openEntry(page, 'Appearance');
  await centre.getByRole('button', { name: 'Light' }).click();
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'light');
  await expect.poll(() => readSetting(page, 'theme')).toBe('light');

  centre = await openCentre(page, { theme: 'dark', [theme_key]: { schemaVersion: 1, value: 'dark' } });
  await openEntry(page, 'Appearance');
  await centre.getByRole('button', { name: 'Light' }).click();
  // Record and key are set one after the other for one save: read them once both have landed.
  await expect.poll(() => Promise.all([readSetting(page, theme_key), readSetting(page, 'theme')])).toEqual([{ schemaVersion: 1, value: 'light' }, 'light']);

  centre = await openCentre(page, { theme: 'dark', [theme_key]: { schemaVersion: 1, value: 'sepia' } });
  await openEntry(page, 'Appearance');
  await centre.getByRole('button', { name: 'Light' }).click();
  await centre.getByRole('button', { name: 'System' }).click();
  expect(await readSetting(page, 'theme')).toBe('dark');
  expect(await readSetting(page, theme_key)).toEqual({ schemaVersion: 1, value: 'sepia' });
});

test('editor typography lands in its keys; a stored 19 selects no size', async ({ page }) => {
  let centre = await openCentre(page);
  await openEntry(page, 'Editor');
  await centre.getByLabel('Font Size').selectOption('18');
  // Each choice lands in its own key.
  await expect.poll(() => readSetting(page, 'editorFontSize')).toBe(18);
  await centre.getByLabel('Line Height').selectOption('1.6');
  await expect.poll(() => readSetting(page, 'editorLineHeight')).toBe(1.6);

  centre = await openCentre(page, { editorFontSize: 19 });
  await openEntry(page, 'Editor');
  await expect(centre.getByLabel('Font Size')).toHaveValue('');
});

test('languages: Japanese interface through the core, French main output in the file', async ({ page }) => {
  const centre = await openCentre(page);
  await openEntry(page, 'Language & Output');
  await centre.getByLabel(/Interface language/).selectOption('ja');
  await expect(page.locator('html')).toHaveAttribute('lang', 'ja');
  await expect.poll(async () => (await bridgeCall(page, { kind: 'invoke', cmd: 'get_ui_locale', args: {} })).value).toBe('ja');
  // The centre now reads in Japanese, its dialog name included.
  const japanese = page.getByRole('dialog', { name: '設定' });
  await expect(japanese.getByText('メインシステムの出力')).toBeVisible();
  await japanese.locator('.settings-card select').nth(1).selectOption('fr');
  await expect.poll(() => readSetting(page, 'outputLanguage')).toBe('fr');
});

test('the API key: accepted, refused, and one check for quick typing', async ({ page }) => {
  const checks: string[] = [];
  let verdict = 200;
  await page.route('**/check_key', async (route) => {
    checks.push(route.request().headers().authorization ?? '');
    await route.fulfill({ status: verdict, contentType: 'application/json', body: JSON.stringify({ status: 'valid' }) });
  });
  const centre = await openCentre(page);
  await openEntry(page, 'Account');
  const field = centre.getByPlaceholder('Enter your Quorvantis API key…');
  await field.fill('key-good');
  await expect(centre.getByTestId('connection-status')).toHaveText('ONLINE');
  expect(await storedKey(page)).toBe('key-good');
  expect(JSON.stringify((await readSetting(page, 'apiKey')) ?? null)).not.toContain('key-good');

  verdict = 401;
  checks.length = 0;
  await field.fill('key-b');
  await field.fill('key-bad');
  await expect(centre.getByTestId('connection-status')).toHaveText('OFFLINE');
  expect(checks).toEqual(['Bearer key-bad']);
  expect(await storedKey(page)).toBe('key-good');
});

test('personas: the first visit, adding " a/b ", deleting the active one, memory off', async ({ page }) => {
  const centre = await openCentre(page);
  await openEntry(page, 'Radiza Devu');
  await expect.poll(() => existsSync(join(vault, prompts, 'The Architect.md'))).toBe(true);

  await centre.getByRole('button', { name: 'Add new prompt' }).click();
  const dialog = page.getByRole('dialog', { name: 'ADD SYSTEM PROMPT' });
  await dialog.getByPlaceholder('Enter prompt name…').fill(' a/b ');
  await dialog.getByPlaceholder('Enter your system prompt here…').fill('Be brief.');
  await dialog.getByRole('button', { name: 'SAVE' }).click();
  await expect(dialog).toHaveCount(0);
  await expect.poll(() => existsSync(join(vault, prompts, 'ab.md'))).toBe(true);
  await expect.poll(() => readSetting(page, 'activePrompt')).toBe('ab');

  writeFileSync(join(vault, prompts, 'zz.md'), 'last');
  await centre.getByLabel('System Prompt').selectOption('The Architect');
  await expect.poll(() => readSetting(page, 'activePrompt')).toBe('The Architect');
  await centre.getByRole('button', { name: /Delete this prompt/ }).click();
  await expect.poll(() => existsSync(join(vault, prompts, 'The Architect.md'))).toBe(false);
  await expect.poll(() => readSetting(page, 'activePrompt')).toBe('ab');
  expect(readFileSync(join(vault, prompts, 'ab.md'), 'utf8')).toBe('Be brief.');

  await centre.getByRole('radio', { name: /^Off/ }).check();
  await expect.poll(() => readSetting(page, 'memoryMode')).toBe('off');
});

test('factory reset keeps the theme and resets the rest', async ({ page }) => {
  await page.route('**/check_key', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"valid":true}' }));
  const centre = await openCentre(page, {
    theme: 'light',
    memoryMode: 'off',
    activePrompt: 'x',
    outputLanguage: 'de',
    nightWatchEnabled: true,
    nightWatchSchedule: '01:00',
    nightWatchFolders: ['/n'],
    editorFontSize: 20,
    editorLineHeight: 1.8,
    editorSpellCheck: true,
  });
  await openEntry(page, 'Account');
  await centre.getByPlaceholder('Enter your Quorvantis API key…').fill('key-old');
  await expect.poll(() => storedKey(page)).toBe('key-old');
  await openEntry(page, 'Advanced');
  await centre.getByRole('button', { name: 'FACTORY RESET' }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: 'RESET' }).click();
  await expect(page.getByRole('alertdialog')).toHaveCount(0);
  const expected: Record<string, unknown> = {
    theme: 'light',
    outputLanguage: 'auto',
    memoryMode: 'smart',
    activePrompt: 'The Architect',
    nightWatchEnabled: false,
    nightWatchSchedule: '04:00',
    nightWatchFolders: [],
    editorFontSize: 17,
    editorLineHeight: 1.5,
    editorSpellCheck: false,
  };
  for (const [key, value] of Object.entries(expected)) expect(await readSetting(page, key)).toEqual(value);
  expect(await storedKey(page)).toBeNull();
  expect((await bridgeCall(page, { kind: 'invoke', cmd: 'get_ui_locale', args: {} })).value).toBe('en');
});

test('re-verify reads "Re-verifying…" until 1.5 s after the call', async ({ page }) => {
  mkdirSync(join(vault, 'notes'));
  const centre = await openCentre(page);
  await openEntry(page, 'Privacy & Storage');
  const button = centre.getByRole('button', { name: /Re-verif/ });
  await button.click();
  await expect(button).toHaveText('Re-verifying…');
  await expect(button).toBeDisabled();
  await expect(button).toHaveText('Re-verify index', { timeout: 5000 });
});

test('re-verify with the embedding store open empties its size-and-time table', async ({ page }) => {
  const centre = await openCentre(page);
  const call = (cmd: string, args: Record<string, unknown>) => bridgeCall(page, { kind: 'invoke', cmd, args });
  const file = join(vault, 'a.md');
  expect((await call('embedding_open_vault', { vaultPath: vault })).ok).toBe(true);
  expect((await call('embedding_record_stat', { filePath: file, fileSize: 4, fileMtimeMs: 1000, contentHash: 'ab'.repeat(32) })).ok).toBe(true);
  expect((await call('embedding_check_skip_stat', { filePath: file, fileSize: 4, fileMtimeMs: 1000 })).value).toBe(true);
  await openEntry(page, 'Privacy & Storage');
  await centre.getByRole('button', { name: 'Re-verify index' }).click();
  await expect.poll(async () => (await call('embedding_check_skip_stat', { filePath: file, fileSize: 4, fileMtimeMs: 1000 })).value).toBe(false);
});
