// Private folders end to end, from the sidebar's "Private" card: sealing a folder found through
// the panel's picker writes its marker and trusts its id, purges the vectors the embedding pass
// made of its note and keeps that note out of recall; unsealing a folder whose marker went away
// outside the app says it is not a root and changes nothing, while unsealing a real root
// releases it.
//
// Settings relied on: the fake service's key in the credential store, English, memory "smart"
// (recall runs before each turn); the server address is the fake's.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp, writeSettings } from './bridgeHelpers';
import { fake, loggedBodies } from './fakeRemoteHelpers';
import { fixtureFolder, url } from './vaultHelpers';

const notes: Record<string, string> = {
  'Diary/orchard.md': '# Orchard\n\nThe quillsnap orchard blooms at dusk.\n',
  'Diary/2026/march.md': '# March\n\nRain all week.\n',
  'notes/errands.md': '# Errands\n\nBuy bread and stamps.\n',
  'Work/plan.md': '# Plan\n\nShip the draft on Friday.\n',
};

let vault: ReturnType<typeof fixtureFolder>;
test.beforeEach(async () => {
  vault = fixtureFolder('private');
  for (const [path, text] of Object.entries(notes)) {
    mkdirSync(join(vault.path, path, '..'), { recursive: true });
    writeFileSync(join(vault.path, path), text);
  }
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

async function openVault(page: Page) {
  const item = { service: 'quorvantis', account: 'api-key', secret: 'test-key' };
  expect((await bridgeCall(url(), { kind: 'service', service: 'credentials', op: 'set', args: item })).ok).toBe(true);
  await writeSettings(url(), { vaultPath: vault.path, memoryMode: 'smart', editorSession: { openTabs: [], activeFile: null } });
  await bridgeCall(url(), { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  await page.goto(url());
  await expect(page.getByTestId('vault-title')).toBeVisible();
}

async function openPanel(page: Page) {
  const card = page.getByTestId('card-private');
  await expect(card.locator('.card__stats')).toHaveText('Sealed · On-device');
  await card.click();
  const panel = page.getByRole('dialog', { name: 'Private folders' });
  await expect(panel).toBeVisible();
  return panel;
}

const registry = () => JSON.parse(readFileSync(join(vault.path, '.quorvantis', 'sanctum_registry.json'), 'utf8')) as { sanctum_ids: string[] };
const vectorOf = async (page: Page, relative: string) =>
  (await bridgeCall(page, { kind: 'invoke', cmd: 'embedding_get_vector', args: { filePath: join(vault.path, relative) } })).value;

test('sealing a folder from the picker writes its marker and registry id, purges its vectors and keeps it out of recall', async ({ page }) => {
  await openVault(page);
  // The background pass embeds every note first, the one about to be sealed among them.
  await expect.poll(async () => (await loggedBodies('POST', '/api/embedding/embed_text')).filter((body) => body.purpose === 'document').length).toBe(4);
  for (const path of Object.keys(notes)) await expect.poll(() => vectorOf(page, path)).not.toBeNull();

  const panel = await openPanel(page);
  await expect(panel.getByText('No folder is sealed yet.')).toBeVisible();
  await panel.getByRole('button', { name: 'Seal a folder…' }).click();
  const folders = panel.locator('.sanctum-panel__folder-name');
  await expect(folders).toHaveText(['Diary', '2026', 'notes', 'Work']);
  await panel.getByRole('searchbox', { name: 'Filter folders by name' }).click();
  await page.keyboard.type('DIA', { delay: 100 });
  await expect(folders).toHaveText(['Diary']);
  await folders.getByText('Diary', { exact: true }).click();

  const question = panel.getByRole('alertdialog', { name: 'Seal this folder?' });
  await expect(question).toContainText('Seal “Diary”? Everything inside stays on this device');
  await question.getByRole('button', { name: 'Seal' }).click();
  await expect(panel.getByRole('status')).toHaveText('Sealed “Diary”. Vectors removed from the index: 2.');
  await expect(panel.locator('.sanctum-panel__root')).toHaveText(['DiaryUnseal']);

  const marker = JSON.parse(readFileSync(join(vault.path, 'Diary', '.sanctum'), 'utf8')) as { version: number; id: string };
  expect(marker).toEqual({ version: 1, id: expect.stringMatching(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/) });
  expect(registry()).toEqual({ version: 1, sanctum_roots: [], sanctum_ids: [marker.id] });
  expect(await vectorOf(page, 'Diary/orchard.md')).toBeNull();
  expect(await vectorOf(page, 'Diary/2026/march.md')).toBeNull();
  expect(await vectorOf(page, 'notes/errands.md')).not.toBeNull();

  await page.keyboard.press('Escape');
  await expect(panel).toHaveCount(0);

  // A question naming a word only the sealed note holds recalls nothing of it.
  const recalled: string[][] = [];
  page.on('response', async (response) => {
    if (!response.url().endsWith('/__bridge/call')) return;
    const call = JSON.parse(response.request().postData() ?? '{}') as { kind?: string; cmd?: string };
    if (call.kind !== 'invoke' || call.cmd !== 'cfp_recall') return;
    const reply = (await response.json()) as { ok: boolean; value?: { groups: { hits: { file_path: string }[] }[] } };
    if (reply.ok) recalled.push(reply.value!.groups.flatMap((group) => group.hits.map((hit) => hit.file_path)));
  });
  await fake('script', {
    tasks: [
      {
        name: 'chat.turn',
        frames: [{ frame: { type: 'text', content: 'Noted.' } }],
        final: { status: 'done', result: { outcome: 'completed', response_text: 'Noted.', tool_requests: [] } },
      },
    ],
  });
  await page.getByPlaceholder('Ask the Quorvant…').click();
  await page.keyboard.type('When does the quillsnap orchard bloom?', { delay: 100 });
  await page.keyboard.press('Enter');
  await expect(page.locator('.chat-message--assistant').last()).toContainText('Noted.');
  await expect.poll(() => recalled.length).toBe(1);
  expect(recalled[0]!.filter((path) => path.startsWith(join(vault.path, 'Diary')))).toEqual([]);
  const submitted = (await loggedBodies('POST', '/api/task/submit-async')).map((body) => JSON.stringify(body));
  expect(submitted).toHaveLength(1);
  expect(submitted[0]).not.toContain('blooms at dusk');
});

test('unsealing a folder whose marker went away outside the app says it is not a root and changes nothing; a real root is released', async ({ page }) => {
  mkdirSync(join(vault.path, '.quorvantis'), { recursive: true });
  writeFileSync(join(vault.path, 'Diary', '.sanctum'), JSON.stringify({ version: 1, id: 'diary-seal' }));
  writeFileSync(join(vault.path, 'Work', '.sanctum'), JSON.stringify({ version: 1, id: 'work-seal' }));
  const sealed = JSON.stringify({ version: 1, sanctum_roots: [], sanctum_ids: ['diary-seal', 'work-seal'] });
  writeFileSync(join(vault.path, '.quorvantis', 'sanctum_registry.json'), sealed);
  await openVault(page);

  const panel = await openPanel(page);
  await expect(panel.locator('.sanctum-panel__path')).toHaveText(['Diary', 'Work']);
  // The user deletes Work's marker in another program while the panel still lists it.
  rmSync(join(vault.path, 'Work', '.sanctum'));
  await panel.getByRole('button', { name: 'Unseal Work' }).click();
  const question = panel.getByRole('alertdialog', { name: 'Unseal this folder?' });
  await expect(question).toContainText('Unseal “Work”? Its notes become ordinary vault notes again');
  await question.getByRole('button', { name: 'Unseal' }).click();
  await expect(panel.getByRole('alert')).toHaveText(`🛑 不是已指定的圣所根: ${join(vault.path, 'Work')}`);
  await expect(panel.locator('.sanctum-panel__path')).toHaveText(['Diary']);
  expect(readFileSync(join(vault.path, '.quorvantis', 'sanctum_registry.json'), 'utf8')).toBe(sealed);
  expect(existsSync(join(vault.path, 'Diary', '.sanctum'))).toBe(true);

  await panel.getByRole('button', { name: 'Unseal Diary' }).click();
  await panel.getByRole('alertdialog', { name: 'Unseal this folder?' }).getByRole('button', { name: 'Unseal' }).click();
  await expect(panel.getByRole('status')).toHaveText('Unsealed “Diary”.');
  await expect(panel.getByText('No folder is sealed yet.')).toBeVisible();
  expect(existsSync(join(vault.path, 'Diary', '.sanctum'))).toBe(false);
  expect(registry().sanctum_ids).toEqual(['work-seal']);

  // Closed by its button; the backdrop closes it as well.
  await panel.getByRole('button', { name: 'Close' }).click();
  await expect(panel).toHaveCount(0);
  await openPanel(page);
  await page.getByTestId('sanctum-backdrop').click({ position: { x: 5, y: 5 } });
  await expect(page.getByRole('dialog', { name: 'Private folders' })).toHaveCount(0);
});

test('a registry that cannot be read leaves the panel saying so, with nothing offered for sealing', async ({ page }) => {
  mkdirSync(join(vault.path, '.quorvantis'), { recursive: true });
  const damaged = '{"version": 1, "sanctum_ids": ';
  writeFileSync(join(vault.path, '.quorvantis', 'sanctum_registry.json'), damaged);
  await openVault(page);
  const panel = await openPanel(page);
  await expect(panel.getByRole('alert')).toContainText('Registry unavailable — your files are safe; retry later.');
  await expect(panel.getByRole('button', { name: 'Seal a folder…' })).toBeDisabled();
  await panel.getByRole('button', { name: 'Retry' }).click();
  await expect(panel.getByRole('alert')).toContainText('Registry unavailable — your files are safe; retry later.');
  expect(readFileSync(join(vault.path, '.quorvantis', 'sanctum_registry.json'), 'utf8')).toBe(damaged);
});
