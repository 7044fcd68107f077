// Blocks typed by hand into a new note, key by key as a person types, land in the file exactly
// as typed: a block that turns into a widget while it is being typed (a table once its
// separator appears, a fence once it closes) never moves the cursor and never writes text of
// its own. The same blocks with an undo after each leave exactly the text before the undone line.
// Each case is one test, so a fault names the block that caused it.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { leaveApp, writeSettings } from './bridgeHelpers';
import { fixtureFolder, showFiles, treeRow, url } from './vaultHelpers';

interface TypedBlock {
  readonly name: string;
  /** Typed before the block ("\n" is the Enter key). */
  readonly lead: string;
  /** The block itself; the undo case presses Ctrl+Z right after its last key. */
  readonly block: string;
  /** Typed after the block: the way out of it and a last line. */
  readonly tail: string;
  /** The file's bytes once everything is typed (the editor continues lists and quotes on Enter). */
  readonly saved: string;
  /** The file's bytes when Ctrl+Z follows the block: it takes back the block's last line (with its Enter). */
  readonly undone: string;
}

const blocks: readonly TypedBlock[] = [
  {
    name: 'a table',
    lead: 'x\n',
    block: '| a | b |\n|---|---|\n| 1 | 2 |',
    tail: '\nafter',
    saved: 'x\n| a | b |\n|---|---|\n| 1 | 2 |\nafter',
    undone: 'x\n| a | b |\n|---|---|\nafter',
  },
  {
    name: 'a table with aligned columns and no closing pipes',
    lead: 'x\n',
    block: '| left | right\n|:--|--:\n| 1 | 2',
    tail: '\nafter',
    saved: 'x\n| left | right\n|:--|--:\n| 1 | 2\nafter',
    undone: 'x\n| left | right\n|:--|--:\nafter',
  },
  {
    name: 'a code fence',
    lead: 'x\n',
    block: '```js\nconst a = 1;\n```',
    tail: '\nafter',
    saved: 'x\n```js\nconst a = 1;\n```\nafter',
    undone: 'x\n```js\nconst a = 1;\nafter',
  },
  {
    name: 'a mermaid fence',
    lead: 'x\n',
    block: '```mermaid\ngraph TD\nA-->B\n```',
    tail: '\nafter',
    saved: 'x\n```mermaid\ngraph TD\nA-->B\n```\nafter',
    undone: 'x\n```mermaid\ngraph TD\nA-->B\nafter',
  },
  {
    name: 'a display math block',
    lead: 'x\n',
    block: '$$\nE = mc^2\n$$',
    tail: '\nafter',
    saved: 'x\n$$\nE = mc^2\n$$\nafter',
    undone: 'x\n$$\nE = mc^2\nafter',
  },
  {
    name: 'a task list',
    lead: 'x\n',
    block: '- [ ] milk\nbread',
    tail: '\n\nafter',
    // Enter continues the list; Enter on the empty item ends it.
    saved: 'x\n- [ ] milk\n- [ ] bread\nafter',
    // With one item left, Enter on the empty item after it spaces the list out instead.
    undone: 'x\n- [ ] milk\n\n- [ ] after',
  },
  {
    name: 'a quote',
    lead: 'x\n',
    block: '> first\nsecond',
    tail: '\n\nafter',
    // Enter continues the quote, an empty quote line too.
    saved: 'x\n> first\n> second\n>\n> after',
    undone: 'x\n> first\n>\n> after',
  },
  {
    name: 'front matter',
    lead: '',
    block: '---\ntype: note\ntags: [a]\n---',
    tail: '\n# Title',
    saved: '---\ntype: note\ntags: [a]\n---\n# Title',
    undone: '---\ntype: note\ntags: [a]\n# Title',
  },
];

// One vault and one page for the file: each test types into a note of its own, made with New File
// (Untitled.md, then Untitled 2.md...), and closes its tab when done.
let vault = { path: '', remove: () => {} };
const costs = () => join(vault.path, 'Costs.md');
test.beforeAll(() => {
  vault = fixtureFolder('typing');
  writeFileSync(join(vault.path, 'Welcome.md'), '# Welcome\n');
  writeFileSync(costs(), '# Costs\n\n| Item | Cost |\n|---|--:|\n| Tea | 3 |\n\nend\n');
});
test.afterEach(async ({ sharedPage: page }) => {
  for (const tab of await page.getByRole('tab').all()) await tab.locator('.editor-tab__close').click();
  await expect(page.getByRole('tab')).toHaveCount(0);
});
test.afterAll(async ({ sharedPage: page }) => {
  await leaveApp(page);
  vault.remove();
});

