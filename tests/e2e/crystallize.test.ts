// Forge Crystal from the core panel against the real core and the fake crystallize service: the
// open note becomes a crystal under QUORVANTIS/crystals, the note keeps a marker on the cited
// paragraph and ends with its back-link stamp; a note in a private folder sends nothing.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { fake, loggedBodies } from './fakeRemoteHelpers';
import { fixtureFolder, openNoteFromTree, openVaultWithKey } from './vaultHelpers';
import { leaveApp } from './bridgeHelpers';

let vault = { path: '', remove: () => {} };
test.beforeEach(async () => {
  vault = fixtureFolder('forge');
  writeFileSync(join(vault.path, 'Plan.md'), '# Plan\n\nSteps to take.\n');
  mkdirSync(join(vault.path, 'Diary'));
  writeFileSync(join(vault.path, 'Diary', '.sanctum'), 'not a marker');
  writeFileSync(join(vault.path, 'Diary', 'Today.md'), '# Today\n\nPrivate words.\n');
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

const openNote = (page: Page, ...parts: string[]) => openNoteFromTree(page, vault.path, ...parts);

test('forging the open note writes its crystal, marks the cited paragraph and stamps the note; a private note stays on the device', async ({ page }) => {
  await openVaultWithKey(page, vault.path);
  await openNote(page, 'Plan.md');
  await page.getByRole('button', { name: 'QUORVANTIS CORE' }).click();
  await page.getByRole('region', { name: 'QUORVANTIS CORE' }).getByRole('button', { name: 'Forge Crystal' }).click();

  const panel = page.getByRole('region', { name: 'QUORVANTIS CORE' });
  const status = panel.getByRole('status').filter({ hasText: '⬡ Crystal forged: Crystal_' });
  await expect(status).toBeVisible();
  const crystals = readdirSync(join(vault.path, 'QUORVANTIS', 'crystals'));
  expect(crystals).toEqual([expect.stringMatching(/^Crystal_\d{14}_Plan\.md$/)]);
  const name = crystals[0]!;
  await expect(status).toContainText(`⬡ Crystal forged: ${name}`);
  await expect(
    page
      .getByRole('status')
      .filter({ hasText: `Crystal forged: ${name}` })
      .first(),
  ).toBeVisible();

  const sent = await loggedBodies('POST', '/api/crystallize');
  expect(sent).toEqual([
    expect.objectContaining({
      content: '# Plan ^p1\n\nSteps to take. ^p2\n',
      filename: 'Plan',
      origin_path: 'Plan',
      trigger: 'single',
      source_type: 'manual',
      vault_context: { namespace: 'master' },
      qmc_event_id: expect.stringMatching(/^crystal_[0-9a-f]{32}$/),
    }),
  ]);
  const crystal = readFileSync(join(vault.path, 'QUORVANTIS', 'crystals', name), 'utf8');
  expect(crystal).toMatch(/^---\nid: crys-[0-9a-f]{12}\ntype: crystal\n/);
  expect(crystal).toContain('quor:origin_source: "[[Plan]]"');

  const stem = `QUORVANTIS/crystals/${name.replace(/\.md$/, '')}`;
  const day = new Date().toISOString().slice(0, 10);
  const stamped = `---\nqmc_status: crystallized\n---\n# Plan ^p1\n\nSteps to take.\n\n\n---\n> ⬡ Crystallized on ${day} into [[${stem}]]`;
  await expect.poll(() => readFileSync(join(vault.path, 'Plan.md'), 'utf8')).toBe(stamped);
  // The editor shows the stamped text, and saving it again changes nothing on disk.
  await expect(page.locator('.cm-content')).toContainText(`⬡ Crystallized on ${day} into`);

  // The sidebar's own Forge Crystal, on a note of the private folder.
  await openNote(page, 'Diary', 'Today.md');
  await page.locator('.sidebar__footer').getByRole('button', { name: 'Forge Crystal' }).click();
  await expect(
    page
      .getByRole('status')
      .filter({ hasText: '⬡ Private content never goes to the cloud — crystallization stays off here until on-device models land.' })
      .first(),
  ).toBeVisible();
  expect(await loggedBodies('POST', '/api/crystallize')).toHaveLength(1);
  expect(readFileSync(join(vault.path, 'Diary', 'Today.md'), 'utf8')).toBe('# Today\n\nPrivate words.\n');
  expect(readdirSync(join(vault.path, 'QUORVANTIS', 'crystals'))).toEqual([name]);
  expect(readFileSync(join(vault.path, 'Plan.md'), 'utf8')).toBe(stamped);
});
