// The audio library from the sidebar's audio card: a stamped file in QUORVANTIS_Audio is listed
// with its script, played and stepped with the keys; deleting it asks and removes both files; a
// new playlist says how to fill it; a history entry whose file is gone says so; the "audio-"
// window shows the same library as the tab.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp, recordedEvents, recordEvents, writeSettings } from './bridgeHelpers';
import { fixtureFolder, url } from './vaultHelpers';

let vault = { path: '', remove: () => {} };
const stem = 'Weekly_Sync_2026-12-14T09-15-02-123Z';
const audio = () => join(vault.path, 'QUORVANTIS_Audio');

test.beforeEach(() => {
  vault = fixtureFolder('audio-library');
  mkdirSync(audio());
  // Twenty seconds of tone, so a 5-second step has room.
  execFileSync('ffmpeg', [
    '-loglevel',
    'error',
    '-y',
    '-f',
    'lavfi',
    '-i',
    'sine=frequency=440:duration=20',
    '-ac',
    '1',
    '-b:a',
    '32k',
    join(audio(), `${stem}.mp3`),
  ]);
  writeFileSync(
    join(audio(), `${stem}.md`),
    '---\nmode: boardroom\ntitle: Weekly Sync\n---\n**Host:** Good morning, team.\n**Guest:** The release is on track.\n',
  );
  writeFileSync(
    join(audio(), 'audio-history.json'),
    JSON.stringify(
      {
        items: [
          {
            id: 'gone',
            title: 'Gone Talk',
            duration: 0,
            date: 'Dec 1',
            mode: 'deep',
            lang: 'en',
            filePath: 'QUORVANTIS_Audio/Gone.mp3',
            scriptPath: '',
            favorite: false,
          },
        ],
        playlists: [],
      },
      null,
      2,
    ),
  );
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

function handleDialogs(page: Page, answers: { prompt?: string } = {}): string[] {
  const seen: string[] = [];
  page.on('dialog', (dialog) => {
    seen.push(dialog.message());
    if (dialog.type() === 'alert') void dialog.dismiss();
    else void dialog.accept(dialog.type() === 'prompt' ? answers.prompt : undefined);
  });
  return seen;
}

async function openLibrary(page: Page) {
  // The vault opens on the sidebar's home, where the audio card is.
  await leaveApp(page);
  await bridgeCall(url(), { kind: 'service', service: 'credentials', op: 'set', args: { service: 'quorvantis', account: 'api-key', secret: 'test-key' } });
  await writeSettings(url(), { vaultPath: vault.path, editorSession: { openTabs: [], activeFile: null } });
  await bridgeCall(url(), { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  await page.goto(url());
  await expect(page.getByTestId('card-audio')).toContainText('Tracks 2');
  await page.getByTestId('card-audio').click();
  const engine = page.getByTestId('audio-engine');
  await engine.getByRole('tab', { name: 'Library' }).click();
  return engine;
}

const row = (page: Page, title: string) => page.getByTestId('engine-row').filter({ hasText: title });
const seconds = async (page: Page) => {
  const text = (await page.getByTestId('engine-time').textContent()) ?? '0:00';
  const [m, s] = text.split(' / ')[0]!.split(':').map(Number);
  return m! * 60 + s!;
};

test('a stamped file is listed with its script; Space plays, → seeks 5 s; Delete asks and removes both files', async ({ page }) => {
  const dialogs = handleDialogs(page);
  const engine = await openLibrary(page);
  await expect(row(page, 'Weekly Sync')).toContainText('Boardroom');
  await expect(engine.getByTestId('engine-summary')).toHaveText('2 items · 0m');
  await row(page, 'Weekly Sync').getByRole('button').click();
  await engine.getByRole('tab', { name: 'Now Playing' }).click();
  await expect(engine.getByTestId('engine-script')).toContainText('Host: Good morning, team.');
  await expect(engine.getByTestId('engine-script')).toContainText('Guest: The release is on track.');
  await expect.poll(() => seconds(page), { timeout: 15_000 }).toBeGreaterThanOrEqual(1);
  await engine.getByRole('heading', { name: 'Weekly Sync' }).click();
  await page.keyboard.press('Space');
  await expect(engine.getByRole('button', { name: 'Play', exact: true })).toBeVisible();
  const paused = await seconds(page);
  await page.keyboard.press('ArrowRight');
  await expect.poll(() => seconds(page)).toBeGreaterThanOrEqual(paused + 5);
  await page.keyboard.press('Space');
  await expect(engine.getByRole('button', { name: 'Pause' })).toBeVisible();

  await engine.getByRole('tab', { name: 'Library' }).click();
  await row(page, 'Weekly Sync').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Delete' }).click();
  await expect.poll(() => dialogs.at(-1)).toContain('Delete "Weekly Sync"?');
  await expect(row(page, 'Weekly Sync')).toHaveCount(0);
  expect(existsSync(join(audio(), `${stem}.mp3`))).toBe(false);
  expect(existsSync(join(audio(), `${stem}.md`))).toBe(false);
});

test('a new playlist says how to fill it; a track whose file is gone says so', async ({ page }) => {
  const dialogs = handleDialogs(page, { prompt: 'Commute' });
  const engine = await openLibrary(page);
  await engine.getByRole('tab', { name: 'Playlists' }).click();
  await engine.getByRole('button', { name: '+ New Playlist' }).click();
  await expect(engine.getByTestId('engine-playlist')).toContainText('This playlist is empty. Right-click tracks in the Library to add them.');
  expect(dialogs).toEqual(['New playlist name:']);
  await engine.getByRole('tab', { name: 'Library' }).click();
  await row(page, 'Gone Talk').getByRole('button').click();
  await expect.poll(() => dialogs.at(-1)).toBe('Audio file not found on disk.');
});

test('the audio window shows the same library as the tab', async ({ page, context }) => {
  await openLibrary(page);
  await expect(row(page, 'Weekly Sync')).toHaveCount(1);
  await recordEvents(page);
  await page.getByTestId('audio-engine').getByRole('button', { name: 'Open in New Window' }).click();
  await expect.poll(async () => (await recordedEvents(page, 'test:window')).length).toBe(1);
  const [{ payload }] = await recordedEvents(page, 'test:window');
  expect(payload.label).toMatch(/^audio-\d+$/);
  const origin = new URL(page.url()).origin;
  const window = await context.newPage();
  await window.goto(origin + payload.pageUrl);
  const engine = window.getByTestId('audio-engine');
  await engine.getByRole('tab', { name: 'Library' }).click();
  await expect(window.getByTestId('engine-row')).toHaveText([/Gone Talk/, /Weekly Sync/]);
  await expect(page.getByTestId('engine-row')).toHaveCount(0);
  await window.close();
});