/** The page on the vault with its file tree shown; opened once, by the file's first test. */
async function openVault(page: Page): Promise<void> {
  if (page.url() === 'about:blank') {
    await writeSettings(url(), { vaultPath: vault.path, editorSession: { openTabs: [], activeFile: null } });
    await page.goto(url());
    await showFiles(page);
  }
  await expect(page.getByTestId('file-tree')).toBeVisible();
}

/** A new note from the sidebar, opened in the editor with the cursor in it. */
async function newNote(page: Page): Promise<string> {
  await openVault(page);
  // The notes on disk, without the temporary files of a write under way.
  const notes = () => readdirSync(vault.path).filter((name) => !name.startsWith('.'));
  const before = new Set(notes());
  await page.getByRole('button', { name: 'New', exact: true }).click();
  await page.getByRole('menuitem', { name: 'New File' }).click();
  await expect.poll(() => notes().filter((name) => !before.has(name))).toHaveLength(1);
  const [name] = notes().filter((name) => !before.has(name));
  expect(name).toMatch(/^Untitled( \d+)?\.md$/);
  const path = join(vault.path, name!);
  await expect(treeRow(page, path)).toBeVisible();
  await expect(page.getByRole('tab', { selected: true })).toHaveAttribute('title', path);
  await expect(page.getByTestId('editor-host')).toHaveAttribute('aria-busy', 'false');
  await page.locator('.cm-content').click();
  return path;
}

/** Types as a person does: one key after another, 20 to 35 ms apart (a fast typist, still well
 *  inside one undo step and one autosave wait), Enter for each "\n". */
async function typeKeys(page: Page, text: string): Promise<void> {
  for (const key of text) {
    const delay = 20 + Math.random() * 15;
    if (key === '\n') await page.keyboard.press('Enter', { delay });
    else await page.keyboard.type(key, { delay });
  }
}

async function expectSaved(page: Page, path: string, bytes: string): Promise<void> {
  await expect.poll(() => readFileSync(path, 'utf8')).toBe(bytes);
  await expect(page.getByTestId('save-status')).not.toHaveText('Saving...');
  expect(readFileSync(path, 'utf8')).toBe(bytes);
}

for (const typed of blocks) {
  test(`${typed.name} typed key by key is saved exactly as typed`, async ({ sharedPage: page }) => {
    const path = await newNote(page);
    await typeKeys(page, typed.lead + typed.block + typed.tail);
    await expectSaved(page, path, typed.saved);
  });

  test(`${typed.name} typed key by key and undone once keeps the text before its last line`, async ({ sharedPage: page }) => {
    const path = await newNote(page);
    const cut = typed.block.lastIndexOf('\n');
    await typeKeys(page, typed.lead + typed.block.slice(0, cut));
    // The pause for the save ends one undo step, as a person's pause does; the last line is the next.
    await expectSaved(page, path, typed.lead + typed.block.slice(0, cut));
    await typeKeys(page, typed.block.slice(cut));
    await page.keyboard.press('Control+z');
    await typeKeys(page, typed.tail);
    await expectSaved(page, path, typed.undone);
  });
}

test('a table cell typed into across a pause keeps the caret, and only the typed cell changes', async ({ sharedPage: page }) => {
  const path = costs();
  await openVault(page);
  await treeRow(page, path).click();
  const cell = page.locator('.cm-md-table td').nth(1);
  await expect(cell).toHaveText('3');
  await cell.click();
  await page.keyboard.press('End');
  await typeKeys(page, '0');
  // The cell's own write-back lands (the grid is then drawn from the new text) while it has the caret.
  const normalised = (cost: string) => `# Costs\n\n| Item | Cost |\n| ---------- | ---------: |\n| Tea | ${cost} |\n\nend\n`;
  await expectSaved(page, path, normalised('30'));
  await typeKeys(page, '5');
  await expect(cell).toBeFocused();
  await page.keyboard.press('Escape');
  await expectSaved(page, path, normalised('305'));
});
