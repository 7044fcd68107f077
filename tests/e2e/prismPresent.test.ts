// Present mode and deck windows: the present key shows the deck full screen, a typed number jumps,
// Escape returns to the editor on that slide; "Open in New Window" opens a deck window on that
// deck, a deck window whose deck is gone shows the home, and two windows on one deck never
// silently overwrite each other.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { leaveApp, recordedEvents, recordEvents } from './bridgeHelpers';
import { fake } from './fakeRemoteHelpers';
import { openPrismHome } from './prismHelpers';
import { fixtureFolder, url } from './vaultHelpers';

let vault = { path: '', remove: () => {} };
let deckPath = '';
const slides = Array.from({ length: 10 }, (_, idx) => `# Slide number ${idx + 1}\n\nWords of slide ${idx + 1}.\n`);
const deck = `---\ntitle: 'Lighthouse Talk'\ntheme: noir\n---\n\n${slides.join('\n---\n\n')}`;

test.beforeEach(async () => {
  vault = fixtureFolder('prism-present');
  mkdirSync(join(vault.path, 'QUORVANTIS_Prism'));
  deckPath = join(vault.path, 'QUORVANTIS_Prism', 'Lighthouse.md');
  writeFileSync(deckPath, deck);
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

/** The home's "Open in New Window" on the deck card: answers the window the page asked for. */
async function openDeckWindow(page: Page): Promise<any> {
  await openPrismHome(page, vault.path);
  await recordEvents(page);
  await page.getByTestId('prism-deck-card').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Open in New Window' }).click();
  await expect.poll(async () => (await recordedEvents(page, 'test:window')).length).toBe(1);
  const [{ payload }] = await recordedEvents(page, 'test:window');
  return payload;
}

test('the present key presents full screen, "7" and Enter jump, Escape returns to slide 7 in the editor', async ({ page }) => {
  await openPrismHome(page, vault.path);
  await page.getByTestId('prism-deck-card').click();
  await expect(page.getByTestId('prism-stage-count')).toHaveText('1 / 10');
  await page.getByTestId('prism-stage').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Control+Shift+F');
  const present = page.getByTestId('prism-present');
  await expect(present).toBeVisible();
  await expect(page.getByTestId('prism-present-count')).toHaveText('1 / 10');
  await expect(present).toContainText('Slide number 1');
  await page.keyboard.press('7');
  await expect(present).toContainText('7');
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('prism-present-count')).toHaveText('7 / 10');
  await expect(present).toContainText('Slide number 7');
  await page.keyboard.press('Escape');
  await expect(present).toHaveCount(0);
  await expect(page.getByTestId('prism-stage-count')).toHaveText('7 / 10');
  await expect(page.getByTestId('prism-stage')).toContainText('Slide number 7');
});

test('"Open in New Window" opens a deck window on that deck; a deck window whose deck is gone shows the home', async ({ page, context }) => {
  const payload = await openDeckWindow(page);
  expect(payload.label).toMatch(/^prism-\d+$/);
  expect(payload).toMatchObject({
    url: `index.html?mode=prism&deck=${encodeURIComponent(deckPath)}`,
    title: 'PRISM — Lighthouse Talk',
    width: 1400,
    height: 900,
    minWidth: 1000,
    minHeight: 600,
    centered: true,
  });

  const origin = new URL(url()).origin;
  const window = await context.newPage();
  await window.goto(origin + payload.pageUrl);
  await expect(window.getByTestId('prism-editor')).toBeVisible();
  await expect(window.getByTestId('prism-deck-title')).toHaveText('Lighthouse Talk');
  await expect(window.getByTestId('prism-stage')).toContainText('Slide number 1');
  await window.close();

  const gone = await context.newPage();
  await gone.goto(origin + payload.pageUrl.replace(encodeURIComponent('Lighthouse.md'), encodeURIComponent('Gone.md')));
  await expect(gone.getByRole('button', { name: 'Blank Deck' })).toBeVisible();
  await expect(gone.getByTestId('prism-deck-card')).toHaveCount(1);
  await expect(gone.getByRole('button', { name: 'Close Window' })).toBeVisible();
  await gone.close();
});

test('two windows on one deck: the later save finds the other window’s change, writes nothing, and "Keep mine" overwrites', async ({ page, context }) => {
  const payload = await openDeckWindow(page);
  await page.getByTestId('prism-deck-card').click();
  const second = await context.newPage();
  await second.goto(new URL(url()).origin + payload.pageUrl);
  await expect(second.getByTestId('prism-editor')).toBeVisible();

  const typeAfterTitle = async (target: typeof page, words: string) => {
    await target.getByTestId('prism-script').locator('.cm-line', { hasText: '# Slide number 1' }).click();
    await target.keyboard.press('End');
    await target.keyboard.type(words, { delay: 100 });
  };
  await typeAfterTitle(page, ' from the first');
  const first = deck.replace('# Slide number 1\n', '# Slide number 1 from the first\n');
  await expect.poll(() => readFileSync(deckPath, 'utf8')).toBe(first);
  await expect(page.getByTestId('prism-dirty-dot')).toHaveAttribute('data-dirty', 'false');

  await typeAfterTitle(second, ' from the second');
  await expect(second.getByRole('alert')).toContainText('This deck was changed in another window.');
  expect(readFileSync(deckPath, 'utf8')).toBe(first);
  await expect(second.getByTestId('prism-dirty-dot')).toHaveAttribute('data-dirty', 'true');

  await second.getByRole('button', { name: 'Keep mine' }).click();
  await expect(second.getByRole('alert')).toHaveCount(0);
  await expect.poll(() => readFileSync(deckPath, 'utf8')).toBe(deck.replace('# Slide number 1\n', '# Slide number 1 from the second\n'));
  await second.close();
});
