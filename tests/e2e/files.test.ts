// The sidebar's file actions, drops from the system, outside changes and quick open, through
// the real UI and core on a fixture vault per test.
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp, recordedEvents } from './bridgeHelpers';
import { dropFiles, fixtureFolder, openVaultFromSelector, showFiles, startClean, treeRow } from './vaultHelpers';

let fixture: ReturnType<typeof fixtureFolder>;
let vault = '';

test.beforeEach(async ({ page }) => {
  fixture = fixtureFolder('files');
  vault = join(fixture.path, 'Vault');
  mkdirSync(join(vault, 'Folder'), { recursive: true });
  mkdirSync(join(vault, 'New Folder'));
  writeFileSync(join(vault, 'a.md'), '# A\n\nThe lighthouse keeper logs every storm.\n');
  writeFileSync(join(vault, 'Folder', 'a.md'), '# Other A\n');
  writeFileSync(join(vault, 'b.md'), '---\ntags: [harbour]\n---\n# B\n');
  await startClean(page);
  await openVaultFromSelector(page, vault);
  await showFiles(page);
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  fixture.remove();
});

async function rowMenu(page: Page, path: string, item: string) {
  await treeRow(page, path).click({ button: 'right' });
  await page.getByRole('menuitem', { name: item, exact: true }).click();
}

test('New File twice gives Untitled.md then Untitled 2.md; New Folder beside "New Folder" gives New Folder 1', async ({ page }) => {
  for (let idx = 0; idx < 2; idx++) {
    await page.getByRole('button', { name: 'New', exact: true }).click();
    await page.getByRole('menuitem', { name: 'New File' }).click();
  }
  await expect(treeRow(page, join(vault, 'Untitled 2.md'))).toBeVisible();
  expect(existsSync(join(vault, 'Untitled.md'))).toBe(true);
  await page.getByRole('button', { name: 'New', exact: true }).click();
  await page.getByRole('menuitem', { name: 'New Folder' }).click();
  await expect(treeRow(page, join(vault, 'New Folder 1'))).toBeVisible();
});

test('rename refuses a sibling name and a path, then renames', async ({ page }) => {
  writeFileSync(join(vault, 'c.txt'), 'c');
  await page.reload();
  await showFiles(page);
  await rowMenu(page, join(vault, 'c.txt'), 'Rename');
  const input = page.getByRole('textbox', { name: 'c.txt' });
  await input.fill('b.md');
  await input.press('Enter');
  await expect(page.getByRole('alert')).toHaveText('Name already exists');
  await input.fill('../x');
  await input.press('Enter');
  await expect(page.getByRole('alert')).toHaveText('Rename failed');
  expect(existsSync(join(fixture.path, 'x'))).toBe(false);
  await input.fill('d.txt');
  await input.press('Enter');
  await expect(treeRow(page, join(vault, 'd.txt'))).toBeVisible();
  expect(existsSync(join(vault, 'c.txt'))).toBe(false);
});

test('moving a.md onto a folder holding a.md fails and changes nothing', async ({ page }) => {
  await rowMenu(page, join(vault, 'a.md'), 'Move to…');
  await page.getByRole('dialog').getByRole('button', { name: 'Folder', exact: true }).click();
  await expect(page.locator('.sidebar-toast')).toHaveText('Move failed');
  expect(readdirSync(join(vault, 'Folder'))).toEqual(['a.md']);
  expect(existsSync(join(vault, 'a.md'))).toBe(true);
});

test('the delete dialog keeps the keyboard inside it; Enter on Cancel cancels, Enter elsewhere deletes', async ({ page }) => {
  const dialog = page.getByRole('dialog', { name: 'Delete "a.md"?' });
  const focusInDialog = () => dialog.evaluate((element) => element.contains(document.activeElement));
  await rowMenu(page, join(vault, 'a.md'), 'Delete');
  await expect.poll(focusInDialog).toBe(true);
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press('Tab');
    expect(await focusInDialog()).toBe(true);
  }
  await page.keyboard.press('Shift+Tab');
  expect(await focusInDialog()).toBe(true);
  await dialog.getByRole('button', { name: 'Cancel' }).focus();
  await page.keyboard.press('Enter');
  await expect(dialog).toHaveCount(0);
  expect(existsSync(join(vault, 'a.md'))).toBe(true);
  await rowMenu(page, join(vault, 'a.md'), 'Delete');
  await expect.poll(focusInDialog).toBe(true);
  await page.keyboard.press('Enter');
  await expect(treeRow(page, join(vault, 'a.md'))).toHaveCount(0);
  expect(existsSync(join(vault, 'a.md'))).toBe(false);
});

