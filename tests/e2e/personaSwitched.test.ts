// The persona section of a UI built with the memory and persona vertical on, against the real
// core: every change runs on the vault's persona controller, lands in the persona files through
// the core's persona commands and in the vault's typed record, and a refused change shows the
// section's hint while the files stay as they were. Runs the switched shell (see
// settingsSwitched.test.ts for how it is built).
import { existsSync, mkdirSync, mkdtempSync, readFileSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp } from './bridgeHelpers';
import { openCentreAt, openEntry, readSetting } from './settingsHelpers';
import { startSwitchedQuorvantis, switched_binary, type RunningQuorvantis } from './serve';
import { removeFolder, treeRow } from './vaultHelpers';

const prompts = 'QUORVANTIS/system-prompts';

test.skip(!existsSync(switched_binary), 'the switched-on shell is not built');

let server: RunningQuorvantis;
let vault = '';

test.beforeAll(async () => {
  server = await startSwitchedQuorvantis();
});
test.afterAll(() => server?.stop());

/** A vault holding a.md and the given personas. */
function makeVault(personas: Record<string, string>): void {
  vault = mkdtempSync(join(tmpdir(), 'qv-e2e-persona-'));
  writeFileSync(join(vault, 'a.md'), '# A\n');
  mkdirSync(join(vault, prompts), { recursive: true });
  for (const [name, text] of Object.entries(personas)) writeFileSync(join(vault, prompts, `${name}.md`), text);
}
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  removeFolder(vault);
});

const personaFile = (name: string) => join(vault, prompts, `${name}.md`);
const readPersona = (name: string) => readFileSync(personaFile(name), 'utf8');

/** The vault's typed record of the active persona, as the settings file holds it. */
async function activeRecord(page: Page): Promise<unknown> {
  const identity = await bridgeCall(page, { kind: 'invoke', cmd: 'settings_resolve_vault_identity', args: { vaultPath: vault } });
  const vaultId = (identity.value as { vaultId: string }).vaultId;
  return readSetting(page, `quorvantis.settings.value.v1:vault%3A${encodeURIComponent(vaultId)}:persona.active`);
}

/** Types as a person does, one key at a time. */
const typeSlowly = (page: Page, text: string) => page.keyboard.type(text, { delay: 100 + Math.random() * 50 });

async function openPersonaSection(page: Page) {
  const centre = await openCentreAt(page, server.url, vault);
  await openEntry(page, 'Radiza Devu');
  return centre;
}

test('create, edit, switch and delete personas through the vertical, on disk and in the typed record', async ({ page }) => {
  makeVault({ 'The Architect': 'Plan first.' });
  const centre = await openPersonaSection(page);
  const picker = centre.getByLabel('System Prompt');
  await expect(picker).toHaveValue('The Architect');
  const content = centre.getByPlaceholder('Define the AI persona…');
  await expect(content).toHaveValue('Plan first.');

  await centre.getByRole('button', { name: 'Add new prompt' }).click();
  const dialog = page.getByRole('dialog', { name: 'ADD SYSTEM PROMPT' });
  await typeSlowly(page, 'Critic');
  await dialog.getByPlaceholder('Enter your system prompt here…').click();
  await typeSlowly(page, 'Be sharp.');
  await dialog.getByRole('button', { name: 'SAVE' }).click();
  await expect(dialog).toHaveCount(0);
  await expect(picker).toHaveValue('Critic');
  expect(readPersona('Critic')).toBe('Be sharp.');
  await expect.poll(() => activeRecord(page)).toEqual({ schemaVersion: 1, value: 'Critic' });

  await content.click();
  await page.keyboard.press('End');
  await typeSlowly(page, ' Cite sources.');
  await centre.getByRole('heading', { name: /PERSONA/ }).click();
  await expect.poll(() => readPersona('Critic')).toBe('Be sharp. Cite sources.');

  await picker.selectOption('The Architect');
  await expect(content).toHaveValue('Plan first.');
  await expect.poll(() => activeRecord(page)).toEqual({ schemaVersion: 1, value: 'The Architect' });

  await centre.getByRole('button', { name: /Delete this prompt/ }).click();
  await expect(picker).toHaveValue('Critic');
  await expect(content).toHaveValue('Be sharp. Cite sources.');
  expect(existsSync(personaFile('The Architect'))).toBe(false);
  await expect.poll(() => activeRecord(page)).toEqual({ schemaVersion: 1, value: 'Critic' });
  // The vertical never writes the legacy global key.
  expect((await readSetting(page, 'activePrompt')) ?? null).toBeNull();
  await expect(centre.getByRole('alert')).toHaveCount(0);
});

