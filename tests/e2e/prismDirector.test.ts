// The director against the fake service: a refine changes the deck, names the modified slide
// with its before and after and can be undone; the slide's image lands in the deck assets with
// its record; an answer that arrives once another deck is open changes neither deck; an error
// frame is said once.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { leaveApp } from './bridgeHelpers';
import { fake, loggedBodies } from './fakeRemoteHelpers';
import { openPrismHome } from './prismHelpers';
import { fixtureFolder } from './vaultHelpers';

let vault = { path: '', remove: () => {} };
let decks = '';
const harbour = "---\ntitle: 'Harbour'\ntheme: paper\n---\n\n# Harbour\n\nThe keepers.\n\n---\n\n# Storms\n\nThey come in winter.\n\n---\n\n# Lamps\n";
const other = "---\ntitle: 'Other'\ntheme: noir\n---\n\n# Elsewhere\n";

test.beforeEach(async () => {
  vault = fixtureFolder('prism-director');
  decks = join(vault.path, 'QUORVANTIS_Prism');
  mkdirSync(decks);
  writeFileSync(join(decks, 'Harbour.md'), harbour);
  writeFileSync(join(decks, 'Other.md'), other);
  // The memory switch stays on; the vault has nothing for recall to find.
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

const card = (page: Page, title: string) => page.getByTestId('prism-deck-card').filter({ hasText: title });
const messages = (page: Page) => page.getByTestId('prism-director-message');

async function askDirector(page: Page, text: string): Promise<void> {
  const input = page.getByRole('textbox', { name: 'Tell the director what to change…' });
  await input.click();
  await input.pressSequentially(text, { delay: 100 });
  await input.press('Enter');
}

test('a refine changes slide 2, brings its image into the assets, and its undo restores the deck', async ({ page }) => {
  await openPrismHome(page, vault.path);
  await card(page, 'Harbour').click();
  await askDirector(page, 'make slide 2 punchier');

  const modified = messages(page).filter({ hasText: 'Modified slides: 2' });
  await expect(modified).toBeVisible();
  await expect(modified).toContainText('Before');
  await expect(modified).toContainText('After');
  await expect(messages(page).filter({ hasText: '[director]' })).toHaveCount(0);
  await expect(messages(page).filter({ hasText: 'Reading the deck' })).toContainText('director');
  await expect(messages(page).filter({ hasText: 'Image ready for slide 2' })).toBeVisible();

  const [sent] = await loggedBodies('POST', '/api/prism/refine');
  expect(sent).toMatchObject({ command: 'make slide 2 punchier', full_deck_markdown: harbour, current_slide_index: 0, theme: 'paper' });
  expect(String(sent!.layout_catalog)).toContain('## Native Layouts');

  const assets = join(decks, 'assets');
  await expect
    .poll(() => readdirSync(assets, { withFileTypes: false }).sort())
    .toEqual([expect.stringMatching(/^slide_2_Harbour_.+\.meta\.json$/), expect.stringMatching(/^slide_2_Harbour_.+\.png$/)]);
  const image = readdirSync(assets).find((name) => name.endsWith('.png'))!;
  expect(readFileSync(join(assets, image))).toEqual(
    Buffer.from(await (await fetch(`${process.env.QUORVANTIS_E2E_REMOTE_URL}/__fake/media/slide-2.png`)).arrayBuffer()),
  );
  expect(JSON.parse(readFileSync(join(assets, image.replace(/\.png$/, '.meta.json')), 'utf8'))).toMatchObject({
    prompt: 'A lighthouse at dawn',
    source: 'ai',
    deckId: 'Harbour',
    slideIndex: 1,
  });
  const changed = harbour.replace('\n\n# Storms\n', `\n\n<!-- image: ${join(assets, image)} -->\n# Storms, sharpened\n`);
  await expect.poll(() => readFileSync(join(decks, 'Harbour.md'), 'utf8')).toBe(changed);
  await expect(page.getByTestId('prism-dirty-dot')).toHaveAttribute('data-dirty', 'false');

  await modified.getByRole('button', { name: 'Undo' }).click();
  await expect(modified.getByRole('button', { name: 'Redo' })).toBeVisible();
  await expect.poll(() => readFileSync(join(decks, 'Harbour.md'), 'utf8')).toBe(harbour);
});

test('an answer that arrives once another deck is open changes neither deck; an error frame is said once', async ({ page }) => {
  await fake('prism-stream', {
    frames: [
      { type: 'status', agent: 'director', message: 'Thinking it over' },
      { hold: true },
      { type: 'content', text: '---\ntitle: late\n---\n# Late' },
      { type: 'done' },
    ],
  });
  await openPrismHome(page, vault.path);
  await card(page, 'Harbour').click();
  await askDirector(page, 'rewrite everything');
  await expect(messages(page).filter({ hasText: 'Thinking it over' })).toBeVisible();
  await page.getByRole('button', { name: 'Back to Home' }).click();
  await card(page, 'Other').click();
  await expect(page.getByTestId('prism-deck-title')).toHaveText('Other');
  await fake('prism-release', {});
  await expect.poll(async () => (await fake('prism-streams')).ended).toBe(1);
  await expect(page.getByTestId('prism-script').locator('.cm-content')).toContainText('# Elsewhere');
  expect(readFileSync(join(decks, 'Harbour.md'), 'utf8')).toBe(harbour);
  expect(readFileSync(join(decks, 'Other.md'), 'utf8')).toBe(other);

  await fake('prism-stream', { frames: [{ type: 'error', message: 'the model is busy' }] });
  await askDirector(page, 'shorter');
  await expect(messages(page).filter({ hasText: 'Error: the model is busy' })).toHaveCount(1);
  await expect(page.getByRole('textbox', { name: 'Tell the director what to change…' })).toBeEnabled();
  await expect(messages(page).filter({ hasText: 'error' })).toHaveCount(1);
  expect(readFileSync(join(decks, 'Other.md'), 'utf8')).toBe(other);
});
