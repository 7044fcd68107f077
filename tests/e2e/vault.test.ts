// Vault creation, opening, restart and the library, through the real UI and core.
import { existsSync, mkdirSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from './pageWatch';
import { bridgeCall, leaveApp } from './bridgeHelpers';
import { answerDialog, dialogCount, fixtureFolder, openVaultFromSelector, showFiles, startClean, treeRow } from './vaultHelpers';

let fixture: ReturnType<typeof fixtureFolder>;
test.beforeEach(() => {
  fixture = fixtureFolder('vault');
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  fixture.remove();
});

const identityFiles = (vault: string) => [join(vault, '.quorvantis', 'vault.json'), join(vault, '.quorvantis', 'sanctum_registry.json')];

test('a first start offers both ways in; creating "Notes" installs the welcome files and a restart reopens it', async ({ page }) => {
  await startClean(page);
  await expect(page.getByRole('button', { name: 'New Vault' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Open Local Vault' })).toBeVisible();

  await page.getByRole('button', { name: 'New Vault' }).click();
  await page.getByLabel('Vault name').fill('Notes');
  const seen = await dialogCount(page);
  await page.getByRole('button', { name: 'Browse…' }).click();
  await answerDialog(page, fixture.path, seen);
  await expect(page.getByTestId('vault-location')).toHaveText(fixture.path);
  await page.getByRole('button', { name: 'Create Vault' }).click();

  const vault = join(fixture.path, 'Notes');
  await expect(page.getByTestId('vault-title')).toHaveText('Notes');
  expect(existsSync(join(vault, 'QUORVANTIS'))).toBe(true);
  // The new vault opens on the welcome bundle's first note.
  await expect(page.locator('.editor-tab.is-active')).toHaveAttribute('title', join(vault, 'QUORVANTIS', 'Welcome.md'));
  await expect(page.locator('[data-testid="editor-host"][aria-busy="false"] .cm-content')).toContainText('Welcome to Quorvantis');
  for (const file of identityFiles(vault)) await expect.poll(() => existsSync(file), { message: file }).toBe(true);

  await showFiles(page);
  const opened = page.locator(`li[aria-expanded="true"] > [data-ctx-path="${join(vault, 'QUORVANTIS')}"]`);
  await treeRow(page, join(vault, 'QUORVANTIS')).click();
  await expect(opened).toHaveCount(1);
  await page.reload();
  await expect(page.getByTestId('vault-title')).toHaveText('Notes');
  await showFiles(page);
  await expect(treeRow(page, join(vault, 'QUORVANTIS'))).toBeVisible();
  await expect(opened).toHaveCount(1);
});

test('opening an existing folder installs no welcome files but gives it its identity', async ({ page }) => {
  const vault = join(fixture.path, 'Existing');
  mkdirSync(vault);
  writeFileSync(join(vault, 'mine.md'), '# Mine\n');
  await startClean(page);
  await openVaultFromSelector(page, vault);
  await expect(page.getByTestId('vault-title')).toHaveText('Existing');
  for (const file of identityFiles(vault)) await expect.poll(() => existsSync(file), { message: file }).toBe(true);
  expect(existsSync(join(vault, 'QUORVANTIS'))).toBe(false);
});

test('creating a vault with a path in its name is refused before any folder is made', async ({ page }) => {
  await startClean(page);
  await page.getByRole('button', { name: 'New Vault' }).click();
  await page.getByLabel('Vault name').fill('../escape');
  const seen = await dialogCount(page);
  await page.getByRole('button', { name: 'Browse…' }).click();
  await answerDialog(page, join(fixture.path, 'inner'), seen);
  await page.getByRole('button', { name: 'Create Vault' }).click();
  await expect(page.getByRole('alert')).toHaveText('Failed to create vault. Please try again.');
  expect(existsSync(join(fixture.path, 'escape'))).toBe(false);
  expect(existsSync(join(fixture.path, 'inner'))).toBe(false);
});

test('the library switches between vaults, follows a moved vault and shows the picker after the last is removed', async ({ page }) => {
  const first = join(fixture.path, 'First');
  const second = join(fixture.path, 'Second');
  mkdirSync(first);
  mkdirSync(second);
  writeFileSync(join(first, 'one.md'), 'one');
  writeFileSync(join(second, 'two.md'), 'two');
  await startClean(page, {
    vaultList: [
      { path: first, name: 'First' },
      { path: second, name: 'Second' },
    ],
  });
  await openVaultFromSelector(page, first);

  await page.getByRole('button', { name: 'Libraries' }).click();
  await page
    .getByRole('dialog', { name: 'Libraries' })
    .getByRole('button', { name: /Second/ })
    .click();
  await expect(page.getByTestId('vault-title')).toHaveText('Second');
  await expect(page.getByRole('dialog', { name: 'Libraries' })).toHaveCount(0);

  // Moved under Documents of the home the application runs in: the library finds it again.
  const home = (await bridgeCall(page, { kind: 'service', service: 'path', op: 'documentDir', args: {} })).value as string;
  mkdirSync(home, { recursive: true });
  const moved = join(home, 'First');
  renameSync(first, moved);
  await page.getByRole('button', { name: 'Libraries' }).click();
  await page.getByRole('dialog', { name: 'Libraries' }).getByRole('button', { name: /First/ }).click();
  await expect(page.getByTestId('vault-title')).toHaveText('First');
  await showFiles(page);
  await expect(treeRow(page, join(moved, 'one.md'))).toBeVisible();

  // Removing the open vault opens the first remaining one; removing the last shows the picker.
  const library = page.getByRole('dialog', { name: 'Libraries' });
  await page.getByRole('button', { name: 'Libraries' }).click();
  await library.getByRole('button', { name: /First/ }).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Remove from Library' }).click();
  await expect(page.getByTestId('vault-title')).toHaveText('Second');
  await expect(library).toHaveCount(0);
  await page.getByRole('button', { name: 'Libraries' }).click();
  await library.getByRole('button', { name: /Second/ }).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Remove from Library' }).click();
  await expect(page.getByRole('button', { name: 'New Vault' })).toBeVisible();
});