test('confirming the delete dialog removes the file and closes its tab', async ({ page }) => {
  await treeRow(page, join(vault, 'a.md')).click();
  await expect(page.getByRole('heading', { name: 'a.md' })).toBeVisible();
  await rowMenu(page, join(vault, 'a.md'), 'Delete');
  await expect(page.getByRole('dialog', { name: 'Delete "a.md"?' })).toContainText('This will permanently delete the file.');
  await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
  await expect(treeRow(page, join(vault, 'a.md'))).toHaveCount(0);
  expect(existsSync(join(vault, 'a.md'))).toBe(false);
  await expect(page.getByRole('heading', { name: 'a.md' })).toHaveCount(0);
});

test('report.pdf dropped twice from the system gives report.pdf and report (1).pdf', async ({ page }) => {
  const outside = join(fixture.path, 'Downloads');
  mkdirSync(outside);
  writeFileSync(join(outside, 'report.pdf'), '%PDF-1.4\n');
  for (let idx = 0; idx < 2; idx++) await dropFiles(page, [join(outside, 'report.pdf')], treeRow(page, join(vault, 'b.md')));
  await expect(treeRow(page, join(vault, 'report (1).pdf'))).toBeVisible();
  expect(
    readdirSync(vault)
      .filter((name) => name.startsWith('report'))
      .sort(),
  ).toEqual(['report (1).pdf', 'report.pdf']);
});

test('a file written from outside appears after the quiet period', async ({ page }) => {
  writeFileSync(join(vault, 'from-outside.md'), '# Outside\n');
  await expect(treeRow(page, join(vault, 'from-outside.md'))).toBeVisible({ timeout: 30_000 });
});

test('Ctrl+P finds a note by name and by a word in it, and "#tag" lists tagged notes', async ({ page }) => {
  await page.keyboard.press('Control+P');
  const input = page.getByPlaceholder('Search content…');
  await input.fill('b.md');
  await page.getByTestId('search-item').filter({ hasText: 'b.md' }).first().click();
  await expect(page.getByRole('heading', { name: 'b.md' })).toBeVisible();

  await page.keyboard.press('Control+P');
  await page.getByPlaceholder(/Search content…|Tag search…/).fill('lighthouse keeper storm');
  await expect(
    page
      .getByTestId('search-item')
      .filter({ hasText: /lighthouse|a\.md|A/ })
      .first(),
  ).toBeVisible({ timeout: 30_000 });
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await expect(page.getByRole('heading', { name: 'a.md' })).toBeVisible();

  await page.keyboard.press('Control+P');
  await page.getByPlaceholder(/Search content…|Tag search…/).fill('#harbour');
  await expect(page.getByPlaceholder('Tag search…')).toBeVisible();
  await expect(page.getByTestId('search-item')).toHaveText(['b.md']);
});

test('choosing a tag in the cloud opens the panel with "#" and the tag', async ({ page }) => {
  await page.getByRole('button', { name: /^Tags/ }).click();
  await page.getByTestId('tag-chip').filter({ hasText: '#harbour' }).click();
  await expect(page.getByPlaceholder('Tag search…')).toHaveValue('#harbour');
  await expect(page.getByTestId('search-item')).toHaveText(['b.md']);
});

test('"Open in New Window" on a file row opens a detached editor for it', async ({ page }) => {
  await rowMenu(page, join(vault, 'b.md'), 'Open in New Window');
  await expect.poll(async () => (await recordedEvents(page, 'test:window')).length).toBe(1);
  const [{ payload }] = await recordedEvents(page, 'test:window');
  expect(payload.label).toMatch(/^editor-\d+$/);
  expect(payload).toMatchObject({
    url: `index.html?mode=editor&file=${encodeURIComponent(join(vault, 'b.md'))}`,
    title: 'b.md — QUORVANTIS',
  });
  // The server is shared by the whole run: leave no window behind for later flows.
  expect(await bridgeCall(page, { kind: 'service', service: 'window', op: 'close', args: { label: payload.label } })).toMatchObject({
    ok: true,
  });
});

