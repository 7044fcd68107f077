// What comes up over the window must leave its controls usable: the update check's retry toast
// (the run's feed refuses at once, as on a launch without a network) in each layout a person
// meets it in, the editor's own toast stacked with it, and reading mode's "☰" beside the tabs
// and the header rather than over them. The page's clock brings the silent check forward.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp, writeSettings } from './bridgeHelpers';
import { boxesMeet, boxOf, coveredControls } from './overlap';
import { fixtureFolder, url } from './vaultHelpers';

let vault = { path: '', remove: () => {} };
let note = '';
test.beforeEach(() => {
  vault = fixtureFolder('overlays');
  note = join(vault.path, 'Project Alpha.md');
  writeFileSync(note, '# Project Alpha\n\nThe plan, see [[Nowhere]] for the rest.\n\n## Goals\n\nShip it.\n');
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

/** Opens the page on the note (or on the vault picker), with the page's clock under the test's hand. */
async function openPage(page: Page, withVault: boolean): Promise<void> {
  await page.setViewportSize({ width: 1360, height: 860 });
  await page.clock.install();
  await bridgeCall(url(), { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  await writeSettings(url(), withVault ? { vaultPath: vault.path, editorSession: { openTabs: [note], activeFile: note } } : { vaultPath: '', vaultList: [] });
  await page.goto(url());
  if (withVault) await expect(page.locator('.cm-editor')).toBeVisible();
  else await expect(page.getByRole('button', { name: 'Open Local Vault' })).toBeVisible();
}

const updateToast = (page: Page) => page.locator('.update-toast');

/** Brings the silent check forward to its first retry countdown. */
async function retryToast(page: Page): Promise<void> {
  await page.clock.fastForward(10_000);
  await expect(updateToast(page)).toContainText('Retrying in 2s · attempt 1/3');
}

for (const { layout, withVault, prepare, holder } of [
  {
    layout: 'the chat on screen',
    withVault: true,
    // The panel's code comes after the note's first paint: a person meets the toast once it is there.
    prepare: async (page: Page) => {
      await expect(page.locator('.chat-panel .toast-dock')).toBeAttached();
    },
    holder: '.chat-panel',
  },
  {
    layout: 'reading mode, with the chat and the sidebar closed',
    withVault: true,
    prepare: async (page: Page) => {
      await page.getByRole('button', { name: 'Reading Mode' }).click();
      await expect(page.locator('.chat-panel')).toHaveCount(0);
    },
    holder: '.workspace__editor',
  },
  { layout: 'the vault picker', withVault: false, prepare: async () => {}, holder: '.toast-stack' },
]) {
  test(`the retry toast covers no control with ${layout}`, async ({ page }) => {
    await openPage(page, withVault);
    await prepare(page);
    await retryToast(page);
    await expect.poll(() => updateToast(page).evaluate((toast, selector) => toast.closest(selector) !== null, holder)).toBe(true);
    // Read once the layout has settled around the toast: a panel still widening covers nothing for good.
    await expect.poll(() => coveredControls(page)).toEqual([]);
  });
}

test("the editor's toast stacks with the update toast, neither over the other nor over a control", async ({ page }) => {
  await openPage(page, true);
  await retryToast(page);
  await page.locator('.cm-md-wikilink', { hasText: 'Nowhere' }).click();
  const editorToast = page.locator('.editor-toast');
  await expect(editorToast).toHaveText('No file found for "Nowhere"');
  // Read at once: the editor's toast leaves after a few seconds.
  const [covered, apart] = await Promise.all([
    coveredControls(page),
    Promise.all([boxOf(page, '.update-toast'), boxOf(page, '.editor-toast')]).then(([a, b]) => !boxesMeet(a, b)),
  ]);
  expect(covered).toEqual([]);
  expect(apart).toBe(true);
});

test('in reading mode the first heading is rendered and "☰" stands clear of the tab and of Back', async ({ page }) => {
  await openPage(page, true);
  await page.getByRole('button', { name: 'Reading Mode' }).click();
  const open = page.getByRole('button', { name: /Open Sidebar/ });
  await expect(open).toBeVisible();
  // The sidebar and the assistant panel close with a width transition; the rail's place is
  // measured once they are shut (a shut panel keeps only its one-pixel border), not while the
  // editor column is still widening.
  for (const panel of ['.workspace__sidebar', '.workspace__ai-panel']) {
    await expect.poll(async () => (await page.locator(panel).boundingBox())?.width ?? 0).toBeLessThanOrEqual(1);
  }
  const heading = page.locator('.cm-line').first();
  await expect(heading).toHaveText('Project Alpha');
  await expect(heading).toHaveClass(/cm-md-h1/);
  const button = await boxOf(page, '.workspace__open-sidebar');
  for (const part of ['.editor-tab__label', '.editor-doc__header .editor-history', '.editor-doc__name']) {
    expect({ part, meets: boxesMeet(button, await boxOf(page, part)) }).toEqual({ part, meets: false });
  }
  await open.click();
  await expect(page.locator('aside.sidebar')).toBeVisible();
});
