// The sidebar's memory search through the real UI and core: the retrieval plan turns a media word
// into that medium's recall profile, the query's vector comes from the fake remote service, and
// clearing the history empties it in the settings file on disk.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp } from './bridgeHelpers';
import { fake, loggedBodies } from './fakeRemoteHelpers';
import { fixtureFolder, openVaultFromSelector, startClean, url } from './vaultHelpers';

// A 1×1 PNG.
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

let fixture: ReturnType<typeof fixtureFolder>;
let vault = '';

test.beforeEach(async ({ page }) => {
  fixture = fixtureFolder('memory-search');
  vault = join(fixture.path, 'Vault');
  mkdirSync(join(vault, 'Photos'), { recursive: true });
  // Both hold every word of the query; only the photo is an image.
  writeFileSync(join(vault, 'harbour-log.md'), '# Harbour log\n\nA screenshot of the zephyrine harbour crane is in Photos.\n');
  writeFileSync(join(vault, 'Photos', 'zephyrine-harbour-screenshot.png'), png);
  await fake('reset', {});
  // The key is in the credential store before the page starts, as after the user saved it.
  const item = { service: 'quorvantis', account: 'api-key' };
  expect((await bridgeCall(url(), { kind: 'service', service: 'credentials', op: 'set', args: { ...item, secret: 'test-key' } })).ok).toBe(true);
  await bridgeCall(url(), { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  // The server is shared by the run: earlier flows' searches are not this one's history.
  await startClean(page, { cfp_search_history: [] });
  await openVaultFromSelector(page, vault);
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  fixture.remove();
});

async function typeLikeAPerson(page: Page, text: string): Promise<void> {
  for (const key of text) await page.keyboard.type(key, { delay: 100 + Math.random() * 50 });
}

/** The settings file as it stands on disk, not as the shell holds it. */
async function settingsOnDisk(page: Page): Promise<Record<string, unknown>> {
  const dir = (await bridgeCall(page, { kind: 'service', service: 'path', op: 'appDataDir', args: {} })).value as string;
  return JSON.parse(readFileSync(join(dir, 'quorvantis-config.json'), 'utf8')) as Record<string, unknown>;
}

test('a media word narrows the search to images with the vector of the query, and clearing the history empties it on disk', async ({ page }) => {
  const query = 'zephyrine harbour screenshot';
  await page.getByRole('button', { name: 'Search (Ctrl+P)' }).click();
  await expect(page.getByPlaceholder('Search content…')).toBeFocused();
  await typeLikeAPerson(page, query);

  // The plan asks for images only: the photo is found, the note with the same words is not.
  const panel = page.locator('.search-panel');
  await expect(panel.getByRole('button', { name: 'Images' })).toHaveAttribute('aria-pressed', 'true');
  await expect(panel.getByText('CFP · search_images')).toBeVisible();
  await expect(panel.getByTestId('search-item').filter({ hasText: 'zephyrine-harbour-screenshot.png' })).toBeVisible({ timeout: 30_000 });
  await expect(panel.getByTestId('search-item').filter({ hasText: 'harbour-log' })).toHaveCount(0);
  // The background pass embeds the vault's notes beside the search ("document"); the search's own
  // requests are the queries. A pause between two keys longer than the debounce may search a
  // prefix first; the last search is the query's.
  const queries = (await loggedBodies('POST', '/api/embedding/embed_text')).filter((body) => body.purpose === 'query');
  expect(queries.at(-1)).toMatchObject({ text: query, purpose: 'query' });
  expect(queries.every((body) => query.startsWith(String(body.text)))).toBe(true);

  await page.keyboard.press('Enter');
  await expect(panel).toHaveCount(0);
  await expect.poll(async () => (await settingsOnDisk(page)).cfp_search_history).toEqual([query]);

  // The panel opens on the last query; emptied, it lists the history.
  await page.getByRole('button', { name: 'Search (Ctrl+P)' }).click();
  await expect(page.getByPlaceholder('Search content…')).toHaveValue(query);
  await expect(page.getByPlaceholder('Search content…')).toBeFocused();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Backspace');
  await expect(panel.getByRole('button', { name: query })).toBeVisible();
  await panel.getByRole('button', { name: 'Clear', exact: true }).click();
  await expect(panel.getByRole('button', { name: query })).toHaveCount(0);
  expect((await settingsOnDisk(page)).cfp_search_history).toEqual([]);
});