test('deleting two selected rows removes both, the folder with its content', async ({ page }) => {
  await treeRow(page, join(vault, 'b.md')).click({ modifiers: ['Control'] });
  await treeRow(page, join(vault, 'Folder')).click({ modifiers: ['Control'] });
  await treeRow(page, join(vault, 'b.md')).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Delete 2 selected items' }).click();
  await expect(page.getByRole('dialog', { name: 'Delete "2 items"?' })).toContainText('This will permanently delete the folder and all its contents.');
  await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
  await expect(treeRow(page, join(vault, 'Folder'))).toHaveCount(0);
  expect([existsSync(join(vault, 'b.md')), existsSync(join(vault, 'Folder'))]).toEqual([false, false]);
  expect(existsSync(join(vault, 'a.md'))).toBe(true);
});

test('the tree is walked with the keyboard: Tab enters once, arrows move and open, Enter opens a file', async ({ page }) => {
  const item = (name: string, level: number) => page.locator(`[role="treeitem"][aria-level="${level}"][aria-label="${name}"]`);
  const folder = item('Folder', 1);
  const inner = item('a.md', 2);
  await page.getByRole('button', { name: 'Sort', exact: true }).focus();
  await page.keyboard.press('Tab');
  await expect(folder).toBeFocused();
  await expect(page.locator('[role="treeitem"][tabindex="0"]')).toHaveCount(1);
  // The focus mark sits on the row, not on the open folder's whole block.
  expect(await folder.locator('> .tree-row').evaluate((row) => getComputedStyle(row).boxShadow)).not.toBe('none');

  await page.keyboard.press('ArrowRight');
  await expect(folder).toHaveAttribute('aria-expanded', 'true');
  await expect(folder).toBeFocused();
  await page.keyboard.press('ArrowRight');
  await expect(inner).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(page.getByRole('tab', { name: /^a\b/, selected: true })).toBeVisible();
  await expect(inner).toHaveAttribute('aria-selected', 'true');
  await expect(treeRow(page, join(vault, 'Folder', 'a.md'))).toHaveClass(/is-active/);

  await page.keyboard.press('ArrowDown');
  await expect(item('New Folder', 1)).toBeFocused();
  await page.keyboard.press('End');
  await expect(item('b.md', 1)).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(page.getByRole('tab', { name: /^b\b/, selected: true })).toBeVisible();
  await expect(treeRow(page, join(vault, 'b.md'))).toHaveClass(/is-active/);

  // Leaving and coming back lands on the same row, the tree's only tab stop.
  await page.keyboard.press('Shift+Tab');
  await expect(item('b.md', 1)).not.toBeFocused();
  await page.keyboard.press('Tab');
  await expect(item('b.md', 1)).toBeFocused();

  await page.keyboard.press('Home');
  await expect(folder).toBeFocused();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowLeft');
  await expect(folder).toBeFocused();
  await page.keyboard.press('ArrowLeft');
  await expect(folder).toHaveAttribute('aria-expanded', 'false');
  await expect(inner).toHaveCount(0);
  await page.keyboard.press('Enter');
  await expect(folder).toHaveAttribute('aria-expanded', 'true');
});

test('the sidebar footer keeps its buttons on one line at the default width', async ({ page }) => {
  const boxes = await page
    .locator('.sidebar__footer button')
    .evaluateAll((buttons) => buttons.map((button) => ({ top: button.getBoundingClientRect().top, cut: button.scrollWidth > button.clientWidth })));
  expect(boxes.length).toBeGreaterThan(1);
  expect(new Set(boxes.map((box) => box.top)).size).toBe(1);
  // Fitting by trimming every label would pass the line check and still fail the reader.
  expect(boxes.filter((box) => box.cut)).toEqual([]);
});
