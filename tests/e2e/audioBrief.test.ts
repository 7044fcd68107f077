// Audio briefs against the fake service, from the core panel's "Vedev Udozi" entry: two notes, a
// language and a style become an MP3 and its script in QUORVANTIS_Audio, played at once and
// listed first in the history, with the run's flow record; the refusals say why; a failure
// writes nothing; a broken stream and a reload mid-brief still end in a saved brief.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp, recordedEvents, recordEvents, writeSettings } from './bridgeHelpers';
import { fake, loggedBodies } from './fakeRemoteHelpers';
import { fixtureFolder, openVaultWithKey, url } from './vaultHelpers';

let vault = { path: '', remove: () => {} };
const briefAudio = () => readFileSync(process.env.QUORVANTIS_E2E_BRIEF_AUDIO!);
const audioFolder = () => join(vault.path, 'QUORVANTIS_Audio');
const saved = (ext: string) => {
  try {
    return readdirSync(audioFolder()).filter((name) => name.startsWith('Q3_Review__costs_') && name.endsWith(ext));
  } catch {
    return [];
  }
};

test.beforeEach(async () => {
  vault = fixtureFolder('audio-brief');
  for (const name of ['Costs', 'Plan', 'Risks', 'Team', 'Goals', 'Extra'])
    writeFileSync(join(vault.path, `${name}.md`), `# ${name}\n\nThe ${name.toLowerCase()} of the quarter.\n`);
  mkdirSync(join(vault.path, 'Diary'));
  writeFileSync(join(vault.path, 'Diary', 'Secret.md'), '# Secret\n\nNever leaves.\n');
  writeFileSync(join(vault.path, 'Diary', '.sanctum'), JSON.stringify({ version: 1, id: 'diary-seal' }));
  mkdirSync(join(vault.path, '.quorvantis'), { recursive: true });
  writeFileSync(join(vault.path, '.quorvantis', 'sanctum_registry.json'), JSON.stringify({ version: 1, sanctum_roots: [], sanctum_ids: ['diary-seal'] }));
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

function recordAlerts(page: Page): string[] {
  const alerts: string[] = [];
  page.on('dialog', (dialog) => {
    alerts.push(dialog.message());
    void dialog.dismiss();
  });
  return alerts;
}

async function openBriefPanel(page: Page) {
  await openVaultWithKey(page, vault.path);
  await page.getByRole('button', { name: 'QUORVANTIS CORE' }).click();
  await page
    .getByRole('region', { name: 'QUORVANTIS CORE' })
    .getByRole('button', { name: /Vedev Udozi/ })
    .click();
  const panel = page.getByTestId('brief-panel');
  await expect(panel.getByRole('heading', { name: 'VEDEV UDOZI' })).toBeVisible();
  return panel;
}

async function chooseNote(page: Page, name: string) {
  const panel = page.getByTestId('brief-panel');
  await panel.getByTestId('brief-add-file').click();
  await panel.getByPlaceholder('Search files…').pressSequentially(name, { delay: 30 });
  await panel
    .getByTestId('brief-picker')
    .getByRole('button', { name: new RegExp(`^${name}\\.md`) })
    .click();
}

test('two notes, Deep Trace in Japanese: the MP3 and its script are saved, played, listed first and recorded in the flow', async ({ page }) => {
  const panel = await openBriefPanel(page);
  await chooseNote(page, 'Costs');
  await chooseNote(page, 'Plan');
  await expect(panel.getByTestId('brief-chip')).toHaveText(['@Costs×', '@Plan×']);
  await panel.getByTestId('brief-language').selectOption({ label: 'Japanese' });
  await panel.getByRole('button', { name: 'Deep Trace' }).click();
  await panel.getByRole('button', { name: '[ TRANSMIT ]' }).click();
  await expect(panel.getByRole('button', { name: '[ GENERATING... ]' })).toBeVisible();
  await expect(panel.getByRole('button', { name: '[ TRANSMIT ]' })).toBeVisible({ timeout: 20_000 });

  const [mp3] = saved('.mp3');
  expect(mp3).toMatch(/^Q3_Review__costs_\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}-\d{3}Z\.mp3$/);
  expect(readFileSync(join(audioFolder(), mp3!)).equals(briefAudio())).toBe(true);
  const script = readFileSync(join(audioFolder(), mp3!.replace(/\.mp3$/, '.md')), 'utf8');
  const head = script.split('\n---\n')[0]!.split('\n');
  expect(head).toEqual(expect.arrayContaining(['mode: deep', 'lang: ja', 'title: Q3 Review: costs', `audio: QUORVANTIS_Audio/${mp3}`]));
  expect(script).toContain('**Host:** Welcome to the third-quarter review.');

  const [submit] = await loggedBodies('POST', '/api/task/submit-async');
  expect(submit).not.toHaveProperty('nonce');
  expect((submit!.params as Record<string, unknown>).output_language).toBe('ja');
  expect(String((submit!.params as Record<string, unknown>).content)).toContain('The costs of the quarter.');
  expect(String((submit!.params as Record<string, unknown>).content)).toContain('The plan of the quarter.');

  await expect(panel.getByTestId('brief-player')).toContainText('Q3 Review: costs');
  await expect.poll(async () => (await panel.getByTestId('brief-player-time').textContent())?.split(' / ')[0], { timeout: 15_000 }).not.toBe('0:00');
  await panel.getByRole('button', { name: '[ HISTORY ]' }).click();
  await expect(panel.getByTestId('brief-history').locator('.brief-history__title').first()).toHaveText('Q3 Review: costs');

  const tasks = (await fake('tasks')) as { task_id: string }[];
  const recordPath = join(vault.path, '.quorvantis', 'conduit', 'flow', `task%3A${tasks[0]!.task_id}.json`);
  await expect.poll(() => readFileSync(recordPath, 'utf8')).toContain('Audio and transcript completed');
  const record = JSON.parse(readFileSync(recordPath, 'utf8')) as { artifacts: { kind: string; path: string }[] };
  expect(record.artifacts).toEqual([
    expect.objectContaining({ kind: 'audio', path: `QUORVANTIS_Audio/${mp3}` }),
    expect.objectContaining({ kind: 'document', path: `QUORVANTIS_Audio/${mp3!.replace(/\.mp3$/, '.md')}` }),
  ]);
});

test('the refusals: nothing chosen, no sixth note offered, a private note left out and named', async ({ page }) => {
  const alerts = recordAlerts(page);
  const panel = await openBriefPanel(page);
  await panel.getByRole('button', { name: '[ TRANSMIT ]' }).click();
  await expect.poll(() => alerts).toEqual(['Please enter a directive or select files.']);
  for (const name of ['Costs', 'Plan', 'Risks', 'Team', 'Goals']) await chooseNote(page, name);
  await expect(panel.getByTestId('brief-add-file')).toHaveCount(0);
  await expect(panel.getByTestId('brief-chip')).toHaveCount(5);
  await panel.getByTestId('brief-chip').last().getByRole('button', { name: 'Remove' }).click();
  await chooseNote(page, 'Secret');
  await expect(panel.getByTestId('brief-chip')).toHaveCount(5);
  await panel.getByRole('button', { name: '[ TRANSMIT ]' }).click();
  await expect.poll(() => alerts).toContain('Private files were not included: Secret.md');
  await expect(panel.getByRole('button', { name: '[ TRANSMIT ]' })).toBeVisible({ timeout: 20_000 });
  const [submit] = await loggedBodies('POST', '/api/task/submit-async');
  expect(JSON.stringify(submit)).not.toContain('Never leaves');
});

test('a failure says so and writes no audio; a stream cut after two frames still saves', async ({ page }) => {
  const alerts = recordAlerts(page);
  const panel = await openBriefPanel(page);
  await fake('audio', { fail: 'voice unavailable' });
  await panel.getByPlaceholder('Direct the conversation…').pressSequentially('Talk about costs', { delay: 20 });
  await panel.getByRole('button', { name: '[ TRANSMIT ]' }).click();
  await expect.poll(() => alerts, { timeout: 20_000 }).toEqual(['Generation failed: voice unavailable']);
  await expect(panel.getByRole('button', { name: '[ TRANSMIT ]' })).toBeVisible();
  expect(saved('.mp3')).toEqual([]);

  await fake('audio', { drop_stream_after: 2 });
  await panel.getByPlaceholder('Direct the conversation…').pressSequentially('Again', { delay: 20 });
  await panel.getByRole('button', { name: '[ TRANSMIT ]' }).click();
  await expect.poll(() => saved('.mp3'), { timeout: 30_000 }).toHaveLength(1);
  expect(readFileSync(join(audioFolder(), saved('.mp3')[0]!)).equals(briefAudio())).toBe(true);
});

test('a reload mid-brief resumes and saves; a cancel returns to idle without an alert', async ({ page }) => {
  const alerts = recordAlerts(page);
  let panel = await openBriefPanel(page);
  await fake('audio', { hold: true });
  await panel.getByPlaceholder('Direct the conversation…').pressSequentially('Hold on', { delay: 20 });
  await panel.getByRole('button', { name: '[ TRANSMIT ]' }).click();
  await expect(panel.getByRole('button', { name: '[ GENERATING... ]' })).toBeVisible();
  // The page keeps the task once the service has answered the submission.
  await expect.poll(() => page.evaluate(() => localStorage.getItem('quorvantis.audio.brief.pending_task_id'))).not.toBeNull();
  await page.reload();
  await page.getByRole('button', { name: 'QUORVANTIS CORE' }).click();
  await page
    .getByRole('region', { name: 'QUORVANTIS CORE' })
    .getByRole('button', { name: /Vedev Udozi/ })
    .click();
  panel = page.getByTestId('brief-panel');
  await expect(panel.getByRole('button', { name: '[ GENERATING... ]' })).toBeVisible();
  await fake('audio', { release: true });
  await expect.poll(() => saved('.mp3'), { timeout: 30_000 }).toHaveLength(1);
  await expect(panel.getByRole('button', { name: '[ TRANSMIT ]' })).toBeVisible();

  await fake('audio', { hold: true });
  await panel.getByPlaceholder('Direct the conversation…').pressSequentially('Stop me', { delay: 20 });
  await panel.getByRole('button', { name: '[ TRANSMIT ]' }).click();
  await panel.getByRole('button', { name: '[ CANCEL ]' }).click();
  await expect(panel.getByRole('button', { name: '[ TRANSMIT ]' })).toBeVisible();
  // A cancel made while the service is still taking the task reaches that task once its id is known.
  await expect.poll(async () => ((await fake('tasks')) as { status: string }[]).map((task) => task.status)).toEqual(['done', 'cancelled']);
  expect(alerts).toEqual([]);
  expect(saved('.mp3')).toHaveLength(1);
});

test('the audio window has its own brief panel, and a brief made there reaches the service and is saved', async ({ page, context }) => {
  // The vault opens on the sidebar's home, where the audio card is.
  await leaveApp(page);
  await bridgeCall(url(), { kind: 'service', service: 'credentials', op: 'set', args: { service: 'quorvantis', account: 'api-key', secret: 'test-key' } });
  await writeSettings(url(), { vaultPath: vault.path, editorSession: { openTabs: [], activeFile: null } });
  await bridgeCall(url(), { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  await page.goto(url());
  await page.getByTestId('card-audio').click();
  await recordEvents(page);
  await page.getByTestId('audio-engine').getByRole('button', { name: 'Open in New Window' }).click();
  await expect.poll(async () => (await recordedEvents(page, 'test:window')).length).toBe(1);
  const [{ payload }] = await recordedEvents(page, 'test:window');
  const window = await context.newPage();
  await window.goto(new URL(page.url()).origin + payload.pageUrl);
  await window.getByTestId('audio-engine').getByRole('button', { name: '⚡ Brief' }).click();
  const panel = window.getByTestId('brief-panel');
  await expect(panel.getByRole('heading', { name: 'VEDEV UDOZI' })).toBeVisible();
  await chooseNote(window, 'Costs');
  await expect(panel.getByTestId('brief-chip')).toHaveText(['@Costs×']);
  await panel.getByRole('button', { name: '[ TRANSMIT ]' }).click();
  // The button reads "[ TRANSMIT ]" again only once the brief has ended; before the click takes
  // effect it still reads so, so the saved file is what is waited for.
  await expect.poll(() => saved('.mp3'), { timeout: 30_000 }).toHaveLength(1);
  await expect(panel.getByRole('button', { name: '[ TRANSMIT ]' })).toBeVisible({ timeout: 20_000 });
  const [mp3] = saved('.mp3');
  expect(readFileSync(join(audioFolder(), mp3!)).equals(briefAudio())).toBe(true);
  const [submit] = await loggedBodies('POST', '/api/task/submit-async');
  expect(String((submit!.params as Record<string, unknown>).content)).toContain('The costs of the quarter.');
  await panel.getByRole('button', { name: 'Back', exact: true }).click();
  await expect(panel).toBeHidden();
  await window.close();
});
