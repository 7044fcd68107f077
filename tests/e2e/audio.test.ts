// Minutes and the speech models against the real core: chromium's fake microphone plays a spoken
// WAV into the recorder, models come from a fake model hub on loopback, and the generated tiny
// model (its transcript is always "hello") does the on-device transcription. Each test reads
// back what landed in the vault and in the application-data folder.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Page } from './pageWatch';
import { createFakeModelHub, type FakeModelHub } from '../support/fake-model-hub/server.mjs';
import { chromium_args, chromium_executable } from './chromiumLaunch';
import { bridgeCall, recordedEvents, recordEvents, writeSettings } from './bridgeHelpers';
import { startQuorvantis, type RunningQuorvantis } from './serve';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

// The microphone's sound: a sentence spoken by espeak-ng, at 48 kHz so the recorder resamples.
function speechFixture(): string {
  const wav = join(tmpdir(), 'qv-e2e-audio-speech-48k.wav');
  if (!existsSync(wav)) {
    const raw = join(tmpdir(), `qv-e2e-audio-speech-${process.pid}.wav`);
    execFileSync('espeak-ng', ['-w', raw, 'The budget review is on Friday. We agree to ship the release.']);
    execFileSync('sox', [raw, '-r', '48000', '-c', '1', '-b', '16', wav]);
    rmSync(raw, { force: true });
  }
  return wav;
}

test.use({
  launchOptions: {
    executablePath: chromium_executable,
    args: [
      ...chromium_args,
      '--autoplay-policy=no-user-gesture-required',
      '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream',
      `--use-file-for-fake-audio-capture=${speechFixture()}`,
    ],
  },
});

let work = '';
let model = Buffer.alloc(0);
let hub: FakeModelHub;
let app: RunningQuorvantis;
let appData = '';
let hubUrl = '';

/** The application with its data folder kept in `work`, so a restart finds what the last run left. */
function startApp(): Promise<RunningQuorvantis> {
  return startQuorvantis({
    XDG_DATA_HOME: join(work, 'data'),
    QUORVANTIS_MODEL_HUB_URL: hubUrl,
    QUORVANTIS_MODEL_SIZES: `whisper-small=${model.length},whisper-large-v3-turbo=${model.length * 2}`,
  });
}

test.beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'qv-e2e-audio-'));
  const modelPath = join(work, 'tiny.bin');
  execFileSync(join(root, 'build/bin/make_tiny_whisper_model'), [modelPath]);
  model = readFileSync(modelPath);
  hub = createFakeModelHub();
  hub.setFile('ggml-small.bin', model);
  hub.setFile('ggml-large-v3-turbo.bin', Buffer.concat([model, model]));
  hubUrl = await hub.listen(0);
  appData = join(work, 'data', 'com.quorvantis.desktop');
  app = await startApp();
});
test.afterAll(async () => {
  await app?.stop();
  await hub?.close();
  rmSync(work, { recursive: true, force: true });
});

let vault = '';
test.beforeEach(() => {
  vault = mkdtempSync(join(work, 'vault-'));
  writeFileSync(join(vault, 'a.md'), '# A\n');
  rmSync(join(appData, 'Models'), { recursive: true, force: true });
  rmSync(join(appData, 'MinutesSessions'), { recursive: true, force: true });
});

const models = () => join(appData, 'Models');
const sessions = () => join(appData, 'MinutesSessions');

