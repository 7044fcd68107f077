// The chat panel's inputs and answers against the real core and the fake remote service: what a
// private note may not leave the device through (drop, folder context, the picker), and what an
// answer may not do on its own (open files, run script, fetch images).
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp, recordedEvents, recordEvents, writeSettings } from './bridgeHelpers';
import { answerDialog, dialogCount, dropFiles, removeFolder } from './vaultHelpers';

const url = () => process.env.QUORVANTIS_E2E_URL!;
const remote = () => process.env.QUORVANTIS_E2E_REMOTE_URL!;
const MARKER = 'QV-PRIVATE-MARKER-7f3a9c';
const SANCTUM_ID = 'chat-panel-test-sanctum';

let vault = '';
let outside = '';
test.beforeEach(async () => {
  vault = mkdtempSync(join(tmpdir(), 'qv-e2e-chatpanel-'));
  outside = mkdtempSync(join(tmpdir(), 'qv-e2e-chatpanel-out-'));
  mkdirSync(join(vault, 'proj', 'keep'), { recursive: true });
  mkdirSync(join(vault, '.quorvantis'), { recursive: true });
  writeFileSync(join(vault, 'proj', 'intro.md'), '# Intro\nPUBLIC-INTRO-TEXT\n');
  writeFileSync(join(vault, 'proj', 'keep', 'secret.md'), `# Secret\n${MARKER}\n`);
  writeFileSync(join(vault, 'proj', 'keep', 'other.md'), `# Other\n${MARKER}\n`);
  writeFileSync(join(vault, 'proj', 'keep', '.sanctum'), JSON.stringify({ version: 1, id: SANCTUM_ID }));
  writeFileSync(join(vault, '.quorvantis', 'sanctum_registry.json'), JSON.stringify({ version: 1, sanctum_roots: [], sanctum_ids: [SANCTUM_ID] }));
  writeFileSync(join(outside, 'public-note.md'), 'DROPPED-PUBLIC-TEXT\n');
  await fake('reset');
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  removeFolder(vault);
  removeFolder(outside);
});

async function fake(route: string, body?: unknown): Promise<any> {
  const response = await fetch(`${remote()}/__fake/${route}`, {
    method: body === undefined && route === 'log' ? 'GET' : 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? (route === 'log' ? undefined : '{}') : JSON.stringify(body),
  });
  return response.json();
}

/** The marker as it could travel: raw, or inside Base64 of text starting at any offset. */
function markerForms(marker: string): string[] {
  const forms = [marker];
  for (let shift = 0; shift < 3; shift++) {
    const encoded = Buffer.from('x'.repeat(shift) + marker).toString('base64');
    // Drop the characters that also depend on the bytes before and after the marker.
    const start = Math.ceil((shift * 4) / 3);
    forms.push(encoded.slice(start + 1, encoded.length - 4));
  }
  return forms;
}

async function fakeLogText(): Promise<string> {
  return JSON.stringify(await fake('log'));
}

/** Opens the fixture vault with the test key stored, in English, with the chat on screen (and `openFile` in the editor). */
async function openChat(page: Page, openFile: string | null = null): Promise<void> {
  await writeSettings(url(), { vaultPath: vault, vaultList: [], editorSession: { openTabs: openFile ? [openFile] : [], activeFile: openFile } });
  await bridgeCall(url(), { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  await bridgeCall(url(), { kind: 'service', service: 'credentials', op: 'set', args: { service: 'quorvantis', account: 'api-key', secret: 'test-key' } });
  await page.goto(url());
  await expect(page.getByTestId('chat-panel')).toBeVisible();
}

/** Records every opener call of the page and answers it without launching anything. */
async function recordOpenerCalls(page: Page): Promise<unknown[]> {
  const calls: unknown[] = [];
  await page.route('**/__bridge/call', async (route) => {
    const body = route.request().postDataJSON() as { kind?: string; service?: string; args?: unknown };
    if (body?.kind === 'service' && body.service === 'opener') {
      calls.push(body.args);
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value: null }) });
    }
    return route.continue();
  });
  return calls;
}

