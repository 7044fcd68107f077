// Varaz creation and intake as a user meets them, from the sidebar's media card: a prompt typed
// key by key becomes a generated image committed into the vault (the fake's very bytes on disk
// and an asset record of origin "generated"); a picked file is copied into the vault byte for
// byte and opens in the viewer; a GIF is refused as a reference; recall without a key says why.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fakePng } from '../support/fake-remote/imageGenerate.mjs';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp, recordEvents, writeSettings } from './bridgeHelpers';
import { fake } from './fakeRemoteHelpers';
import { answerDialog, dialogCount, fixtureFolder, url } from './vaultHelpers';

let vault = { path: '', remove: () => {} };
let outside = { path: '', remove: () => {} };

function ffmpeg(...args: string[]): void {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', ...args]);
}

const filesIn = (...parts: string[]) => {
  try {
    return readdirSync(join(vault.path, ...parts));
  } catch {
    return [];
  }
};

test.beforeEach(async () => {
  vault = fixtureFolder('media-create');
  outside = fixtureFolder('media-create-outside');
  ffmpeg('-f', 'lavfi', '-i', 'color=c=teal:s=320x240', '-frames:v', '1', join(vault.path, 'harbour.png'));
  ffmpeg('-f', 'lavfi', '-i', 'color=c=navy:s=300x200', '-frames:v', '1', join(outside.path, 'arrival.png'));
  ffmpeg('-f', 'lavfi', '-i', 'color=c=red:s=32x32', '-frames:v', '1', join(outside.path, 'spin.gif'));
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
  outside.remove();
});

