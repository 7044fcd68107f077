// Zevur Ovid end to end: a PNG dropped on the capture panel goes to the service as a
// black_hole.ingest task, and its capture note and asset land in the vault, listed in the gallery.
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, writeSettings } from './bridgeHelpers';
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
test.afterEach(() => {
  vault.remove();
  outside.remove();
});

// The eight signature bytes and a few more: enough for a file the service reads as a PNG.
const png = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 1, 2, 3]);

async function openZevurOvid(page: Page) {
  await page.goto(url());
  await bridgeCall(page, { kind: 'service', service: 'credentials', op: 'set', args: { service: 'quorvantis', account: 'api-key', secret: 'test-key' } });
  await writeSettings(page, { vaultPath: vault.path, memoryMode: 'off' });
  await bridgeCall(page, { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  await page.reload();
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
  await expect(page.getByText('0 today · 1 pending · 1 total')).toBeVisible();

  // The same file again: the service names the same paths, which are taken.
  await captureDropped(page, file);
  await expect(entries).toHaveCount(2);
  expect(readFileSync(join(folder, 'Board.md'), 'utf8')).toBe(first.markdown);
  expect(readdirSync(join(folder, 'Assets')).sort()).toEqual(['Board (1).png', 'Board.png']);
  const second = await resultOf(((await fake('tasks')) as Array<{ task_id: string }>)[1]!.task_id);
  expect(readFileSync(join(folder, 'Board (1).md'), 'utf8')).toBe(second.markdown.replace('Assets/Board.png', 'Assets/Board (1).png'));
});