test('a private note stays on the device through the picker, a drop, the attach dialog and a folder given as context', async ({ page }) => {
  await openChat(page);
  const panel = page.getByTestId('chat-panel');
  const input = panel.locator('textarea');

  // The picker shows the private note and its folder, says why, and will not pick them.
  await input.click();
  await input.pressSequentially('@');
  await expect(input).toHaveValue('');
  const secretRow = page.locator('[data-testid="chat-picker-row"][data-path="proj/keep/secret.md"]');
  await expect(secretRow).toContainText('Stays on this device — not shown here');
  await expect(secretRow).toBeDisabled();
  await expect(page.locator('[data-testid="chat-picker-row"][data-path="proj/keep"]')).toBeDisabled();
  await page.locator('[data-testid="chat-picker-row"][data-path="proj"]').click();
  await page.locator('.chat-picker__search').press('Escape');
  await expect(page.getByTestId('chat-context')).toContainText('proj');

  // Dropping the private note beside a public file refuses it by name; the public one is attached.
  await dropFiles(page, [join(vault, 'proj', 'keep', 'secret.md'), join(outside, 'public-note.md')], input);
  await expect(panel.getByRole('alert')).toHaveText('Private files were not sent to the AI: secret.md');
  await expect(page.getByTestId('chat-context')).toContainText('public-note.md');
  await expect(page.getByTestId('chat-context')).not.toContainText('secret.md');

  // Attaching it through the system's file dialog is refused the same way.
  await recordEvents(page);
  const seen = await dialogCount(page);
  await panel.getByRole('button', { name: 'Attach file' }).click();
  await answerDialog(page, [join(vault, 'proj', 'keep', 'other.md')], seen);
  await expect(panel.getByRole('alert')).toHaveText('Private files were not sent to the AI: other.md');
  await expect(page.getByTestId('chat-context')).not.toContainText('other.md');

  await input.fill('What do these say?');
  await input.press('Enter');
  await expect(panel.locator('.chat-message--assistant')).toContainText('Hello from the fake service.');
  await expect(panel.locator('.chat-message--user [role="note"]')).toHaveText(
    '2 private file(s) were not sent — private content never leaves this device, so the AI has not seen them.',
  );

  const log = await fakeLogText();
  // The public words went out, so the log is the one that would have carried the marker.
  expect(log).toContain('PUBLIC-INTRO-TEXT');
  expect(log).toContain('DROPPED-PUBLIC-TEXT');
  for (const form of markerForms(MARKER)) expect(log, form).not.toContain(form);

  // The note keeps the withheld count, and the dropped file was saved beside the history.
  const saved = await bridgeCall(page, { kind: 'service', service: 'fs', op: 'readDir', args: { path: join(vault, 'QUORVANTIS', 'history', 'assets') } });
  expect(JSON.stringify(saved.value)).toMatch(/file_\d+\.md/);
});

test('an answer opens no file link, runs no script and loads no remote image before "Show image"', async ({ page }) => {
  const imagePath = '/chat-panel-test/pic.png';
  await fake('script', {
    tasks: [
      {
        name: 'chat.turn',
        frames: [
          {
            frame: {
              type: 'text',
              content: `Links [x](file:///x.md) and [web](https://example.com/page)\n\n<img src=x onerror="window.__qvPwned=1">\n\n![chart](${remote()}${imagePath})`,
            },
          },
        ],
        final: { status: 'done' },
      },
    ],
  });
  await openChat(page);
  const opened = await recordOpenerCalls(page);
  const dialogs: string[] = [];
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    void dialog.dismiss();
  });
  const panel = page.getByTestId('chat-panel');
  await panel.locator('textarea').fill('Show me');
  await panel.locator('textarea').press('Enter');
  const answer = panel.locator('.chat-message--assistant');
  await expect(answer.getByRole('button', { name: 'Show image' })).toBeVisible();
  await expect(answer).toContainText('<img src=x onerror="window.__qvPwned=1">');

  await answer.getByText('x', { exact: true }).click();
  expect(await answer.locator('img').count()).toBe(0);
  expect(await page.evaluate(() => (window as unknown as { __qvPwned?: number }).__qvPwned)).toBeUndefined();
  expect(dialogs).toEqual([]);
  expect(opened).toEqual([]);
  expect((await fake('log')).filter((entry: { path: string }) => entry.path === imagePath)).toEqual([]);
  await expect(answer).toContainText(new URL(remote()).host);

  // The web link does reach the opener, and the image loads once asked for.
  await answer.getByRole('link', { name: 'web' }).click();
  await expect.poll(() => opened).toEqual([{ url: 'https://example.com/page' }]);
  await answer.getByRole('button', { name: 'Show image' }).click();
  await expect.poll(async () => (await fake('log')).filter((entry: { path: string }) => entry.path === imagePath).length).toBe(1);
});

