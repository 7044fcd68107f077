// Zevur Ovid end to end: a PNG dropped on the capture panel goes to the service as a
// black_hole.ingest task, and its capture note and asset land in the vault, listed in the gallery.
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp, writeSettings } from './bridgeHelpers';
import { fake, loggedBodies, remote } from './fakeRemoteHelpers';
import { dropFiles, fixtureFolder, url } from './vaultHelpers';

let vault: ReturnType<typeof fixtureFolder>;
let outside: ReturnType<typeof fixtureFolder>;
test.beforeEach(async () => {
  vault = fixtureFolder('capture');
  outside = fixtureFolder('capture-src');
  mkdirSync(join(vault.path, 'notes'));
  writeFileSync(join(vault.path, 'notes', 'a.md'), '# A\n');
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
  outside.remove();
});

// A whole one-pixel PNG, so that the gallery can draw it.
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

async function openZevurOvid(page: Page) {
  await bridgeCall(url(), { kind: 'service', service: 'credentials', op: 'set', args: { service: 'quorvantis', account: 'api-key', secret: 'test-key' } });
  await writeSettings(url(), { vaultPath: vault.path, memoryMode: 'off' });
  await bridgeCall(url(), { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  await page.goto(url());
  await page.getByTestId('card-blackhole').click();
  await expect(page.getByTestId('zevur-view')).toBeVisible();
}

const resultOf = async (taskId: string) =>
  (await fetch(`${remote()}/api/task/${taskId}/result-bytes?keep=1`, { headers: { Authorization: 'Bearer test-key' } })).json();

async function captureDropped(page: Page, file: string) {
  await dropFiles(page, [file], page.getByTestId('zevur-drop'));
  await expect(page.getByTestId('zevur-drop')).toContainText('Board.png');
  await page.getByRole('button', { name: 'Capture', exact: true }).click();
  await expect(page.getByRole('status').filter({ hasText: 'CAPTURE COMPLETE' })).toBeVisible();
}

test('a dropped PNG lands its capture note and asset, listed as Pending; a second one keeps the first', async ({ page }) => {
  await openZevurOvid(page);
  await expect(page.getByText('No captures have landed here yet')).toBeVisible();

  const file = join(outside.path, 'Board.png');
  writeFileSync(file, png);
  await captureDropped(page, file);

  const [submit] = (await loggedBodies('POST', '/api/task/submit-async')) as Array<{ name: string; params: Record<string, string> }>;
  expect(submit!.name).toBe('black_hole.ingest');
  expect(submit!.params).toMatchObject({ ext: 'png', filename: 'Board.png', device_platform: 'linux', content: png.toString('base64') });
  expect(submit!.params.file_hash).toMatch(/^[0-9a-f]{64}$/);

  const folder = join(vault.path, 'Zevur Ovid');
  const tasks = (await fake('tasks')) as Array<{ task_id: string }>;
  const first = await resultOf(tasks[0]!.task_id);
  expect(readFileSync(join(folder, 'Board.md'), 'utf8')).toBe(first.markdown);
  expect(readFileSync(join(folder, 'Assets', 'Board.png')).equals(png)).toBe(true);

  const entries = page.getByTestId('capture-entry');
  await expect(entries).toHaveCount(1);
  await expect(entries.first()).toContainText('Pending');
  await expect(entries.first()).toContainText('Image');
  await expect(entries.first().getByRole('img', { name: 'Board.png' })).toHaveJSProperty('naturalWidth', 1);
  await expect(page.getByText('0 today · 1 pending · 1 total')).toBeVisible();

  // The same file again: the service names the same paths, which are taken.
  await captureDropped(page, file);
  await expect(entries).toHaveCount(2);
  expect(readFileSync(join(folder, 'Board.md'), 'utf8')).toBe(first.markdown);
  expect(readdirSync(join(folder, 'Assets')).sort()).toEqual(['Board (1).png', 'Board.png']);
  const second = await resultOf(((await fake('tasks')) as Array<{ task_id: string }>)[1]!.task_id);
  expect(readFileSync(join(folder, 'Board (1).md'), 'utf8')).toBe(second.markdown.replace('Assets/Board.png', 'Assets/Board (1).png'));
});

test('typed text and a typed web address are captured under their own names, the address as a web page', async ({ page }) => {
  await openZevurOvid(page);
  const field = page.getByLabel('URL or text');
  const folder = join(vault.path, 'Zevur Ovid');

  const capture = async (typed: string, stem: string) => {
    await field.click();
    await page.keyboard.type(typed, { delay: 60 + Math.random() * 40 });
    await page.getByRole('button', { name: 'Capture', exact: true }).click();
    await expect(page.getByRole('status').filter({ hasText: 'CAPTURE COMPLETE' })).toBeVisible();
    await expect.poll(() => readdirSync(folder).includes(`${stem}.md`)).toBe(true);
    await field.fill('');
  };

  const words = 'Pier board: high water at 14:20, low at 20:35.';
  await capture(words, 'captured-text');
  const address = 'https://example.org/tides?day=4';
  await capture(address, 'captured-url');

  const submits = (await loggedBodies('POST', '/api/task/submit-async')) as Array<{ name: string; params: Record<string, string> }>;
  expect(submits.map((s) => s.params.filename)).toEqual(['captured-text.txt', 'captured-url.txt']);
  expect(submits[0]!.params).toMatchObject({ ext: 'txt', content: Buffer.from(words).toString('base64'), device_platform: 'linux' });
  expect(submits[1]!.params).toMatchObject({ ext: '', content: Buffer.from(address).toString('base64') });
  expect(readFileSync(join(folder, 'Assets', 'captured-text.txt'), 'utf8')).toBe(words);
  expect(readFileSync(join(folder, 'Assets', 'captured-url.txt'), 'utf8')).toBe(address);
  expect(readFileSync(join(folder, 'captured-url.md'), 'utf8')).toContain('quor:carrier_type: web');

  const entries = page.getByTestId('capture-entry');
  await expect(entries).toHaveCount(2);
  await expect(entries.filter({ hasText: 'captured-url' })).toContainText('Web');
  await expect(entries.filter({ hasText: 'captured-text' })).toContainText('Text');
  // A web page or a text has nothing to draw.
  await expect(entries.locator('.zevur__thumb')).toHaveCount(0);
});
