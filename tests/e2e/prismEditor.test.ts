// The deck editor as a person uses it: a blank deck gets its file at its third slide and is
// autosaved after each pause; the script drives the stage, a click on the stage finds the script
// line, and a light-table drag moves a slide that one undo puts back.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { leaveApp } from './bridgeHelpers';
import { fake } from './fakeRemoteHelpers';
import { openPrismHome } from './prismHelpers';
import { fixtureFolder } from './vaultHelpers';

let vault = { path: '', remove: () => {} };
let decks = '';
test.beforeEach(async () => {
  vault = fixtureFolder('prism-editor');
  decks = join(vault.path, 'QUORVANTIS_Prism');
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

const script = (page: Page) => page.getByTestId('prism-script').locator('.cm-content');
const dirty = (page: Page) => page.getByTestId('prism-dirty-dot');
const deckFiles = () => (existsSync(decks) ? readdirSync(decks).filter((name) => name.endsWith('.md')) : []);

/** Puts the cursor at the end of the script line holding `text`. */
async function clickLineEnd(page: Page, text: string): Promise<void> {
  await script(page).locator('.cm-line', { hasText: text }).click();
  await page.keyboard.press('End');
}

test('a blank deck typed only in the body gets its file at its third slide and is autosaved after each pause', async ({ page }) => {
  await openPrismHome(page, vault.path);
  await page.getByRole('button', { name: 'Blank Deck' }).click();
  await expect(page.getByTestId('prism-editor')).toBeVisible();
  await expect(dirty(page)).toHaveAttribute('data-dirty', 'true');

  await clickLineEnd(page, 'Content here...');
  await page.keyboard.type(' And a second thought.', { delay: 100 });
  await expect(page.getByTestId('prism-stage')).toContainText('And a second thought.');
  expect(deckFiles()).toEqual([]);

  await page.keyboard.type('\n\n---\n\nThe third slide.', { delay: 100 });
  await expect.poll(deckFiles).toEqual([expect.stringMatching(/^Prism_\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}\.md$/)]);
  const [name] = deckFiles();
  await expect(dirty(page)).toHaveAttribute('data-dirty', 'false');
  await expect.poll(() => readFileSync(join(decks, name!), 'utf8')).toContain('Content here... And a second thought.\n\n---\n\nThe third slide.\n');

  await page.keyboard.type(' Still typing.', { delay: 100 });
  await expect(dirty(page)).toHaveAttribute('data-dirty', 'true');
  await expect(dirty(page)).toHaveAttribute('data-dirty', 'false');
  const saved = readFileSync(join(decks, name!), 'utf8');
  expect(saved).toMatch(/^---\ntype: presentation\ntitle: "Untitled"\ntheme: brutalist\n/);
  expect(saved.endsWith('The third slide. Still typing.\n')).toBe(true);
  expect(deckFiles()).toEqual([name]);
});

const plan = [
  '---',
  "title: 'Harbour'",
  'theme: paper',
  '---',
  '',
  '<!-- layout: default -->',
  '',
  '# Harbour',
  '',
  '- Keepers log every storm',
  '- Lamps burn all night',
  '',
  '---',
  '',
  '# Second',
  '',
  '---',
  '',
  '# Third',
  '',
].join('\n');

test('the script drives the stage, a stage click finds the line, and a light-table drag is undone in one step', async ({ page }) => {
  mkdirSync(decks, { recursive: true });
  writeFileSync(join(decks, 'Harbour.md'), plan);
  await openPrismHome(page, vault.path);
  await page.getByTestId('prism-deck-card').click();
  await expect(page.getByTestId('prism-stage')).toContainText('Keepers log every storm');

  // The script drives the stage.
  await clickLineEnd(page, '# Harbour');
  await page.keyboard.type(' at dawn', { delay: 100 });
  await expect(page.getByTestId('prism-stage').getByRole('heading', { name: 'Harbour at dawn' })).toBeVisible();

  // A word on the stage puts the cursor at its script line; what is typed lands there.
  await page.getByTestId('prism-stage').getByText('Lamps burn all night').click();
  await page.keyboard.type('Bright ', { delay: 100 });
  const edited = plan.replace('# Harbour\n', '# Harbour at dawn\n').replace('- Lamps burn', 'Bright - Lamps burn');
  await expect.poll(() => readFileSync(join(decks, 'Harbour.md'), 'utf8')).toBe(edited);

  // The light table: the first slide dragged onto the third.
  await page.getByRole('button', { name: 'Light table' }).click();
  const cards = page.getByTestId('prism-lt-card');
  await expect(cards).toHaveCount(3);
  const from = (await cards.nth(0).boundingBox())!;
  const to = (await cards.nth(2).boundingBox())!;
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  for (let step = 1; step <= 10; step += 1) {
    await page.mouse.move(from.x + from.width / 2 + ((to.x - from.x) * step) / 10, from.y + from.height / 2 + ((to.y - from.y) * step) / 10);
  }
  await page.mouse.up();
  const head = edited.slice(0, edited.indexOf('\n---\n', 4) + 5);
  const [one, two, three] = edited.slice(head.length).split('\n---\n');
  const moved = head + [two, three, one].join('\n---\n');
  await expect.poll(() => readFileSync(join(decks, 'Harbour.md'), 'utf8')).toBe(moved);
  await expect(cards.nth(2)).toContainText('Harbour at dawn');

  // One undo puts it back.
  await page.keyboard.press('Control+z');
  await expect(cards.nth(0)).toContainText('Harbour at dawn');
  await expect.poll(() => readFileSync(join(decks, 'Harbour.md'), 'utf8')).toBe(edited);
});