test('crystal and wiki links open only files of the vault; a conversation comes back from the history drawer', async ({ page }) => {
  mkdirSync(join(vault, 'QUORVANTIS', 'crystals'), { recursive: true });
  writeFileSync(join(vault, 'QUORVANTIS', 'crystals', 'Crystal_alpha.md'), '---\ntype: crystal\n---\nALPHA-CRYSTAL-BODY\n');
  await fake('script', {
    tasks: [
      {
        name: 'chat.turn',
        frames: [{ frame: { type: 'text', content: 'See [[Crystal_alpha]], [[../proj/intro]] and [[Crystal_missing]].' } }],
        final: { status: 'done' },
      },
    ],
  });
  await openChat(page);
  const opened = await recordOpenerCalls(page);
  const panel = page.getByTestId('chat-panel');
  await panel.locator('textarea').fill('Where is alpha?');
  await panel.locator('textarea').press('Enter');
  const answer = panel.locator('.chat-message--assistant');
  await expect(answer.getByRole('link', { name: '⬡ Crystal_alpha' })).toBeVisible();
  await expect(answer.getByRole('link')).toHaveCount(1);
  await expect(answer).toContainText('◦ ../proj/intro');
  await expect(answer).toContainText('⬡ Crystal_missing');

  await answer.getByRole('link', { name: '⬡ Crystal_alpha' }).hover();
  await expect(answer.getByRole('tooltip')).toHaveText('ALPHA-CRYSTAL-BODY');
  await answer.getByRole('link', { name: '⬡ Crystal_alpha' }).click();
  await expect(page.getByRole('heading', { name: 'Crystal_alpha.md' })).toBeVisible();
  expect(opened).toEqual([]);

  // The conversation is a note of the history: a new chat clears the screen, the drawer brings it back.
  await panel.getByRole('button', { name: 'New chat' }).click();
  await expect(panel).toContainText('The Quorvant awaits your command.');
  await panel.getByRole('button', { name: 'History' }).click();
  const row = page.getByTestId('chat-history-row');
  await expect(row).toHaveCount(1);
  await expect(row).toContainText('Auto');
  await row.locator('.chat-drawer__open').click();
  await expect(panel.locator('.chat-message--user')).toContainText('Where is alpha?');
  await expect(panel.locator('.chat-message--assistant').getByRole('link', { name: '⬡ Crystal_alpha' })).toBeVisible();
});

test('an attached image is re-encoded and saved beside the history as .jpg, one file per attachment', async ({ page }) => {
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
  const assets = join(vault, 'QUORVANTIS', 'history', 'assets');
  await openChat(page);
  const panel = page.getByTestId('chat-panel');
  for (const round of [1, 2]) {
    await panel.getByTestId('chat-file-input').setInputFiles({ name: 'shot.png', mimeType: 'image/png', buffer: png });
    await expect(page.getByTestId('chat-context')).toContainText('shot.png');
    await panel.locator('textarea').fill(`look ${round}`);
    await panel.locator('textarea').press('Enter');
    await expect(panel.locator('.chat-message--assistant')).toHaveCount(round);
    await expect(panel.locator('.chat-message--assistant').nth(round - 1)).toContainText('Hello from the fake service.');
  }
  const names = (readdirSync(assets) as string[]).sort();
  expect(names).toHaveLength(2);
  for (const name of names) {
    expect(name).toMatch(/^img_\d+(_\d+)?\.jpg$/);
    expect([...readFileSync(join(assets, name)).subarray(0, 2)]).toEqual([0xff, 0xd8]);
  }
  // The picture went out once per turn, as the file the user attached.
  const submits = (await fake('log')).filter((entry: { path: string }) => entry.path === '/api/task/submit-async');
  expect(submits.map((entry: { body: string }) => JSON.parse(entry.body).params.files?.[0]?.name)).toEqual(['shot.png', 'shot.png']);
  await expect(panel.locator('.chat-message--user img')).toHaveCount(2);
});