/** Opens the vault in English, with the fake service's key stored when asked, at the sidebar's cards. */
async function openVault(page: Page, withKey: boolean) {
  await leaveApp(page);
  const key = { service: 'quorvantis', account: 'api-key', secret: 'test-key' };
  const args = withKey ? key : { service: key.service, account: key.account };
  expect((await bridgeCall(url(), { kind: 'service', service: 'credentials', op: withKey ? 'set' : 'delete', args })).ok).toBe(true);
  await writeSettings(url(), { vaultPath: vault.path, editorSession: { openTabs: [], activeFile: null } });
  await bridgeCall(url(), { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  await page.goto(url());
  await expect(page.getByTestId('vault-title')).toBeVisible();
}

async function openWorkstation(page: Page) {
  await page.getByTestId('card-facet').click();
  const workstation = page.getByRole('dialog', { name: 'Varaz workstation' });
  await expect(workstation).toBeVisible();
  await expect(workstation.getByTestId('facet-asset-count')).toHaveText('1 assets');
  return workstation;
}

test('a prompt becomes a generated image committed into the vault', async ({ page }) => {
  await openVault(page, true);
  const workstation = await openWorkstation(page);
  await workstation.getByRole('button', { name: 'Create', exact: true }).click();
  const create = workstation.getByTestId('facet-create');
  await expect(create.getByTestId('facet-create-phase')).toHaveText('Input ready');
  await expect(create.getByTestId('facet-capability')).toHaveText('Contract 0.1 · Capability 1.0.0');
  const prompt = 'a lighthouse at dawn';
  await create.getByLabel('Prompt').pressSequentially(prompt);
  await create.getByRole('button', { name: 'Begin Run' }).click();

  const run = workstation.getByTestId('facet-run');
  await expect(run.getByRole('heading', { name: 'Result secured' })).toBeVisible();
  await expect(run.getByTestId('facet-run-eyebrow')).toHaveText('Committed');
  const generated = filesIn('QUORVANTIS', 'Varaz', 'Generated');
  expect(generated).toHaveLength(1);
  expect(generated[0]).toMatch(/^fac_run_[0-9a-f-]+\.png$/);
  expect(readFileSync(join(vault.path, 'QUORVANTIS', 'Varaz', 'Generated', generated[0]!)).equals(fakePng(prompt))).toBe(true);
  const records = filesIn('.quorvantis', 'facet', 'assets').map((name) => readFileSync(join(vault.path, '.quorvantis', 'facet', 'assets', name), 'utf8'));
  const mine = records.filter((text) => text.includes(`vault_relative_path: QUORVANTIS/Varaz/Generated/${generated[0]}`));
  expect(mine).toHaveLength(1);
  expect(mine[0]).toContain('origin: generated');

  await run.getByRole('button', { name: 'Return to source' }).click();
  await expect(workstation.getByTestId('facet-asset-count')).toHaveText('2 assets');
});

/** From the library to a begun run, the prompt typed key by key. */
async function beginRun(page: Page, prompt: string) {
  const workstation = await openWorkstation(page);
  await workstation.getByRole('button', { name: 'Create', exact: true }).click();
  const create = workstation.getByTestId('facet-create');
  await expect(create.getByTestId('facet-create-phase')).toHaveText('Input ready');
  await create.getByLabel('Prompt').pressSequentially(prompt);
  await create.getByRole('button', { name: 'Begin Run' }).click();
  return workstation.getByTestId('facet-run');
}

for (const [name, knobs, quarantined] of [
  ['a held run', { hold: true }, false],
  ['a run whose result arrives after the confirmed cancel', { late_done: true }, true],
] as const) {
  test(`cancelling ${name} commits nothing`, async ({ page }) => {
    await fake('script', { tasks: [{ image: knobs }] });
    await openVault(page, true);
    const run = await beginRun(page, 'held harbour');
    await run.getByRole('button', { name: 'Request cancellation' }).click();
    await expect(run.getByRole('heading', { name: 'Run cancelled' })).toBeVisible();
    await expect(run.getByText('No result was committed to the Vault.')).toBeVisible();
    if (quarantined) await expect(run.getByTestId('facet-quarantine')).toContainText('Late result quarantined');
    else await expect(run.getByTestId('facet-quarantine')).toHaveCount(0);
    expect(filesIn('QUORVANTIS', 'Varaz', 'Generated')).toEqual([]);
  });
}

test('a page reloaded mid-run ends at the committed result when the workstation opens again', async ({ page }) => {
  await fake('script', { tasks: [{ image: { done_delay_ms: 4000 } }] });
  await openVault(page, true);
  const prompt = 'reloaded harbour';
  const run = await beginRun(page, prompt);
  await expect(run.getByTestId('facet-run-eyebrow')).toHaveText('Running');
  await page.reload();
  await expect(page.getByTestId('vault-title')).toBeVisible();
  await page.getByTestId('card-facet').click();
  const workstation = page.getByRole('dialog', { name: 'Varaz workstation' });
  await expect(workstation.getByTestId('facet-run').getByRole('heading', { name: 'Result secured' })).toBeVisible();
  const generated = filesIn('QUORVANTIS', 'Varaz', 'Generated');
  expect(generated).toHaveLength(1);
  expect(readFileSync(join(vault.path, 'QUORVANTIS', 'Varaz', 'Generated', generated[0]!)).equals(fakePng(prompt))).toBe(true);
});

test('a run stopped by a file where the generated folder belongs resumes once it is gone', async ({ page }) => {
  mkdirSync(join(vault.path, 'QUORVANTIS', 'Varaz'), { recursive: true });
  writeFileSync(join(vault.path, 'QUORVANTIS', 'Varaz', 'Generated'), 'in the way\n');
  await openVault(page, true);
  const prompt = 'blocked harbour';
  const run = await beginRun(page, prompt);
  await expect(run.getByRole('heading', { name: 'The transaction needs attention' })).toBeVisible();
  await expect(run.getByTestId('facet-run-eyebrow')).toHaveText('Recovery required');
  rmSync(join(vault.path, 'QUORVANTIS', 'Varaz', 'Generated'));
  await run.getByRole('button', { name: 'Resume recovery' }).click();
  await expect(run.getByRole('heading', { name: 'Result secured' })).toBeVisible();
  const generated = filesIn('QUORVANTIS', 'Varaz', 'Generated');
  expect(generated).toHaveLength(1);
  expect(readFileSync(join(vault.path, 'QUORVANTIS', 'Varaz', 'Generated', generated[0]!)).equals(fakePng(prompt))).toBe(true);
});

test('an imported file is copied into the vault byte for byte, and a GIF is no reference', async ({ page }) => {
  await openVault(page, true);
  await recordEvents(page);
  const workstation = await openWorkstation(page);
  let seen = await dialogCount(page);
  await workstation.getByRole('button', { name: 'Import' }).click();
  await answerDialog(page, join(outside.path, 'arrival.png'), seen);
  const viewer = workstation.getByTestId('facet-viewer');
  await expect(viewer.getByRole('heading', { name: /^arrival\.facet-[0-9a-f]{24}\.png$/ })).toBeVisible();
  const imported = filesIn('QUORVANTIS', 'Varaz', 'Imported');
  expect(imported).toHaveLength(1);
  expect(readFileSync(join(vault.path, 'QUORVANTIS', 'Varaz', 'Imported', imported[0]!)).equals(readFileSync(join(outside.path, 'arrival.png')))).toBe(true);

  await viewer.getByRole('button', { name: /Back/ }).click();
  await expect(workstation.getByTestId('facet-asset-count')).toHaveText('2 assets');
  await workstation.getByRole('button', { name: 'Create', exact: true }).click();
  const create = workstation.getByTestId('facet-create');
  await expect(create.getByTestId('facet-create-phase')).toHaveText('Input ready');
  await create.getByLabel('Prompt').pressSequentially('kept');
  seen = await dialogCount(page);
  await create.getByRole('button', { name: 'Add reference' }).click();
  await answerDialog(page, join(outside.path, 'spin.gif'), seen);
  await expect(create.getByTestId('facet-create-phase')).toHaveText('Reference rejected');
  await expect(create.getByRole('alert').locator('code')).toHaveText('FACET_IMPORT_INVALID_REFERENCE');
  await expect(create.getByLabel('Prompt')).toHaveValue('kept');
  expect(filesIn('QUORVANTIS', 'Varaz', 'Imported')).toHaveLength(1);
});

test('recall without an API key says it needs one', async ({ page }) => {
  await openVault(page, false);
  const workstation = await openWorkstation(page);
  await expect(workstation.getByTestId('facet-recall-state')).toContainText('Semantic recall requires an API key.');
  await expect(workstation.getByRole('button', { name: 'Recall' })).toBeDisabled();
});

test('a new API key re-mounts the workstation under the next runtime epoch', async ({ page }) => {
  await openVault(page, true);
  const epochs: string[] = [];
  page.on('request', (request) => {
    const body = request.postData() ?? '';
    if (request.url().includes('/__bridge/call') && body.includes('facet_media_thumbnail"')) epochs.push(/facet_runtime_epoch_\d+/.exec(body)?.[0] ?? 'none');
  });
  let workstation = await openWorkstation(page);
  await expect(workstation.locator('[data-facet-tile-state="ready"] img')).toHaveCount(1);
  const first = epochs.at(-1);
  expect(first).toMatch(/^facet_runtime_epoch_\d+$/);
  await workstation.getByRole('button', { name: 'Close' }).click();

  // The key check is answered here, as the settings flows do: this flow is about what follows a new key.
  await page.route('**/check_key', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ status: 'valid' }) }));
  await page.locator('aside.sidebar').getByRole('button', { name: 'Settings' }).click();
  const centre = page.getByRole('dialog', { name: 'Settings' });
  await centre.locator('.settings__entries').getByRole('button', { name: 'Account', exact: true }).click();
  const field = centre.getByPlaceholder('Enter your Quorvantis API key…');
  await field.fill('');
  await field.pressSequentially('test-key-2');
  await expect(centre.getByTestId('connection-status')).toHaveText('ONLINE');
  await page.keyboard.press('Escape');
  await expect(centre).toHaveCount(0);

  epochs.length = 0;
  await page.getByTestId('card-facet').click();
  workstation = page.getByRole('dialog', { name: 'Varaz workstation' });
  await expect(workstation.getByTestId('facet-asset-count')).toHaveText('1 assets');
  await expect(workstation.locator('[data-facet-tile-state="ready"] img')).toHaveCount(1);
  // Each key the settings stored on the way made a runtime of its own; the workstation runs under the last.
  expect(Number(epochs.at(-1)?.split('_').pop())).toBeGreaterThan(Number(first!.split('_').pop()));
  expect(new Set(epochs).size).toBe(1);
});

