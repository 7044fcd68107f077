// The Radiza Devu's Ask tab through the real UI and core: a question that asks for a digest gets
// the fake service's synthesis, whose "[1]" opens the cited note as a tab, or, when none comes,
// the hits it would draw on and a way to ask again; a question whose hits are images shows the
// gallery; and a pinned question lands in .quorvantis/views, is listed after
// a reload and reopens with its stored synthesis.
//
// Settings relied on: the fake service's key in the credential store, English, no tabs open.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp, writeSettings } from './bridgeHelpers';
import { fake, loggedBodies } from './fakeRemoteHelpers';
import { fixtureFolder, url } from './vaultHelpers';

// A 1×1 PNG.
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

let vault = { path: '', remove: () => {} };
test.beforeEach(async () => {
  vault = fixtureFolder('recall-views');
  writeFileSync(join(vault.path, 'Harbour.md'), '# Harbour\n\nThe harbour crane lifts the morning cargo onto the quay.\n');
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

async function openVault(page: Page): Promise<void> {
  await leaveApp(page);
  const key = { service: 'quorvantis', account: 'api-key', secret: 'test-key' };
  expect((await bridgeCall(url(), { kind: 'service', service: 'credentials', op: 'set', args: key })).ok).toBe(true);
  await writeSettings(url(), { vaultPath: vault.path, editorSession: { openTabs: [], activeFile: null } });
  await bridgeCall(url(), { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  await page.goto(url());
  await expect(page.getByTestId('vault-title')).toBeVisible();
}

/** The Ask tab of the memory card, once the vault's search index stands. */
async function openAsk(page: Page) {
  await page.getByTestId('card-memory').click();
  await page.getByRole('tab', { name: 'Ask', exact: true }).click();
  const panel = page.getByRole('region', { name: 'Ask your vault' });
  await expect(panel.getByRole('status').filter({ hasText: 'Building the search index…' })).toHaveCount(0);
  return panel;
}

async function ask(page: Page, panel: ReturnType<Page['getByRole']>, question: string): Promise<void> {
  await panel.getByRole('searchbox', { name: 'Question' }).click();
  for (const key of question) await page.keyboard.type(key, { delay: 100 });
  await page.keyboard.press('Enter');
}

const harbourDigest = (title: string) => `Your notes on “总结一下 harbour” come back to ${title} [1].\nThe other 0 notes follow its lead.`;

test('a digest question shows the synthesis of the harbour note, and its [1] opens the note as a tab', async ({ page }) => {
  await openVault(page);
  const panel = await openAsk(page);
  await ask(page, panel, '总结一下 harbour');

  const summary = panel.locator('.recall-synthesis__summary');
  await expect(summary).toContainText('Your notes on “总结一下 harbour” come back to');
  await expect(panel.locator('.recall-badge--view')).toHaveText('Digest');
  const [sent] = await loggedBodies('POST', '/api/qmc/synthesize');
  expect(sent).toEqual({
    billing_event_id: expect.stringMatching(/^qmcs_[0-9a-f]{32}$/),
    query: '总结一下 harbour',
    kind: 'digest',
    items: [{ title: expect.any(String), snippet: expect.any(String), path: join(vault.path, 'Harbour.md'), date: '' }],
    output_language: 'en',
  });
  const title = (sent!.items as Array<{ title: string }>)[0]!.title;
  // The service's literal backslash-n is a line break on screen.
  expect(await summary.evaluate((element) => (element as HTMLElement).innerText.trim())).toBe(harbourDigest(title));
  await expect(panel.getByRole('region', { name: 'Key points' })).toContainText(`${title} [1]`);

  await summary.getByRole('link', { name: '[1]' }).click();
  await expect(page.getByRole('tab', { name: /^Harbour\b/, selected: true })).toHaveAttribute('title', join(vault.path, 'Harbour.md'));
  await expect(page.getByRole('heading', { name: 'Harbour.md' })).toBeVisible();
  await expect(page.locator('.cm-content')).toContainText('The harbour crane lifts the morning cargo onto the quay.');
  expect(readFileSync(join(vault.path, 'Harbour.md'), 'utf8')).toBe('# Harbour\n\nThe harbour crane lifts the morning cargo onto the quay.\n');
});

test('when no synthesis comes the hits stand in and open as tabs, and asking again brings the digest', async ({ page }) => {
  await fake('qmc-answers', { answers: [{ status: 503, body: { code: 'OVERLOADED', message: 'try later' } }] });
  await openVault(page);
  const panel = await openAsk(page);
  await ask(page, panel, '总结一下 harbour');

  await expect(panel.getByRole('status').filter({ hasText: 'No synthesis came back. Here are the notes it would draw on.' })).toBeVisible();
  const row = panel.getByTestId('recall-hit').filter({ hasText: 'Harbour.md' });
  await row.click();
  await expect(page.getByRole('tab', { name: /^Harbour\b/, selected: true })).toHaveAttribute('title', join(vault.path, 'Harbour.md'));

  await panel.getByRole('button', { name: 'Try the synthesis again' }).click();
  await expect(panel.locator('.recall-synthesis__summary')).toContainText('Your notes on “总结一下 harbour” come back to');
  expect(await loggedBodies('POST', '/api/qmc/synthesize')).toHaveLength(2);
});

test('a question whose hits are images shows them in the gallery', async ({ page }) => {
  mkdirSync(join(vault.path, 'Photos'));
  writeFileSync(join(vault.path, 'Photos', 'harbour-crane-screenshot.png'), png);
  writeFileSync(join(vault.path, 'Photos', 'harbour-dock-screenshot.png'), png);
  await openVault(page);
  const panel = await openAsk(page);
  await ask(page, panel, 'harbour screenshot');

  await expect(panel.locator('.recall-badge--view')).toHaveText('Gallery');
  const images = panel.getByRole('region', { name: 'Images' });
  await expect(images.getByTestId('recall-tile')).toHaveCount(2);
  await expect(images.getByTestId('recall-tile').filter({ hasText: 'harbour-crane-screenshot' })).toBeVisible();
  await expect(images.getByTestId('recall-tile').filter({ hasText: 'harbour-dock-screenshot' })).toBeVisible();
  // Both thumbnails are the images themselves, read through the shell.
  await expect(images.locator('img')).toHaveCount(2);
  for (const image of await images.locator('img').all()) await expect(image).toHaveJSProperty('complete', true);
  expect(await images.locator('img').evaluateAll((all) => all.map((image) => (image as HTMLImageElement).naturalWidth))).toEqual([1, 1]);
  // The plan asked for images: its chip says so and can be taken off.
  await expect(panel.getByRole('list', { name: 'Filters' })).toContainText('Images');
  await expect(panel.getByRole('button', { name: 'Show every kind' })).toBeVisible();
  expect(await loggedBodies('POST', '/api/qmc/synthesize')).toEqual([]);
});

test('a pinned question is written to .quorvantis/views, listed after a reload, reopens with its synthesis and can be deleted', async ({ page }) => {
  await openVault(page);
  let panel = await openAsk(page);
  await ask(page, panel, '总结一下 harbour');
  await expect(panel.locator('.recall-synthesis__summary')).toContainText('come back to');

  await panel.getByRole('button', { name: 'Pin view' }).click();
  await expect(panel.getByRole('textbox', { name: 'View title' })).toHaveValue('总结一下 harbour');
  await panel.getByRole('button', { name: 'Pin', exact: true }).click();

  const folder = join(vault.path, '.quorvantis', 'views');
  await expect.poll(() => (existsSync(folder) ? readdirSync(folder) : [])).toEqual([expect.stringMatching(/^view-[0-9a-f-]{36}\.yaml$/)]);
  const name = readdirSync(folder)[0]!;
  const text = readFileSync(join(folder, name), 'utf8');
  const stamp = /^created_at: (\S+)$/m.exec(text)?.[1] ?? '';
  expect(Number.isNaN(Date.parse(stamp))).toBe(false);
  const json = /^synthesis_json: '(.*)'$/m.exec(text)?.[1] ?? '';
  const [sent] = await loggedBodies('POST', '/api/qmc/synthesize');
  const title = (sent!.items as Array<{ title: string }>)[0]!.title;
  expect(JSON.parse(json)).toEqual({
    summary: harbourDigest(title),
    points: [`${title} [1]`],
    citations: [{ index: 1, path: join(vault.path, 'Harbour.md'), title }],
  });
  expect(text).toBe(
    [
      '---',
      `id: ${name.replace(/\.yaml$/, '')}`,
      'title: 总结一下 harbour',
      'query: 总结一下 harbour',
      'filters: {}',
      'profiles:',
      '  - default_search',
      'synthesisKind: digest',
      `synthesis_json: '${json}'`,
      `created_at: ${stamp}`,
      `updated_at: ${stamp}`,
      '---',
      '',
    ].join('\n'),
  );

  await page.reload();
  await expect(page.getByTestId('vault-title')).toBeVisible();
  panel = await openAsk(page);
  const pinned = panel.getByRole('region', { name: 'Pinned views' });
  await pinned.getByRole('button', { name: /^总结一下 harbour/ }).click();
  await expect(panel.getByRole('searchbox', { name: 'Question' })).toHaveValue('总结一下 harbour');
  await expect(panel.locator('.recall-badge--view')).toHaveText('Digest');
  expect(await panel.locator('.recall-synthesis__summary').evaluate((element) => (element as HTMLElement).innerText.trim())).toBe(harbourDigest(title));
  // The stored synthesis stands: the service was not asked again.
  expect(await loggedBodies('POST', '/api/qmc/synthesize')).toHaveLength(1);

  await panel.getByRole('button', { name: 'New question' }).click();
  await pinned.getByRole('button', { name: 'Delete view: 总结一下 harbour' }).click();
  await expect(pinned.getByText('Pin a question to keep its view here.')).toBeVisible();
  expect(readdirSync(folder)).toEqual([]);
});

// The recall views are one of the sheet's openers: the hits a question brought join a new project
// with provenance "from recall".
test('the hits of a question are added to a new project from the Ask tab, recorded as from recall', async ({ page }) => {
  await openVault(page);
  const panel = await openAsk(page);
  await ask(page, panel, 'harbour crane');
  await expect(panel.getByTestId('recall-hit').filter({ hasText: 'Harbour.md' })).toBeVisible();

  await panel.getByRole('button', { name: 'Add to project' }).click();
  const sheet = page.getByRole('dialog', { name: 'Add to project' });
  await expect(sheet).toContainText('1 files');
  await sheet.getByRole('button', { name: /New project/ }).click();
  for (const key of 'Cargo') await page.keyboard.type(key, { delay: 100 });
  await page.keyboard.press('Enter');
  await expect(sheet).toContainText('Added to “Cargo”');

  expect(readFileSync(join(vault.path, 'Harbour.md'), 'utf8')).toMatch(/^---\nuser:projects:\n {2}- proj-[0-9a-f-]{36}\n---\n# Harbour\n/);
  const [ledger] = readdirSync(join(vault.path, '.quorvantis', 'projects'));
  const text = readFileSync(join(vault.path, '.quorvantis', 'projects', ledger!), 'utf8');
  expect(text).toContain('title: Cargo');
  expect(text).toMatch(/Harbour\.md:\n\s+by: you\n\s+via: recall/);
});
