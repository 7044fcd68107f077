// The media drawer: a stock search counts its photos and loads more up to the last page, a
// chosen photo is saved into the deck assets and names the slide's image; a local PNG from
// outside the vault is copied into the assets and referenced there.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { leaveApp, recordEvents } from './bridgeHelpers';
import { fake, loggedBodies, remote } from './fakeRemoteHelpers';
import { openPrismHome } from './prismHelpers';
import { answerDialog, dialogCount, fixtureFolder } from './vaultHelpers';

let vault = { path: '', remove: () => {} };
let outside = { path: '', remove: () => {} };
let decks = '';
const deck = "---\ntitle: 'Harbour Talk'\ntheme: paper\n---\n\n<!-- layout: image-right -->\n\n# Harbour\n\nThe keepers.\n";

test.beforeEach(async () => {
  vault = fixtureFolder('prism-drawer');
  outside = fixtureFolder('prism-outside');
  decks = join(vault.path, 'QUORVANTIS_Prism');
  mkdirSync(decks);
  writeFileSync(join(decks, 'Harbour.md'), deck);
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
  outside.remove();
});

async function openDrawer(page: Page): Promise<void> {
  await openPrismHome(page, vault.path);
  await page.getByTestId('prism-deck-card').click();
  await page.getByRole('toolbar', { name: 'The Stage' }).getByRole('button', { name: 'Media' }).click();
  await expect(page.getByTestId('prism-drawer')).toBeVisible();
}

test('a stock search shows 12 of 30, loads more up to page 3, and a chosen photo is saved into the assets', async ({ page }) => {
  await openDrawer(page);
  await page.getByRole('button', { name: 'Stock photos' }).click();
  await page.getByRole('searchbox', { name: 'Stock photos' }).pressSequentially('harbour', { delay: 100 });
  const count = page.getByTestId('prism-stock-count');
  await expect(count).toHaveText('12 / 30');
  await page.getByRole('button', { name: 'Load more' }).click();
  await expect(count).toHaveText('24 / 30');
  await page.getByRole('button', { name: 'Load more' }).click();
  await expect(count).toHaveText('30 / 30');
  await expect(page.getByRole('button', { name: 'Load more' })).toHaveCount(0);
  const searches = (await fake('log')).filter((entry: { path: string }) => entry.path === '/api/prism/unsplash/search');
  expect(searches.map((entry: { query: Record<string, string> }) => entry.query)).toEqual([
    { query: 'harbour', page: '1', per_page: '12' },
    { query: 'harbour', page: '2', per_page: '12' },
    { query: 'harbour', page: '3', per_page: '12' },
  ]);

  await page.getByRole('button', { name: /^Harbour photo 1 / }).click();
  await expect(page.getByTestId('prism-drawer')).toHaveCount(0);
  const assets = join(decks, 'assets');
  await expect
    .poll(() => readdirSync(assets).sort())
    .toEqual([expect.stringMatching(/^slide_1_Harbour_Talk_unsplash_.+\.jpg$/), expect.stringMatching(/^slide_1_Harbour_Talk_unsplash_.+\.meta\.json$/)]);
  const photo = readdirSync(assets).find((name) => name.endsWith('.jpg'))!;
  expect(readFileSync(join(assets, photo))).toEqual(Buffer.from(await (await fetch(`${remote()}/__fake/media/unsplash-1.jpg`)).arrayBuffer()));
  expect(JSON.parse(readFileSync(join(assets, photo.replace(/\.jpg$/, '.meta.json')), 'utf8'))).toMatchObject({
    source: 'unsplash',
    deckId: 'Harbour_Talk',
    slideIndex: 0,
    unsplashUser: 'Photographer 1',
    unsplashId: 'photo-1',
  });
  await expect
    .poll(() => readFileSync(join(decks, 'Harbour.md'), 'utf8'))
    .toBe(deck.replace('---\n\n<!-- layout', `---\n<!-- image: ${join(assets, photo)} -->\n\n<!-- layout`));
  expect((await fake('log')).filter((entry: { path: string }) => entry.path === '/api/prism/unsplash/download')).toHaveLength(1);
  expect(await loggedBodies('POST', '/api/prism/refine')).toEqual([]);
});

test('a local PNG from outside the vault is copied into the assets and referenced there', async ({ page }) => {
  const png = Buffer.from(await (await fetch(`${remote()}/__fake/media/outside.png`)).arrayBuffer());
  const source = join(outside.path, 'Sea view.png');
  writeFileSync(source, png);
  await openDrawer(page);
  await recordEvents(page);
  const seen = await dialogCount(page);
  await page.getByRole('button', { name: 'Local file' }).click();
  await answerDialog(page, source, seen);
  await expect(page.getByTestId('prism-drawer')).toHaveCount(0);
  await expect
    .poll(() => readFileSync(join(decks, 'Harbour.md'), 'utf8'))
    .toBe(deck.replace('---\n\n<!-- layout', '---\n<!-- image: assets/Sea_view.png -->\n\n<!-- layout'));
  expect(readFileSync(join(decks, 'assets', 'Sea_view.png'))).toEqual(png);
  expect(readFileSync(source)).toEqual(png);
});