test('an image in a private folder gets no record, no tile and no thumbnail call', async ({ page }) => {
  mkdirSync(join(vault.path, 'Diary'));
  ffmpeg('-f', 'lavfi', '-i', 'color=c=purple:s=64x64', '-frames:v', '1', join(vault.path, 'Diary', 'secret.png'));
  writeFileSync(join(vault.path, 'Diary', '.sanctum'), JSON.stringify({ version: 1, id: 'diary-seal' }));
  mkdirSync(join(vault.path, '.quorvantis'), { recursive: true });
  writeFileSync(join(vault.path, '.quorvantis', 'sanctum_registry.json'), JSON.stringify({ version: 1, sanctum_roots: [], sanctum_ids: ['diary-seal'] }));
  await openVault(page, true);
  const thumbnailCalls: string[] = [];
  page.on('request', (request) => {
    const body = request.postData() ?? '';
    if (request.url().includes('/__bridge/call') && body.includes('facet_media_thumbnail"')) thumbnailCalls.push(body);
  });
  const workstation = await openWorkstation(page);
  await expect(workstation.locator('[data-facet-tile-state="ready"] img')).toHaveCount(1);
  await expect(workstation.getByRole('button', { name: 'secret.png' })).toHaveCount(0);
  expect(thumbnailCalls.filter((body) => body.includes('Diary'))).toEqual([]);
  const records = filesIn('.quorvantis', 'facet', 'assets').map((name) => readFileSync(join(vault.path, '.quorvantis', 'facet', 'assets', name), 'utf8'));
  expect(records).toHaveLength(1);
  expect(records.some((text) => text.includes('Diary'))).toBe(false);
});