test('deleting the only persona is refused: the hint shows and the persona stays', async ({ page }) => {
  makeVault({ Alpha: 'One.', Beta: 'Two.' });
  const centre = await openPersonaSection(page);
  await expect(centre.getByLabel('System Prompt')).toHaveValue('Alpha');
  // Another program removes Beta while the section still lists it.
  unlinkSync(personaFile('Beta'));
  await centre.getByRole('button', { name: /Delete this prompt/ }).click();
  await expect(centre.getByRole('alert')).toHaveText('Persona could not be updated. Your last committed Persona remains active.');
  expect(readPersona('Alpha')).toBe('One.');
  expect(await activeRecord(page)).toEqual({ schemaVersion: 1, value: 'Alpha' });
  await expect(centre.getByPlaceholder('Define the AI persona…')).toHaveValue('One.');
});

test('the file tree renames and deletes a persona through its controller, and refuses to move one', async ({ page }) => {
  makeVault({ Alpha: 'One.', Beta: 'Two.' });
  const centre = await openPersonaSection(page);
  await expect(centre.getByLabel('System Prompt')).toHaveValue('Alpha');
  await expect.poll(() => activeRecord(page)).toEqual({ schemaVersion: 1, value: 'Alpha' });
  await page.keyboard.press('Escape');
  await expect(centre).toHaveCount(0);

  await page.getByTestId('card-files').click();
  const row = (...parts: string[]) => treeRow(page, join(vault, ...parts));
  await row('QUORVANTIS').click();
  await row(prompts).click();
  const rowMenu = async (name: string, item: string) => {
    await row(prompts, name).click({ button: 'right' });
    await page.getByRole('menuitem', { name: item, exact: true }).click();
  };

  // Renaming the active persona moves its file and the vault's pointer together.
  await rowMenu('Alpha.md', 'Rename');
  const input = page.getByRole('textbox', { name: 'Alpha.md' });
  await input.press('Control+a');
  await typeSlowly(page, 'Architect.md');
  await input.press('Enter');
  await expect(row(prompts, 'Architect.md')).toBeVisible();
  expect(existsSync(personaFile('Alpha'))).toBe(false);
  expect(readPersona('Architect')).toBe('One.');
  await expect.poll(() => activeRecord(page)).toEqual({ schemaVersion: 1, value: 'Architect' });

  // A persona file never leaves its folder through the generic writer.
  await rowMenu('Beta.md', 'Move to…');
  await page.getByRole('dialog').getByRole('button', { name: 'QUORVANTIS', exact: true }).click();
  await expect(page.locator('.sidebar-toast')).toHaveText('Move failed');
  expect(readPersona('Beta')).toBe('Two.');
  expect(existsSync(join(vault, 'QUORVANTIS', 'Beta.md'))).toBe(false);

  await rowMenu('Beta.md', 'Delete');
  await page.getByRole('dialog', { name: 'Delete "Beta.md"?' }).getByRole('button', { name: 'Delete' }).click();
  await expect(row(prompts, 'Beta.md')).toHaveCount(0);
  expect(existsSync(personaFile('Beta'))).toBe(false);
  expect(readPersona('Architect')).toBe('One.');
  expect(await activeRecord(page)).toEqual({
    schemaVersion: 1,
    value: 'Architect',
  });
});