test('the history drawer renames, pins and, once confirmed, deletes a conversation note', async ({ page }) => {
  await openChat(page);
  await recordEvents(page);
  const panel = page.getByTestId('chat-panel');
  await panel.locator('textarea').fill('Plan the trip');
  await panel.locator('textarea').press('Enter');
  await expect(panel.locator('.chat-message--assistant')).toContainText('Hello from the fake service.');
  const history = join(vault, 'QUORVANTIS', 'history');
  const [note] = readdirSync(history).filter((name) => name.endsWith('.md'));
  const notePath = join(history, note!);

  await panel.getByRole('button', { name: 'History' }).click();
  const row = page.getByTestId('chat-history-row');
  await row.getByRole('button', { name: 'Rename' }).click();
  await row.locator('input').fill('Trip "A" \\ B');
  await row.locator('input').press('Enter');
  await expect(row.locator('.chat-drawer__title')).toHaveText('Trip "A" \\ B');
  const renamed = readFileSync(notePath, 'utf8');
  expect(renamed).toContain('\ntitle: "Trip \\"A\\" \\\\ B"\n');
  expect(renamed).toContain('\ntitle_manual: true\n');

  await row.getByRole('button', { name: 'Pin' }).click();
  await expect(row.getByRole('button', { name: 'Unpin' })).toBeVisible();
  await expect(page.locator('.chat-drawer h4')).toHaveText(['PINNED']);
  expect(readFileSync(notePath, 'utf8')).toMatch(/\npinned: true\npinnedAt: \d{4}-/);

  const seen = await dialogCount(page);
  await row.getByRole('button', { name: 'Delete' }).click();
  await expect.poll(async () => (await recordedEvents(page, 'test:dialog')).length).toBeGreaterThan(seen);
  const asked = (await recordedEvents(page, 'test:dialog'))[seen]!;
  expect(asked.payload.options.message).toBe('Delete "Trip "A" \\ B"? This action cannot be undone.');
  await answerDialog(page, true, seen);
  await expect(row).toHaveCount(0);
  await expect.poll(() => existsSync(notePath)).toBe(false);
  await expect(panel).toContainText('The Quorvant awaits your command.');
});

test('"Insert into current document" waits on the answer as an append card and writes only once approved', async ({ page }) => {
  const doc = join(vault, 'proj', 'intro.md');
  await fake('script', {
    tasks: [{ name: 'chat.turn', frames: [{ frame: { type: 'text', content: 'INSERTED-ANSWER-TEXT' } }], final: { status: 'done' } }],
  });
  await openChat(page, doc);
  const panel = page.getByTestId('chat-panel');
  await panel.locator('textarea').fill('Write a line');
  await panel.locator('textarea').press('Enter');
  const answer = panel.locator('.chat-message--assistant');
  await expect(answer).toContainText('INSERTED-ANSWER-TEXT');
  await expect(answer.getByRole('button', { name: 'More' })).toBeVisible();
  await answer.getByRole('button', { name: 'More' }).click();
  await answer.getByRole('menuitem', { name: 'Insert into current document' }).click();

  const card = page.getByTestId('confirmation-card');
  await expect(card).toContainText('Needs your OK');
  await expect(card).toContainText('Nothing is written unless you tap.');
  await expect(card.getByRole('button', { name: /Not yet/ })).toBeVisible();
  expect(readFileSync(doc, 'utf8')).toBe('# Intro\nPUBLIC-INTRO-TEXT\n');

  await card.getByRole('button', { name: /^A\s*Append/ }).click();
  await expect(card).toContainText('You chose “Append”');
  await expect.poll(() => readFileSync(doc, 'utf8')).toBe('# Intro\nPUBLIC-INTRO-TEXT\n\n\nINSERTED-ANSWER-TEXT\n');
  await expect(answer).toContainText('INSERTED-ANSWER-TEXT');
  await expect(answer).not.toContainText('⚠️');
});
