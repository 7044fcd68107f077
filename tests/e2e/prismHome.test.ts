// The Vovov home over a fixture vault, reached from the sidebar's card: a deck without a title is
// listed under its file name, a rename to a name a note elsewhere uses changes nothing, a
// duplicate is "<title> (Copy)" with its render sidecar, and a delete removes only the deck file.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { leaveApp } from './bridgeHelpers';
import { openPrismHome } from './prismHelpers';
import { fake } from './fakeRemoteHelpers';
import { fixtureFolder } from './vaultHelpers';

let vault = { path: '', remove: () => {} };
let decks = '';
const plan =
  "---\ntype: presentation\ntitle: 'Plan'\ntheme: paper\nshare_url: 'https://share.invalid/p'\n---\n\n<!-- layout: default -->\n\n# Harbour plan\n\nThree steps.\n";
const sidecar = JSON.stringify({ version: 2, deckPath: '', updatedAt: '', slides: { anything: { renderPath: 'generative', html: '<div>G</div>' } } }, null, 2);
const untitled = '---\ntheme: noir\n---\n\n# Lighthouse\n';

test.beforeEach(async () => {
  vault = fixtureFolder('prism-home');
  decks = join(vault.path, 'QUORVANTIS_Prism');
  mkdirSync(join(decks, 'assets'), { recursive: true });
  mkdirSync(join(decks, 'chat'), { recursive: true });
  mkdirSync(join(vault.path, 'notes'));
  writeFileSync(join(decks, 'Plan.md'), plan);
  writeFileSync(join(decks, 'Plan.md.render.json'), sidecar);
  writeFileSync(join(decks, 'Lighthouse notes.md'), untitled);
  writeFileSync(join(decks, 'Lighthouse notes.md.render.json'), sidecar);
  writeFileSync(join(decks, 'chat', 'Lighthouse_notes.json'), '{}');
  writeFileSync(join(vault.path, 'notes', 'Roadmap.md'), '# Roadmap\n');
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

const openHome = (page: Page) => openPrismHome(page, vault.path);

const deckCard = (page: Page, title: string) =>
  page.getByTestId('prism-deck-card').filter({ has: page.locator('.prism-deck-card__title', { hasText: new RegExp(`^${title.replace(/[()]/g, '\\$&')}$`) }) });

test('the home lists, renames, duplicates and deletes decks through the name service', async ({ page }) => {
  await openHome(page);
  await expect(page.getByTestId('prism-deck-card')).toHaveCount(2);
  // No title in its front matter: the file name stands for it.
  await expect(deckCard(page, 'Lighthouse notes')).toContainText('Slides: 1');
  await expect(deckCard(page, 'Plan')).toBeVisible();

  // A note elsewhere in the vault is called Roadmap: the rename is refused and nothing changes.
  await deckCard(page, 'Plan').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Rename' }).click();
  const name = page.getByRole('dialog', { name: 'Rename Deck' }).getByRole('textbox');
  await expect(name).toHaveValue('Plan');
  await name.pressSequentially('Roadmap', { delay: 100 });
  await name.press('Enter');
  await expect(page.getByRole('dialog', { name: 'Rename Deck' })).toHaveCount(0);
  await expect(page.locator('.prism-icon-button.is-spinning')).toHaveCount(0);
  await expect(deckCard(page, 'Plan')).toBeVisible();
  expect(readFileSync(join(decks, 'Plan.md'), 'utf8')).toBe(plan);
  expect(readdirSync(decks).sort()).toEqual(['Lighthouse notes.md', 'Lighthouse notes.md.render.json', 'Plan.md', 'Plan.md.render.json', 'assets', 'chat']);

  // Duplicate: the copy's title, no share lines, the sidecar beside it under the copy's name.
  await deckCard(page, 'Plan').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Duplicate' }).click();
  await expect(deckCard(page, 'Plan (Copy)')).toBeVisible();
  const copy = readdirSync(decks).find((entry) => entry.endsWith('.md') && !['Plan.md', 'Lighthouse notes.md'].includes(entry))!;
  expect(readFileSync(join(decks, copy), 'utf8')).toBe(
    plan.replace("title: 'Plan'", "title: 'Plan (Copy)'").replace("share_url: 'https://share.invalid/p'\n", ''),
  );
  const copied = JSON.parse(readFileSync(join(decks, `${copy}.render.json`), 'utf8'));
  expect(copied.deckPath).toBe(join(decks, copy));
  expect(copied.slides).toEqual(JSON.parse(sidecar).slides);
  expect(readFileSync(join(decks, 'Plan.md'), 'utf8')).toBe(plan);

  // Delete: only the deck file goes; its sidecar and chat stay.
  await deckCard(page, 'Lighthouse notes').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Delete' }).click();
  const confirm = page.getByRole('dialog', { name: 'Delete Deck' });
  await expect(confirm).toContainText('Delete “Lighthouse notes”?');
  await confirm.getByRole('button', { name: 'Delete' }).click();
  await expect(deckCard(page, 'Lighthouse notes')).toHaveCount(0);
  expect(readdirSync(decks).sort()).toEqual(
    ['Lighthouse notes.md.render.json', 'Plan.md', 'Plan.md.render.json', 'assets', 'chat', copy, `${copy}.render.json`].sort(),
  );
  expect(readdirSync(join(decks, 'chat'))).toEqual(['Lighthouse_notes.json']);
  expect(readFileSync(join(vault.path, 'notes', 'Roadmap.md'), 'utf8')).toBe('# Roadmap\n');

  // The back button returns to the workspace.
  await page.getByRole('button', { name: 'Back to Core' }).click();
  await expect(page.getByTestId('vault-title')).toBeVisible();
});