test('a thumbnail that could not be loaded shows again after "Retry thumbnail"', async ({ page }) => {
  await openVault(page, true);
  let refusing = true;
  await page.route('**/__scheme/facet-thumbnail/**', (route) => (refusing ? route.abort() : route.continue()));
  const workstation = await openWorkstation(page);
  const tile = workstation.getByRole('button', { name: 'harbour.png' });
  const retry = tile.getByRole('button', { name: 'Retry thumbnail' });
  await expect(retry).toBeVisible();
  await expect(tile.locator('code')).toHaveText('FACET_MEDIA_PROTOCOL_LOAD_FAILED');
  refusing = false;
  await retry.click();
  await expect(tile.locator('[data-facet-tile-state="ready"] img')).toBeVisible();
  await expect(retry).toHaveCount(0);
});

test('a thumbnail whose file was touched before the core made it shows again after "Retry thumbnail"', async ({ page }) => {
  await openVault(page, true);
  const harbour = join(vault.path, 'harbour.png');
  const before = readFileSync(harbour);
  let touched = false;
  // The first thumbnail request leaves the page with the observation made before; the file's
  // times change before the core sees the request, as when another program saves it meanwhile.
  await page.route('**/__bridge/call', async (route) => {
    if (!touched && (route.request().postData() ?? '').includes('"facet_media_thumbnail"')) {
      touched = true;
      utimesSync(harbour, new Date('2021-03-04T05:06:07Z'), new Date('2021-03-04T05:06:07Z'));
    }
    await route.fallback();
  });
  const workstation = await openWorkstation(page);
  const tile = workstation.getByRole('button', { name: 'harbour.png' });
  const retry = tile.getByRole('button', { name: 'Retry thumbnail' });
  await expect(tile.locator('code')).toHaveText('FACET_MEDIA_SOURCE_CHANGED');
  await expect(tile.getByRole('status')).toContainText('Thumbnail request failed.');
  await retry.click();
  await expect(tile.locator('[data-facet-tile-state="ready"] img')).toBeVisible();
  await expect(retry).toHaveCount(0);
  expect(touched).toBe(true);
  // Only the file's times moved: its bytes are the ones written at the start.
  expect(readFileSync(harbour).equals(before)).toBe(true);
});
