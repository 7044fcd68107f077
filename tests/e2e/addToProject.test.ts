// "Add to project" from the editor's commands against the real core: a new project made from the
// open note, a second note added to it, and a private note kept out. The ledger is read back
// from the vault's project folder, the stamps from the notes themselves.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Page } from './pageWatch';
import { leaveApp, writeSettings } from './bridgeHelpers';
import { fixtureFolder, openNoteFromTree, showFiles, url } from './vaultHelpers';

// The UI's own YAML reader, so the test reads the files as the application does.
const ui = resolve(dirname(fileURLToPath(import.meta.url)), '../../ui');
const { parse } = createRequire(join(ui, 'package.json'))('yaml') as { parse: (text: string, options?: object) => any };

let vault = { path: '', remove: () => {} };
test.beforeEach(() => {
  vault = fixtureFolder('projects');
  writeFileSync(join(vault.path, 'Plan.md'), '---\ntitle: The plan\n---\n\n# Plan\n\nSteps.\n');
  writeFileSync(join(vault.path, 'Budget.md'), '# Budget\n\nNumbers.\n');
  mkdirSync(join(vault.path, 'Diary'));
  writeFileSync(join(vault.path, 'Diary', '.sanctum'), 'not a marker');
  writeFileSync(join(vault.path, 'Diary', 'Today.md'), '# Today\n');
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

async function openVault(page: Page) {
  await writeSettings(url(), { vaultPath: vault.path, editorSession: { openTabs: [], activeFile: null } });
  await page.goto(url());
  await showFiles(page);
}

const openNote = (page: Page, ...parts: string[]) => openNoteFromTree(page, vault.path, ...parts);

async function addToProject(page: Page) {
  await page.getByRole('button', { name: 'Commands' }).click();
  await page.getByRole('menuitem', { name: 'Add to project' }).click();
  const sheet = page.getByRole('dialog', { name: 'Add to project' });
  await expect(sheet).toBeVisible();
  await expect(sheet).toContainText('1 files');
  return sheet;
}

const frontMatter = (relative: string) => parse(/^---\n([\s\S]*?)\n---\n/.exec(readFileSync(join(vault.path, relative), 'utf8'))![1]!);
const ledgers = () => {
  const folder = join(vault.path, '.quorvantis', 'projects');
  return readdirSync(folder)
    .filter((name) => name.endsWith('.yaml'))
    .map((name) => parse(/^---\n([\s\S]*?)\n---\n/.exec(readFileSync(join(folder, name), 'utf8'))![1]!, { version: '1.1' }));
};

test('the open note becomes a project member: a new project, then another note added to it, a private one kept out', async ({ page }) => {
  await openVault(page);

  await openNote(page, 'Plan.md');
  let sheet = await addToProject(page);
  await expect(sheet).toContainText('No projects yet — create one below');
  await sheet.getByRole('button', { name: 'New project' }).click();
  await sheet.getByPlaceholder('New project').fill('Launch');
  await sheet.getByPlaceholder('New project').press('Enter');
  await expect(sheet.getByRole('status')).toHaveText('Added to “Launch”');
  await expect(sheet).toBeHidden();

  const [created] = ledgers();
  expect(created).toMatchObject({ title: 'Launch', members: { files: [] }, provenance: { 'Plan.md': { by: 'you', via: 'pick' } } });
  expect(created.id).toMatch(/^proj-[0-9a-f-]{36}$/);
  expect(frontMatter('Plan.md')).toEqual({ title: 'The plan', 'user:projects': [created.id] });
  expect(readFileSync(join(vault.path, 'Plan.md'), 'utf8')).toMatch(/\n---\n\n# Plan\n\nSteps\.\n$/);

  await openNote(page, 'Budget.md');
  sheet = await addToProject(page);
  await sheet.getByRole('button', { name: 'Launch' }).click();
  await expect(sheet.getByRole('status')).toHaveText('Added to “Launch”');
  await expect(sheet).toBeHidden();
  expect(ledgers()).toHaveLength(1);
  expect(Object.keys(ledgers()[0].provenance)).toEqual(['Plan.md', 'Budget.md']);
  expect(frontMatter('Budget.md')).toEqual({ 'user:projects': [created.id] });

  await openNote(page, 'Diary', 'Today.md');
  sheet = await addToProject(page);
  await sheet.getByRole('button', { name: 'Launch' }).click();
  await expect(sheet.getByRole('status')).toHaveText('Nothing added (private files stay out)');
  await expect(sheet).toBeHidden();
  expect(readFileSync(join(vault.path, 'Diary', 'Today.md'), 'utf8')).toBe('# Today\n');
  expect(Object.keys(ledgers()[0].provenance)).toEqual(['Plan.md', 'Budget.md']);
});

test('the sheet closes on Escape and on Cancel without writing anything', async ({ page }) => {
  await openVault(page);
  await openNote(page, 'Plan.md');
  let sheet = await addToProject(page);
  await page.keyboard.press('Escape');
  await expect(sheet).toBeHidden();
  sheet = await addToProject(page);
  await sheet.getByRole('button', { name: 'Cancel' }).click();
  await expect(sheet).toBeHidden();
  expect(readdirSync(vault.path).includes('.quorvantis') ? readdirSync(join(vault.path, '.quorvantis')).includes('projects') : false).toBe(false);
  expect(readFileSync(join(vault.path, 'Plan.md'), 'utf8')).toBe('---\ntitle: The plan\n---\n\n# Plan\n\nSteps.\n');
});
