// Zezuz Odedo from the core panel: up to three notes as context (a fourth is refused), a forge
// whose deck shows in the frame with its "open" link and lands in the history and the panel's
// files; a forge that fails while polling, and one answering a `javascript:` link, end in their
// alerts with no frame.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { leaveApp } from './bridgeHelpers';
import { fake, loggedRequests } from './fakeRemoteHelpers';
import { fixtureFolder, openVaultWithKey } from './vaultHelpers';

let vault = { path: '', remove: () => {} };
const notes = ['Alpha', 'Beta', 'Gamma', 'Delta'];

test.beforeEach(async () => {
  vault = fixtureFolder('gamma');
  mkdirSync(join(vault.path, 'notes'));
  for (const name of notes) writeFileSync(join(vault.path, 'notes', `${name}.md`), `# ${name} heading\n\nText of ${name}.\n`);
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

/** Every alert the page raises, accepted as a person would. */
function alerts(page: Page): string[] {
  const seen: string[] = [];
  page.on('dialog', (dialog) => {
    seen.push(dialog.message());
    void dialog.accept();
  });
  return seen;
}

async function openGamma(page: Page) {
  await openVaultWithKey(page, vault.path);
  await page.getByRole('button', { name: 'QUORVANTIS CORE' }).click();
  await page
    .getByRole('region', { name: 'QUORVANTIS CORE' })
    .getByRole('button', { name: /Zezuz Odedo/ })
    .click();
  const panel = page.getByTestId('gamma-panel');
  await expect(panel.getByRole('heading', { name: 'ZEZUZ ODEDO' })).toBeVisible();
  return panel;
}

async function describeVision(page: Page, text: string): Promise<void> {
  const box = page.getByTestId('gamma-panel').getByPlaceholder('Describe the vision...');
  await box.click();
  await box.pressSequentially(text, { delay: 20 });
}

const forges = async () => (await loggedRequests()).filter((entry) => entry.method === 'POST' && entry.path === '/gamma/forge');

test('three notes go with the vision, a fourth is refused, and the forged deck shows in the frame', async ({ page }) => {
  const seen = alerts(page);
  const panel = await openGamma(page);
  await panel.getByRole('button', { name: '@ Add file' }).click();
  const picker = page.getByRole('dialog', { name: 'Search files...' });
  for (const name of notes.slice(0, 3)) await picker.getByRole('button', { name: new RegExp(`@ ${name}`) }).click();
  await expect(panel.locator('.gamma-tag')).toHaveCount(3);
  await picker.getByRole('button', { name: /@ Delta/ }).click();
  await expect.poll(() => seen).toEqual(['Maximum 3 files allowed.']);
  await expect(panel.locator('.gamma-tag')).toHaveCount(3);
  await page.keyboard.press('Escape');

  await fake('gamma', { forge: 'success' });
  await describeVision(page, 'Harbour vision');
  await panel.getByRole('button', { name: '[ INITIALIZE FORGE ]' }).click();
  const frame = panel.frameLocator('iframe[title="Gamma presentation"]');
  await expect(frame.getByTestId('gamma-deck')).toContainText('Gamma deck gen-');
  await expect(panel.getByRole('button', { name: '[ OPEN IN GAMMA → ]' })).toBeVisible();
  await expect(panel.getByRole('button', { name: '[ INITIALIZE FORGE ]' })).toBeEnabled();

  const [forge] = await forges();
  expect(forge!.body).toMatchObject({ instruction: 'Harbour vision', slides: 10, mode: 'deep', output_language: 'cn' });
  for (const name of notes.slice(0, 3)) expect(forge!.body.content).toContain(`Text of ${name}.`);
  expect(forge!.body.content).not.toContain('Text of Delta.');
  const folder = join(vault.path, 'QUORVANTIS_Gamma');
  await expect.poll(() => readFileSync(join(folder, 'gamma-history.json'), 'utf8')).toContain('"title": "Harbour vision"');
  const state = JSON.parse(readFileSync(join(folder, 'gamma-state.json'), 'utf8')) as { selectedFiles: string[]; currentEmbedUrl: string };
  expect(state.selectedFiles).toEqual(notes.slice(0, 3).map((name) => `notes/${name}.md`));
  expect(state.currentEmbedUrl).toMatch(/\/__fake\/gamma\/embed\/gen-/);
  expect(seen).toEqual(['Maximum 3 files allowed.']);
});

test.describe('a forge that does not end in a deck', () => {
  for (const [name, knob, expected] of [
    ['fails on the server while polling', 'failed-poll', ['Generation taking longer than expected. Polling...', 'Forge failed: Generation failed on server']],
    ['answers a javascript: link', { gamma_url: 'javascript:alert(1)', embed_url: 'javascript:alert(1)' }, ['Forge failed: invalid link']],
  ] as const) {
    test(`${name} alerts and shows no frame`, async ({ page }) => {
      test.setTimeout(180_000);
      const seen = alerts(page);
      const panel = await openGamma(page);
      await fake('gamma', { forge: knob });
      await describeVision(page, 'Harbour vision');
      await panel.getByRole('button', { name: '[ INITIALIZE FORGE ]' }).click();
      await expect.poll(() => seen, { timeout: 60_000 }).toEqual([...expected]);
      await expect(panel.getByRole('button', { name: '[ INITIALIZE FORGE ]' })).toBeEnabled();
      await expect(panel.locator('iframe')).toHaveCount(0);
      await expect(panel.getByRole('button', { name: '[ OPEN IN GAMMA → ]' })).toHaveCount(0);
      expect(await forges()).toHaveLength(1);
    });
  }
});