/** Opens the page on the test's vault, with `tabs` restored as the editor's open tabs. */
async function openApp(page: Page, tabs: string[] = [], theme: 'dark' | 'light' = 'dark'): Promise<void> {
  if (process.env.QV_E2E_CONSOLE) page.on('console', (m) => console.log('[page]', m.type(), m.text()));
  await writeSettings(app.url, { theme, vaultPath: vault, vaultList: [], editorSession: { openTabs: tabs, activeFile: tabs[0] ?? null } });
  await bridgeCall(app.url, { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  await page.goto(app.url);
}

function installTinyModel(): void {
  mkdirSync(models(), { recursive: true });
  copyFileSync(join(work, 'tiny.bin'), join(models(), 'ggml-small.bin'));
}

/** The one session folder of the recorder, once it exists. */
async function sessionFolder(): Promise<string> {
  await expect.poll(() => (existsSync(sessions()) ? readdirSync(sessions()).length : 0)).toBe(1);
  return join(sessions(), readdirSync(sessions())[0]!);
}

async function manifestSegments(folder: string): Promise<number> {
  try {
    return (JSON.parse(readFileSync(join(folder, 'session.json'), 'utf8')) as { segments: unknown[] }).segments.length;
  } catch {
    return -1;
  }
}

/** Opens the Minutes sidebar and starts a quick recording; answers the session folder. */
async function startRecording(page: Page): Promise<string> {
  await page.getByTestId('card-minutes').click();
  const sidebar = page.getByTestId('sidebar-minutes');
  await sidebar.locator('header').getByRole('button', { name: 'New recording' }).click();
  await expect(page.getByText('On-device transcription · offline')).toBeVisible();
  return sessionFolder();
}

/** The recording clock (HH:MM:SS, maybe followed by "Paused") in seconds. */
async function clockSeconds(page: Page): Promise<number> {
  const [h, m, s] = ((await page.locator('.minutes-recording__clock').textContent()) ?? '').slice(0, 8).split(':').map(Number);
  return (h ?? 0) * 3600 + (m ?? 0) * 60 + (s ?? 0);
}

/** Waits until the recording clock has reached `seconds`; it may have passed it by then. */
async function clockReaches(page: Page, seconds: number): Promise<void> {
  await expect.poll(() => clockSeconds(page), { timeout: 15_000 }).toBeGreaterThanOrEqual(seconds);
}

/** Waits until the clock has gone `seconds` past what it shows now: a slow page may pause late, so
 *  after a resume the clock can already show the value a fixed target would wait for. */
async function clockAdvances(page: Page, seconds: number): Promise<void> {
  await clockReaches(page, (await clockSeconds(page)) + seconds);
}

/** Lets the microphone run until the clock shows `seconds`, then pauses (which writes a segment). */
async function recordThenPause(page: Page, seconds: number, folder: string, segments: number): Promise<void> {
  await clockReaches(page, seconds);
  await page.getByRole('button', { name: 'Pause' }).click();
  await expect(page.locator('.minutes-recording__clock')).toContainText('Paused');
  await expect.poll(() => manifestSegments(folder)).toBe(segments);
}

function minutesFiles(): string[] {
  const folder = join(vault, 'Minutes');
  return existsSync(folder) ? readdirSync(folder).sort() : [];
}

/** Checks a 16 kHz mono 16-bit WAV header and answers its sample count. */
function wavSamples(bytes: Buffer): number {
  expect(bytes.toString('latin1', 0, 4)).toBe('RIFF');
  expect(bytes.toString('latin1', 8, 12)).toBe('WAVE');
  expect([bytes.readUInt16LE(20), bytes.readUInt16LE(22), bytes.readUInt32LE(24), bytes.readUInt16LE(34)]).toEqual([1, 1, 16000, 16]);
  expect(bytes.readUInt32LE(40)).toBe(bytes.length - 44);
  return (bytes.length - 44) / 2;
}

/** Opens the settings centre's Local Models section and its model manager. */
async function openManager(page: Page) {
  await page.locator('aside.sidebar').getByRole('button', { name: 'Settings' }).click();
  const centre = page.getByRole('dialog', { name: 'Settings' });
  await centre.locator('.settings__entries').getByRole('button', { name: 'Local Models', exact: true }).click();
  await centre.getByRole('button', { name: 'Manage models' }).click();
  return page.getByRole('dialog', { name: 'Local Models' });
}

test.describe('speech models from the hub', () => {
  test('resumes a partial download, then removes the model', async ({ page }) => {
    mkdirSync(models(), { recursive: true });
    writeFileSync(join(models(), 'ggml-small.bin.part'), model.subarray(0, 100));
    await openApp(page);
    const manager = await openManager(page);
    const small = manager.getByTestId('model-card-whisper-small');
    await recordEvents(page);
    const seen = hub.log.length;
    await small.getByRole('button', { name: 'Resume download' }).click();
    await expect(small).toHaveAttribute('data-state', /^(installed|active)$/);
    expect(hub.log.slice(seen)).toEqual([{ method: 'GET', path: '/ggerganov/whisper.cpp/resolve/main/ggml-small.bin', range: 'bytes=100-' }]);
    const progress = (await recordedEvents(page, 'local-model:progress')).map((e) => e.payload);
    expect(progress[0]).toEqual({ modelId: 'whisper-small', downloadedBytes: 100, totalBytes: model.length });
    expect(progress.at(-1)).toEqual({ modelId: 'whisper-small', downloadedBytes: model.length, totalBytes: model.length });
    expect(readFileSync(join(models(), 'ggml-small.bin')).equals(model)).toBe(true);
    expect(existsSync(join(models(), 'ggml-small.bin.part'))).toBe(false);
    await expect(page.getByTestId('local-models-family-transcription')).toContainText('1 of 2 installed');

    await small.getByRole('button', { name: 'Remove' }).click();
    const confirm = manager.getByRole('alertdialog', { name: 'Remove Small?' });
    await confirm.getByRole('button', { name: 'Remove' }).click();
    await expect(small).toHaveAttribute('data-state', 'available');
    await expect(small.getByRole('button', { name: 'Download', exact: true })).toBeVisible();
    expect(existsSync(join(models(), 'ggml-small.bin'))).toBe(false);
  });

  for (const theme of ['dark', 'light'] as const) {
    test(`in the ${theme} theme the manager is a dialog whose figures stand apart and whose bars are drawn to their values`, async ({ page }) => {
      installTinyModel();
      await openApp(page, [], theme);
      const manager = await openManager(page);
      const small = manager.getByTestId('model-card-whisper-small');
      await expect(small).toHaveAttribute('data-state', 'active');
      const look = await small.evaluate((card) => {
        const box = (element: Element | null) => element!.getBoundingClientRect();
        const backdrop = card.closest('.local-model-manager__backdrop')!;
        const dialog = box(card.closest('[role="dialog"]'));
        const share = (bar: Element) => box(bar.querySelector('.local-model-card__fill')).width / box(bar.querySelector('.local-model-card__meter')).width;
        const [status, size] = [card.querySelector('.local-model-card__status'), card.querySelector('.local-model-card__size')];
        return {
          backdrop: {
            position: getComputedStyle(backdrop).position,
            width: box(backdrop).width,
            height: box(backdrop).height,
            dimmed: getComputedStyle(backdrop).backgroundColor !== 'rgba(0, 0, 0, 0)',
          },
          dialogCentre: [Math.round(dialog.left + dialog.width / 2), Math.round(dialog.top + dialog.height / 2)],
          status: status?.textContent,
          gap: box(size).left - box(status).right,
          sameLine: Math.abs(box(size).top + box(size).height / 2 - (box(status).top + box(status).height / 2)) < 4,
          bars: [...card.querySelectorAll('.local-model-card__bar')].map((bar) => [
            bar.querySelector('.local-model-card__bar-label')!.textContent,
            Math.round(share(bar) * 100),
            box(bar.querySelector('.local-model-card__meter')).height,
          ]),
          removeAtRight: box(card).right - box([...card.querySelectorAll('button')].find((b) => b.textContent === 'Remove')!).right,
        };
      });
      const viewport = page.viewportSize()!;
      expect(look.backdrop).toEqual({ position: 'fixed', width: viewport.width, height: viewport.height, dimmed: true });
      expect(look.dialogCentre).toEqual([viewport.width / 2, viewport.height / 2]);
      expect(look.status).toBe('Ready');
      expect(look.gap).toBeGreaterThanOrEqual(8);
      expect(look.sameLine).toBe(true);
      expect(look.bars).toEqual([
        ['Speed', 100, 6],
        ['Accuracy', 48, 6],
      ]);
      expect(look.removeAtRight).toBeLessThanOrEqual(20);
      await page.screenshot({ path: test.info().outputPath(`model-manager-${theme}.png`) });
    });
  }

  test('a fresh download reports progress and installs; removing one mid-download cancels it quietly', async ({ page }) => {
    await openApp(page);
    const manager = await openManager(page);
    const turbo = manager.getByTestId('model-card-whisper-large-v3-turbo');
    const held = hub.hold('ggml-large-v3-turbo.bin', 64);
    await turbo.getByRole('button', { name: 'Download', exact: true }).click();
    await held;
    await expect(turbo).toHaveAttribute('data-state', 'downloading');
    await turbo.getByRole('button', { name: 'Remove' }).click();
    await manager.getByRole('alertdialog').getByRole('button', { name: 'Remove' }).click();
    await expect(turbo).toHaveAttribute('data-state', 'available');
    hub.release('ggml-large-v3-turbo.bin');
    await expect(manager.getByRole('alert')).toHaveCount(0);
    expect(readdirSync(models())).toEqual([]);

    const seen = hub.log.length;
    await turbo.getByRole('button', { name: 'Download', exact: true }).click();
    await expect(turbo).toHaveAttribute('data-state', /^(installed|active)$/);
    expect(hub.log.slice(seen).map((r) => r.range)).toEqual([null]);
    expect(readFileSync(join(models(), 'ggml-large-v3-turbo.bin')).length).toBe(model.length * 2);
  });

  test('a model missing on the hub fails with its status and keeps the partial file', async ({ page }) => {
    hub.removeFile('ggml-small.bin');
    try {
      mkdirSync(models(), { recursive: true });
      writeFileSync(join(models(), 'ggml-small.bin.part'), model.subarray(0, 100));
      await openApp(page);
      const manager = await openManager(page);
      const small = manager.getByTestId('model-card-whisper-small');
      await small.getByRole('button', { name: 'Resume download' }).click();
      await expect(manager.getByRole('alert')).toHaveText('local_models: 下载失败 · HTTP 404 Not Found');
      await expect(small.getByRole('button', { name: 'Resume download' })).toBeVisible();
      expect(readFileSync(join(models(), 'ggml-small.bin.part')).equals(model.subarray(0, 100))).toBe(true);
    } finally {
      hub.setFile('ggml-small.bin', model);
    }
  });
});

test.describe('a Minutes recording', () => {
  test.setTimeout(120_000);

  test('records, pauses, resumes and stops into a note beside its archive, shown as the record', async ({ page }) => {
    installTinyModel();
    await openApp(page);
    const folder = await startRecording(page);
    await expect(page.getByText('Recording — the audio never leaves this device.')).toBeVisible();
    await expect(page.locator('.minutes-recording__levels span').first()).toBeVisible();
    await clockReaches(page, 1);
    const noteField = page.getByPlaceholder(/Enter anchors it at/);
    // The note is anchored at the clock as Enter lands, which a slow page may reach late.
    const typedFrom = await clockSeconds(page);
    await noteField.fill('check budget');
    await noteField.press('Enter');
    await expect(page.getByText('check budget')).toBeVisible();
    const typedBy = await clockSeconds(page);
    await recordThenPause(page, 3, folder, 1);
    expect(existsSync(join(folder, 'seg-000.wav'))).toBe(true);
    await page.getByRole('button', { name: 'Resume' }).click();
    await clockAdvances(page, 2);
    await page.getByRole('button', { name: 'End → keep record' }).click();

    const record = page.getByTestId('minutes-record');
    await expect(record).toBeVisible({ timeout: 60_000 });
    await expect(record).toContainText('VOZEVEDI — KEPT RECORD');
    await expect(record.getByRole('heading', { level: 2, name: 'Quick note' })).toBeVisible();
    await expect(record).toContainText('hello');
    await expect(page.locator('.editor-tab__label', { hasText: 'Recording' })).toHaveCount(0);

    const files = minutesFiles();
    expect(files).toHaveLength(2);
    const [note, wav] = files as [string, string];
    const title = note.replace(/\.md$/, '');
    expect(title).toMatch(/^Quick note \d{8}-\d{6}$/);
    expect(wav).toBe(`${title}.wav`);
    await expect(record.getByRole('heading', { level: 1 })).toHaveText(title);

    const lines = readFileSync(join(vault, 'Minutes', note), 'utf8').split('\n');
    const stamp = /^Quick note (\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})\d{2}$/.exec(title)!;
    expect(lines.slice(0, 2)).toEqual(['---', `title: ${title}`]);
    expect(lines.slice(2, 9)).toEqual([
      '"quor:minutes_role": record',
      '"quor:minutes_status": draft',
      '"quor:minutes_mode": quick',
      `"quor:minutes_date": "${stamp[1]}-${stamp[2]}-${stamp[3]} ${stamp[4]}:${stamp[5]}"`,
      expect.stringMatching(/^"quor:minutes_duration_sec": \d+$/),
      '"quor:minutes_attendees": []',
      `"quor:original_file": "Minutes/${wav}"`,
    ]);
    // Two segments (the pause cut one), each transcribed to "hello".
    const body = /^---\n\n## Quick note\n\nhello\n\nhello\n\n## Notes\n\n- ▶ (\d\d):(\d\d) — check budget\n$/.exec(lines.slice(9).join('\n'));
    expect(body).not.toBeNull();
    const anchoredAt = Number(body![1]) * 60 + Number(body![2]);
    expect(anchoredAt).toBeGreaterThanOrEqual(typedFrom);
    expect(anchoredAt).toBeLessThanOrEqual(typedBy);
    const duration = Number(/\d+$/.exec(lines[6]!)![0]);
    expect(duration).toBeGreaterThanOrEqual(5);
    const samples = wavSamples(readFileSync(join(vault, 'Minutes', wav)));
    expect(Math.abs(samples / 16000 - duration)).toBeLessThan(1);
    expect(readdirSync(sessions())).toEqual([]);

    // The Minutes list shows it in today's group.
    const sidebar = page.getByTestId('sidebar-minutes');
    await expect(sidebar.getByRole('heading', { name: 'Today' })).toBeVisible();
    await expect(sidebar.locator('.sidebar-minutes__entry')).toHaveCount(1);
    await expect(sidebar.locator('.sidebar-minutes__title')).toHaveText(title);
    await expect(sidebar).toContainText('Today 1 · To organize 1');
  });

  test('a session cut off by the application ending is recovered into a note', async ({ page, context }) => {
    installTinyModel();
    await openApp(page);
    const folder = await startRecording(page);
    await recordThenPause(page, 2, folder, 1);
    await page.close();
    await app.stop();
    app = await startApp();

    const next = await context.newPage();
    await openApp(next);
    await next.getByTestId('card-minutes').click();
    const sidebar = next.getByTestId('sidebar-minutes');
    await expect(sidebar).toContainText('The last recording did not close properly.');
    await sidebar.getByRole('button', { name: 'Transcribe & keep' }).click();
    await expect(sidebar.locator('.sidebar-minutes__entry')).toHaveCount(1, { timeout: 60_000 });
    await expect(sidebar).not.toContainText('The last recording did not close properly.');
    const [note] = minutesFiles().filter((f) => f.endsWith('.md'));
    expect(readFileSync(join(vault, 'Minutes', note!), 'utf8')).toContain('\n## Quick note\n\nhello\n');
    expect(existsSync(folder)).toBe(false);

    // The listed entry opens as the record.
    await sidebar.locator('.sidebar-minutes__entry').click();
    await expect(next.getByTestId('minutes-record')).toContainText('hello');
  });

  test('the clock stops the moment "End → keep record" is pressed, while the last segment is still being written', async ({ page }) => {
    installTinyModel();
    await openApp(page);
    await startRecording(page);
    await clockReaches(page, 1);
    // The last segment's write is held, so the recording cannot finish while the test looks.
    let release = () => {};
    const held = new Promise<void>((done) => (release = done));
    let segmentSeen = () => {};
    const segment = new Promise<void>((done) => (segmentSeen = done));
    await page.route('**/__bridge/call', async (route) => {
      const body = route.request().postData() ?? '';
      if (body.includes('"fs"') && /MinutesSessions\/[^"]*\/seg-\d+\.wav/.test(body)) {
        segmentSeen();
        await held;
      }
      await route.fallback();
    });
    // Every change of the clock from the press on, and what it showed at the press.
    await page.evaluate(() => {
      const clock = document.querySelector('.minutes-recording__clock')!;
      const seen: (string | null)[] = [];
      (window as unknown as { __clockChanges: (string | null)[] }).__clockChanges = seen;
      new MutationObserver(() => seen.push(clock.textContent)).observe(clock, { subtree: true, childList: true, characterData: true });
      document.addEventListener('click', () => (seen.length = 0), { capture: true });
    });
    await page.getByRole('button', { name: 'End → keep record' }).click();
    await segment;
    await expect(page.getByRole('button', { name: 'End → keep record' })).toBeDisabled();
    await expect(page.getByRole('button', { name: 'Pause' })).toBeDisabled();
    // The microphone is still open while the write waits: give it two ticks of the clock.
    const later = await page.evaluate(() => performance.now() + 2200);
    await page.waitForFunction((until) => performance.now() > until, later);
    expect(await page.evaluate(() => (window as unknown as { __clockChanges: unknown[] }).__clockChanges)).toEqual([]);
    // Once the write lands the recording ends as usual and the transcription takes over.
    release();
    await expect(page.locator('.minutes-transcription')).toBeVisible();
  });

  test('a failed archive still writes the note, and "Retry later" archives and rewrites it', async ({ page }) => {
    installTinyModel();
    await openApp(page);
    const folder = await startRecording(page);
    await recordThenPause(page, 2, folder, 1);
    // A segment whose header claims two channels cannot be joined into the archive.
    const segment = join(folder, 'seg-000.wav');
    const bytes = readFileSync(segment);
    bytes.writeUInt16LE(2, 22);
    writeFileSync(segment, bytes);
    await page.getByRole('button', { name: 'End → keep record' }).click();

    const alert = page.getByRole('alert');
    await expect(alert).toContainText('Transcription incomplete — An audio segment is corrupted or inconsistent; the original file could not be merged', {
      timeout: 60_000,
    });
    const [note] = minutesFiles();
    expect(minutesFiles()).toEqual([note]);
    const first = readFileSync(join(vault, 'Minutes', note!), 'utf8');
    expect(first).toContain('"quor:minutes_role": record');
    expect(first).not.toContain('quor:original_file');
    expect(existsSync(segment)).toBe(true);

    bytes.writeUInt16LE(1, 22);
    writeFileSync(segment, bytes);
    await alert.getByRole('button', { name: 'Retry later' }).click();
    await expect(page.getByTestId('minutes-record')).toBeVisible({ timeout: 60_000 });
    const title = note!.replace(/\.md$/, '');
    expect(minutesFiles()).toEqual([`${title}.md`, `${title}.wav`]);
    expect(readFileSync(join(vault, 'Minutes', note!), 'utf8')).toContain(`"quor:original_file": "Minutes/${title}.wav"`);
    wavSamples(readFileSync(join(vault, 'Minutes', `${title}.wav`)));
    expect(existsSync(folder)).toBe(false);
  });

  test('a meeting run in the background opens as its record once the user comes back', async ({ page }) => {
    installTinyModel();
    await openApp(page, [join(vault, 'a.md')]);
    await expect(page.getByTestId('editor-host')).toBeVisible();
    await page.getByTestId('card-minutes').click();
    const sidebar = page.getByTestId('sidebar-minutes');
    await sidebar.locator('summary').click();
    await sidebar.getByRole('button', { name: 'Start in meeting mode' }).click();
    await expect(page.getByText('Insight')).toBeVisible();
    const folder = await sessionFolder();
    await recordThenPause(page, 2, folder, 1);
    await expect(sidebar.locator('.sidebar-minutes__live')).toContainText('Meeting');

    // Transcription waits until the test lets it go, so the user can leave first.
    let letGo = () => {};
    const gate = new Promise<void>((done) => (letGo = done));
    await page.route('**/__bridge/call', async (route) => {
      if (route.request().postData()?.includes('asr_spike_transcribe')) await gate;
      await route.continue();
    });
    await page.getByRole('button', { name: 'End → keep record' }).click();
    await expect(page.getByText('on-device · whisper.cpp')).toBeVisible();
    await page.getByRole('button', { name: 'Run in background' }).click();
    await expect(page.getByTestId('editor-host')).toBeVisible();
    letGo();
    await expect.poll(() => minutesFiles().filter((f) => f.endsWith('.md'))).toHaveLength(1);
    const [note] = minutesFiles().filter((f) => f.endsWith('.md'));
    expect(note).toMatch(/^Meeting \d{8}-\d{6}\.md$/);
    expect(readFileSync(join(vault, 'Minutes', note!), 'utf8')).toContain('"quor:minutes_mode": meeting\n');
    await expect(page.getByTestId('editor-host')).toBeVisible();

    await page.locator('.editor-tab__label', { hasText: 'Recording' }).click();
    const record = page.getByTestId('minutes-record');
    await expect(record.getByRole('heading', { level: 2, name: 'Meeting' })).toBeVisible();
    await expect(page.locator('.editor-tab__label', { hasText: 'Recording' })).toHaveCount(0);
  });

  test('"Resume recording" continues a cut-off session with the next segment and its stored time', async ({ page, context }) => {
    installTinyModel();
    await openApp(page);
    const folder = await startRecording(page);
    await recordThenPause(page, 2, folder, 1);
    type Manifest = { elapsedSec: number; segments: { file: string; seconds: number }[] };
    const readManifest = () => JSON.parse(readFileSync(join(folder, 'session.json'), 'utf8')) as Manifest;
    const stored = readManifest();
    await page.close();

    const next = await context.newPage();
    await openApp(next);
    await next.getByTestId('card-minutes').click();
    await next.getByTestId('sidebar-minutes').getByRole('button', { name: 'Resume recording' }).click();
    await clockReaches(next, Math.floor(stored.elapsedSec) + 2);
    await next.getByRole('button', { name: 'Pause' }).click();
    await expect.poll(() => manifestSegments(folder)).toBe(2);
    expect(
      readdirSync(folder)
        .filter((f) => f.endsWith('.wav'))
        .sort(),
    ).toEqual(['seg-000.wav', 'seg-001.wav']);
    // The recorded time went on from the stored value: it grew by exactly the new segment's length.
    const resumed = readManifest();
    expect(resumed.segments.map((segment) => segment.file)).toEqual(['seg-000.wav', 'seg-001.wav']);
    expect(resumed.elapsedSec - stored.elapsedSec).toBeCloseTo(resumed.segments[1]!.seconds, 6);
    await next.getByRole('button', { name: 'End → keep record' }).click();
    const record = next.getByTestId('minutes-record');
    await expect(record).toBeVisible({ timeout: 60_000 });
    const [note] = minutesFiles().filter((f) => f.endsWith('.md'));
    expect(readFileSync(join(vault, 'Minutes', note!), 'utf8')).toMatch(/\n## Quick note\n\nhello\n\nhello\n$/);
  });

  test('a segment that cannot be written ends the recording in an error and keeps what was written', async ({ page, context }) => {
    installTinyModel();
    await openApp(page);
    const folder = await startRecording(page);
    await recordThenPause(page, 1, folder, 1);
    await page.getByRole('button', { name: 'Resume' }).click();
    // The next segment's name is taken by a folder, so its write fails.
    mkdirSync(join(folder, 'seg-001.wav'));
    await clockAdvances(page, 1);
    await page.getByRole('button', { name: 'Pause' }).click();
    await expect(page.getByRole('alert')).toContainText('Transcription incomplete —');
    await expect(page.getByRole('button', { name: 'End → keep record' })).toHaveCount(0);
    expect(await manifestSegments(folder)).toBe(1);
    expect(existsSync(join(folder, 'seg-000.wav'))).toBe(true);
    await page.close();

    // The open session is offered again; discarding it deletes its audio and it stays gone.
    const next = await context.newPage();
    await openApp(next);
    await next.getByTestId('card-minutes').click();
    const sidebar = next.getByTestId('sidebar-minutes');
    await sidebar.getByRole('button', { name: 'Discard' }).click();
    await sidebar.getByRole('alertdialog', { name: 'Discard the unfinished session?' }).getByRole('button', { name: 'Discard' }).click();
    await expect(sidebar).not.toContainText('The last recording did not close properly.');
    expect(existsSync(join(folder, 'seg-000.wav'))).toBe(false);
    expect(JSON.parse(readFileSync(join(folder, 'session.json'), 'utf8')).closed).toBe(true);
    await next.reload();
    await next.getByTestId('card-minutes').click();
    // The list and the recovery scan start together; once the list is read the scan has had its turn.
    await expect(next.getByTestId('sidebar-minutes').locator('.sidebar-minutes__empty')).toBeVisible();
    await expect(next.getByTestId('sidebar-minutes')).not.toContainText('The last recording did not close properly.');
  });

  test('a refused microphone says so in the sidebar and leaves no session behind', async ({ page }) => {
    await page.addInitScript(() => {
      navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
    });
    await openApp(page);
    await page.getByTestId('card-minutes').click();
    const sidebar = page.getByTestId('sidebar-minutes');
    await sidebar.locator('header').getByRole('button', { name: 'New recording' }).click();
    await expect(sidebar.getByRole('alert')).toHaveText('Could not start recording：Permission denied');
    await expect(page.locator('.editor-tab__label', { hasText: 'Recording' })).toHaveCount(0);
    expect(existsSync(sessions()) ? readdirSync(sessions()) : []).toEqual([]);
  });

  test('without a model the recording ends in the model error; after downloading one "Retry later" finishes it', async ({ page }) => {
    await openApp(page);
    const folder = await startRecording(page);
    await recordThenPause(page, 1, folder, 1);
    await page.getByRole('button', { name: 'End → keep record' }).click();
    const alert = page.getByRole('alert');
    await expect(alert).toContainText('No transcription model yet — download one under Settings · Local models');
    expect(existsSync(join(folder, 'seg-000.wav'))).toBe(true);

    const manager = await openManager(page);
    const small = manager.getByTestId('model-card-whisper-small');
    await small.getByRole('button', { name: 'Download', exact: true }).click();
    await expect(small).toHaveAttribute('data-state', /^(installed|active)$/);
    await page.keyboard.press('Escape');
    await expect(manager).toHaveCount(0);
    await page.keyboard.press('Escape');
    await expect(page.getByRole('dialog', { name: 'Settings' })).toHaveCount(0);

    await alert.getByRole('button', { name: 'Retry later' }).click();
    await expect(page.getByTestId('minutes-record')).toContainText('hello', { timeout: 60_000 });
    expect(existsSync(folder)).toBe(false);
  });
});

test.describe('Minutes notes in the editor', () => {
  const sealed = [
    '---',
    'title: Board review',
    '"quor:minutes_role": record',
    '"quor:minutes_status": sealed',
    '"quor:minutes_mode": meeting',
    '"quor:minutes_date": "2026-12-01 10:00"',
    '"quor:minutes_attendees": [Ana, Bo]',
    '---',
    '',
    '## Meeting',
    '',
    'We ship on Friday.',
    '',
  ].join('\n');

  test('a sealed record opens as the record with its seal in the interface language; other notes stay text', async ({ page }) => {
    mkdirSync(join(vault, 'Minutes'));
    writeFileSync(join(vault, 'Minutes', 'Board review.md'), sealed);
    writeFileSync(join(vault, 'Role in body.md'), '# Plain\n\n"quor:minutes_role": record\n');
    await openApp(page);
    await page.getByTestId('card-minutes').click();
    const entry = page.getByTestId('sidebar-minutes').locator('.sidebar-minutes__entry');
    await expect(entry).toContainText('Board review');
    await expect(entry.locator('svg.minutes-seal--mini')).toHaveAttribute('aria-label', 'RES.');
    await entry.click();
    const record = page.getByTestId('minutes-record');
    await expect(record.getByRole('heading', { level: 1 })).toHaveText('Board review');
    await expect(record).toContainText('Ana · Bo');
    await expect(record.getByRole('heading', { level: 2, name: 'Meeting' })).toBeVisible();
    await expect(record.locator('svg.minutes-seal--stamp')).toHaveAttribute('data-seal', 'latin');
    await expect(page.getByTestId('editor-host')).toHaveCount(0);

    await bridgeCall(page, { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'ja' } });
    await page.reload();
    const stamp = page.getByTestId('minutes-record').locator('svg.minutes-seal--stamp');
    await expect(stamp).toHaveAttribute('data-seal', 'cjk');
    await expect(stamp).toHaveAttribute('aria-label', '確定');
    await bridgeCall(page, { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });

    await writeSettings(page, { editorSession: { openTabs: [join(vault, 'Role in body.md')], activeFile: join(vault, 'Role in body.md') } });
    await page.reload();
    await expect(page.getByTestId('editor-host')).toContainText('# Plain');
    await expect(page.getByTestId('minutes-record')).toHaveCount(0);
  });
});
