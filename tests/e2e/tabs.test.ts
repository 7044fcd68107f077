// Tabs that follow their files: every road of this window that moves or renames a note (a drag in
// the tree, the menu's rename, "Move to…", a rename behind the app's back) leaves the note's tab on
// the note; a tab whose file is gone says so. (The assistant's tools take the same store action;
// their road is covered where the handlers are tested.) Also the rename rules of names and
// where new notes appear in the tree. Real UI and core through `quorvantis --serve`.
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp, writeSettings } from './bridgeHelpers';
import { fixtureFolder, showFiles, treeRow, url } from './vaultHelpers';

let fixture: ReturnType<typeof fixtureFolder>;
let vault = '';
const alpha = '# Alpha\n\nThe alpha note keeps its words.\n';
const beta = '# Beta\n\nThe beta note.\n';

test.beforeEach(async ({ page }) => {
  fixture = fixtureFolder('tabs');
  vault = join(fixture.path, 'Vault');
  mkdirSync(join(vault, 'Dest'), { recursive: true });
  writeFileSync(join(vault, 'Alpha.md'), alpha);
  writeFileSync(join(vault, 'Beta.md'), beta);
  await writeSettings(url(), { vaultPath: vault, vaultList: [], editorSession: { openTabs: [], activeFile: null } });
  await bridgeCall(url(), { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  await page.goto(url());
  await showFiles(page);
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  fixture.remove();
});

const tab = (page: Page, name: string) => page.getByRole('tab', { name: new RegExp(`^${name}\\b`) });
const editorText = (page: Page) => page.locator('.cm-content');

async function typeLikeAPerson(page: Page, text: string): Promise<void> {
  for (const key of text) await page.keyboard.type(key, { delay: 100 + Math.random() * 50 });
}

async function rowMenu(page: Page, path: string, item: string): Promise<void> {
  await treeRow(page, path).click({ button: 'right' });
  await page.getByRole('menuitem', { name: item, exact: true }).click();
}

/** Alpha and Beta open in two tabs, Beta active. */
async function openAlphaThenBeta(page: Page): Promise<void> {
  await treeRow(page, join(vault, 'Alpha.md')).click();
  await expect(editorText(page)).toContainText('The alpha note keeps its words.');
  await rowMenu(page, join(vault, 'Beta.md'), 'Open in New Tab');
  await expect(tab(page, 'Beta')).toHaveAttribute('aria-selected', 'true');
  await expect(editorText(page)).toContainText('The beta note.');
}

async function dragRow(page: Page, from: string, onto: string): Promise<void> {
  const source = (await treeRow(page, from).boundingBox())!;
  const target = (await treeRow(page, onto).boundingBox())!;
  await page.mouse.move(source.x + 20, source.y + source.height / 2);
  await page.mouse.down();
  await page.mouse.move(source.x + 40, source.y + source.height / 2 + 8, { steps: 4 });
  await page.mouse.move(target.x + 30, target.y + target.height / 2, { steps: 8 });
  await expect(treeRow(page, onto)).toHaveClass(/is-drop-target/);
  await page.mouse.up();
}

const roads: ReadonlyArray<{ road: string; moved: string; act: (page: Page) => Promise<void> }> = [
  { road: 'a drag onto a folder', moved: 'Dest/Alpha.md', act: (page) => dragRow(page, join(vault, 'Alpha.md'), join(vault, 'Dest')) },
  {
    road: 'the menu rename, the whole name typed over',
    moved: 'Omega.md',
    act: async (page) => {
      await rowMenu(page, join(vault, 'Alpha.md'), 'Rename');
      await page.keyboard.press('Control+A');
      await typeLikeAPerson(page, 'Omega');
      await page.keyboard.press('Enter');
    },
  },
  {
    road: '"Move to…"',
    moved: 'Dest/Alpha.md',
    act: async (page) => {
      await rowMenu(page, join(vault, 'Alpha.md'), 'Move to…');
      await page.getByRole('dialog').getByRole('button', { name: 'Dest', exact: true }).click();
    },
  },
  { road: 'a rename on disk behind the app', moved: 'Dest/Alpha.md', act: async () => renameSync(join(vault, 'Alpha.md'), join(vault, 'Dest', 'Alpha.md')) },
];

for (const { road, moved, act } of roads) {
  test(`after ${road} the note's tab shows the note, and opening it again gives no second tab`, async ({ page }) => {
    await openAlphaThenBeta(page);
    await act(page);
    const movedPath = join(vault, moved);
    const movedName = moved.slice(moved.lastIndexOf('/') + 1, -'.md'.length);
    await expect(tab(page, movedName)).toHaveAttribute('title', movedPath);
    expect(existsSync(join(vault, 'Alpha.md'))).toBe(false);
    expect(readFileSync(movedPath, 'utf8')).toBe(alpha);

    await tab(page, movedName).click();
    await expect(editorText(page)).toContainText('The alpha note keeps its words.');
    await tab(page, 'Beta').click();
    await expect(editorText(page)).toContainText('The beta note.');
    if (moved.startsWith('Dest/') && !(await treeRow(page, movedPath).isVisible())) await treeRow(page, join(vault, 'Dest')).click();
    await treeRow(page, movedPath).click();
    await expect(editorText(page)).toContainText('The alpha note keeps its words.');
    await expect(page.getByRole('tab')).toHaveCount(2);
    // Nothing wrote the note back to where it was.
    expect(existsSync(join(vault, 'Alpha.md'))).toBe(false);
    expect(readFileSync(movedPath, 'utf8')).toBe(alpha);
  });
}

test('a tab whose file was deleted on disk says so, and its Close closes it', async ({ page }) => {
  await openAlphaThenBeta(page);
  rmSync(join(vault, 'Alpha.md'));
  await tab(page, 'Alpha').click();
  const notice = page.getByRole('alert');
  await expect(notice).toContainText('“Alpha.md” is no longer here.');
  // Nothing of an editor is left around the notice: no word count of a text that is not there.
  await expect(page.locator('.editor-doc:has([role="alert"]) [data-testid="word-count"]')).toHaveCount(0);
  await notice.getByRole('button', { name: 'Close tab' }).click();
  await expect(tab(page, 'Alpha')).toHaveCount(0);
  await expect(tab(page, 'Beta')).toHaveAttribute('aria-selected', 'true');
  await expect(editorText(page)).toContainText('The beta note.');
});

const renames: ReadonlyArray<{ where: string; typed: string; result: string }> = [
  { where: 'tree', typed: 'Plan', result: 'Plan.md' },
  { where: 'tree', typed: 'plan.txt', result: 'plan.txt' },
  { where: 'tab strip', typed: 'Plan', result: 'Plan.md' },
  { where: 'tab strip', typed: 'plan.txt', result: 'plan.txt' },
];

for (const { where, typed, result } of renames) {
  test(`renaming in the ${where} with Ctrl+A and "${typed}" gives ${result}`, async ({ page }) => {
    await treeRow(page, join(vault, 'Alpha.md')).click();
    await expect(editorText(page)).toContainText('The alpha note keeps its words.');
    if (where === 'tree') await rowMenu(page, join(vault, 'Alpha.md'), 'Rename');
    else await tab(page, 'Alpha').dblclick();
    await page.keyboard.press('Control+A');
    await typeLikeAPerson(page, typed);
    await page.keyboard.press('Enter');
    await expect(treeRow(page, join(vault, result))).toBeVisible();
    expect(
      readdirSync(vault)
        .filter((name) => !name.startsWith('.'))
        .sort(),
    ).toEqual(['Beta.md', 'Dest', result].sort());
    expect(readFileSync(join(vault, result), 'utf8')).toBe(alpha);
    await expect(page.getByRole('tab', { selected: true })).toHaveAttribute('title', join(vault, result));
  });
}

test('a file written in the vault while a name is being typed over keeps every typed key', async ({ page }) => {
  await rowMenu(page, join(vault, 'Alpha.md'), 'Rename');
  await page.keyboard.press('Control+A');
  await typeLikeAPerson(page, 'Om');
  // The tree refreshes under the field, as it does whenever anything in the vault is written.
  writeFileSync(join(vault, 'Gamma.md'), '# Gamma\n');
  await expect(treeRow(page, join(vault, 'Gamma.md'))).toBeVisible();
  await typeLikeAPerson(page, 'ega');
  await page.keyboard.press('Enter');
  await expect(treeRow(page, join(vault, 'Omega.md'))).toBeVisible();
  expect(
    readdirSync(vault)
      .filter((name) => !name.startsWith('.'))
      .sort(),
  ).toEqual(['Beta.md', 'Dest', 'Gamma.md', 'Omega.md']);
  expect(readFileSync(join(vault, 'Omega.md'), 'utf8')).toBe(alpha);
});

test('the tree sorts numbered names naturally', async ({ page }) => {
  for (const name of ['Untitled 10.md', 'Untitled 2.md', 'Untitled.md', 'Untitled 3.md']) writeFileSync(join(vault, name), '');
  await page.reload();
  await showFiles(page);
  const names = () =>
    page.locator('[data-testid="tree-row"][data-ctx-type="file"]').evaluateAll((rows) => rows.map((row) => row.getAttribute('data-ctx-name')));
  await expect.poll(names).toEqual(['Alpha.md', 'Beta.md', 'Untitled.md', 'Untitled 2.md', 'Untitled 3.md', 'Untitled 10.md']);
});

test('a note made with New File Here in a closed folder, or from a link, is in the tree as it opens', async ({ page }) => {
  await treeRow(page, join(vault, 'Dest')).click();
  await expect(treeRow(page, join(vault, 'Dest'))).toHaveAttribute('data-ctx-type', 'folder');
  await expect(page.locator('[role="treeitem"][aria-label="Dest"]')).toHaveAttribute('aria-expanded', 'true');
  await treeRow(page, join(vault, 'Dest')).click();
  await expect(page.locator('[role="treeitem"][aria-label="Dest"]')).toHaveAttribute('aria-expanded', 'false');
  await rowMenu(page, join(vault, 'Dest'), 'New File Here');
  await expect(page.getByRole('heading', { name: 'Untitled.md' })).toBeVisible();
  expect(await treeRow(page, join(vault, 'Dest', 'Untitled.md')).isVisible()).toBe(true);

  await treeRow(page, join(vault, 'Beta.md')).click();
  await expect(editorText(page)).toContainText('The beta note.');
  await page.locator('.cm-line', { hasText: 'The beta note.' }).click();
  await page.keyboard.press('End');
  await typeLikeAPerson(page, ' See [[Gamma]] next.');
  await page.locator('.cm-line').first().click();
  await page.locator('[data-wikilink]', { hasText: 'Gamma' }).click({ modifiers: ['Control'] });
  await page.getByRole('dialog').getByRole('button', { name: 'Create' }).click();
  await expect(page.getByRole('heading', { name: 'Gamma.md' })).toBeVisible();
  expect(await treeRow(page, join(vault, 'Gamma.md')).isVisible()).toBe(true);
  await expect.poll(() => readFileSync(join(vault, 'Beta.md'), 'utf8')).toBe('# Beta\n\nThe beta note. See [[Gamma]] next.\n');
});
