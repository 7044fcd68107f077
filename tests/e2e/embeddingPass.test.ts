// The vault's background embedding end to end: the real UI and core through `quorvantis --serve`,
// the fake remote service embedding the notes, the sidebar's progress, the change path after an
// edit, and recall answering from the vectors the pass stored.
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, statSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp, writeSettings } from './bridgeHelpers';
import { fake, loggedBodies } from './fakeRemoteHelpers';
import { fixtureFolder, showFiles, treeRow, url } from './vaultHelpers';

const test_key = 'test-key';
const notes: Record<string, string> = {
  'notes/harbour.md': '# Harbour plan\n\nThe zephyrine harbour opens in spring.\n',
  'notes/budget.md': '# Budget\n\nThe quarterly budget review is on Monday.\n',
  'journal.md': '# Journal\n\nA quiet day of reading.\n',
};

let vault: ReturnType<typeof fixtureFolder>;
test.beforeEach(async () => {
  vault = fixtureFolder('embed-pass');
  mkdirSync(join(vault.path, 'notes'));
  for (const [path, text] of Object.entries(notes)) writeFileSync(join(vault.path, path), text);
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

/** Opens the fixture vault with the key in the credential store, the way a returning user starts. */
async function openVault(page: Page, settings: Record<string, unknown> = {}) {
  if (process.env.QV_E2E_CONSOLE) page.on('console', (m) => console.log('[page]', m.type(), m.text()));
  const item = { service: 'quorvantis', account: 'api-key' };
  expect((await bridgeCall(url(), { kind: 'service', service: 'credentials', op: 'set', args: { ...item, secret: test_key } })).ok).toBe(true);
  await writeSettings(url(), { vaultPath: vault.path, editorSession: { openTabs: [], activeFile: null }, ...settings });
  await bridgeCall(url(), { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  await page.goto(url());
}

const documentEmbeds = async () => (await loggedBodies('POST', '/api/embedding/embed_text')).filter((body) => body.purpose === 'document');
const sha256 = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');

test('a first opening embeds each note once and shows its progress; a reopening sends nothing; two quick saves send one', async ({ page }) => {
  // The first embedding answers late, so that the pass is seen running with the other two done.
  await fake('script', { endpoints: { embed: [{ pass: true, delay_ms: 3000 }] } });
  await openVault(page);
  const bar = page.getByTestId('embedding-index-bar');
  await expect(bar).toContainText('Indexing…');
  await expect(bar).toContainText('2 / 3');
  await expect(bar.getByRole('progressbar', { name: 'Vector index progress' })).toHaveAttribute('aria-valuenow', '66');
  await expect(bar).toContainText('Indexed');
  await expect(bar).toContainText('3 / 3');
  await expect(bar.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '100');
  await expect(bar).toBeHidden({ timeout: 15_000 });

  const bodies = await documentEmbeds();
  expect(bodies.map((body) => body.text).sort()).toEqual(Object.values(notes).sort());
  for (const body of bodies) {
    expect(body).toEqual({
      text: body.text,
      purpose: 'document',
      embedding_event_id: expect.stringMatching(/^embedding_[0-9a-f]{32}$/),
      vault_context: { namespace: 'master' },
    });
  }
  // Each note's vector is stored under its content hash.
  for (const [path, text] of Object.entries(notes)) {
    const stored = await bridgeCall(page, {
      kind: 'invoke',
      cmd: 'embedding_check_skip',
      args: { filePath: join(vault.path, path), contentHash: sha256(text) },
    });
    expect(stored).toEqual({ ok: true, value: true });
  }

  // Reopening: every note is unchanged since the pass saw it, so nothing is asked of the service.
  await fake('reset', {});
  await page.reload();
  await expect(bar).toContainText('Indexed');
  await expect(bar).toContainText('3 / 3');
  expect(await documentEmbeds()).toEqual([]);
  await expect(bar).toBeHidden({ timeout: 15_000 });

  // Two saves of one note within two seconds: the watcher hands the note over once.
  await showFiles(page);
  await treeRow(page, join(vault.path, 'journal.md')).click();
  await expect(page.getByTestId('editor-host')).toHaveAttribute('aria-busy', 'false');
  await page.locator('.cm-line', { hasText: 'A quiet day of reading.' }).click();
  await page.keyboard.press('End');
  const journal = join(vault.path, 'journal.md');
  await page.keyboard.type(' Rain', { delay: 100 + Math.random() * 50 });
  await expect(page.getByTestId('save-status')).toHaveText('✓');
  await expect.poll(() => readFileSync(journal, 'utf8')).toBe('# Journal\n\nA quiet day of reading. Rain\n');
  const firstSave = statSync(journal).mtimeMs;
  await page.keyboard.type('!', { delay: 100 });
  await expect(page.getByTestId('save-status')).toHaveText('✓');
  const saved = '# Journal\n\nA quiet day of reading. Rain!\n';
  await expect.poll(() => readFileSync(journal, 'utf8')).toBe(saved);
  // The second save follows the first by the editor's one-second autosave delay and the save
  // itself; on a heavily loaded machine that can outlast the watcher's two quiet seconds, and a
  // second handover is then right. Half a second is left for the events' way to the page.
  const gapMs = statSync(journal).mtimeMs - firstSave;
  await expect
    .poll(async () => bridgeCall(page, { kind: 'invoke', cmd: 'embedding_check_skip', args: { filePath: journal, contentHash: sha256(saved) } }))
    .toEqual({ ok: true, value: true });
  const sent = (await documentEmbeds()).map((body) => body.text);
  if (gapMs < 1500) expect(sent, `saves ${Math.round(gapMs)} ms apart`).toEqual([saved]);
  else expect([[saved], ['# Journal\n\nA quiet day of reading. Rain\n', saved]], `saves ${Math.round(gapMs)} ms apart`).toContainEqual(sent);
});

/** The page's recall answers, in order, as the core sent them over the bridge. */
function recordRecallAnswers(page: Page): Array<{ groups: Array<{ hits: Array<{ file_path: string; trust_evidence: { routing_path: string[] } }> }> }> {
  const answers: ReturnType<typeof recordRecallAnswers> = [];
  page.on('response', async (response) => {
    if (!response.url().endsWith('/__bridge/call')) return;
    const call = JSON.parse(response.request().postData() ?? '{}') as { kind?: string; cmd?: string };
    if (call.kind !== 'invoke' || call.cmd !== 'cfp_recall') return;
    const reply = (await response.json()) as { ok: boolean; value?: unknown };
    if (reply.ok) answers.push(reply.value as (typeof answers)[number]);
  });
  return answers;
}

const done = (text: string) => ({
  name: 'chat.turn',
  frames: [{ frame: { type: 'text', content: text } }],
  final: { status: 'done', result: { outcome: 'completed', response_text: text, tool_requests: [] } },
});

const submittedPrompts = async () =>
  ((await fake('log')) as Array<{ method: string; path: string; body: string }>)
    .filter((entry) => entry.method === 'POST' && entry.path === '/api/task/submit-async')
    .map((entry) => (JSON.parse(entry.body) as { params: { system_prompt: string } }).params.system_prompt);

// The full-text layer needs every word of a question in one note, so a question asked in words
// (rather than one keyword) finds nothing there; the vector layer finds the note by its words.
test('recall is whole: a question on a newly opened vault recalls the one note holding its word, through the vectors the pass stored', async ({ page }) => {
  // The server is shared with earlier files, some of which turn memory off: this one asks for the
  // default mode itself.
  await openVault(page, { memoryMode: 'smart' });
  const answers = recordRecallAnswers(page);
  await fake('script', { tasks: [done('Noted.')] });
  const input = page.getByPlaceholder('Ask the Quorvant…');
  await input.click();
  await page.keyboard.type('When does the zephyrine harbour open?', { delay: 100 + Math.random() * 50 });
  // The pass of three notes is over long before a question is typed; waiting for it keeps a
  // loaded machine from turning this into a race. Its bar says "Indexed" for a few seconds and
  // then goes, so either counts once the three notes were sent.
  await expect.poll(async () => (await documentEmbeds()).length).toBe(3);
  const bar = page.getByTestId('embedding-index-bar');
  await expect.poll(async () => (await bar.count()) === 0 || /Indexed/.test((await bar.textContent()) ?? '')).toBe(true);
  await page.keyboard.press('Enter');
  await expect(page.locator('.chat-message--assistant').last()).toContainText('Noted.');

  const [prompt] = await submittedPrompts();
  expect(prompt).toMatch(/<memory_context>\n[^\n]*\n\n(- [^\n]*\n)*- \[\[harbour\]\][^\n]*zephyrine[\s\S]*<\/memory_context>\n*$/);
  await expect.poll(() => answers.length).toBe(1);
  const harbour = answers[0]!.groups.flatMap((group) => group.hits).find((hit) => hit.file_path === join(vault.path, 'notes/harbour.md'));
  expect(harbour?.trust_evidence.routing_path).toContain('vec');
});

// The crystal layer: a crystal note distilled from the harbour note answers the same question by
// its terms, once the crystal index client has indexed it at the opening.
test('recall is whole: the crystal layer answers too, from a crystal note indexed at the opening', async ({ page }) => {
  const crystal = join(vault.path, 'QUORVANTIS', 'crystals', 'Crystal_harbour.md');
  mkdirSync(join(vault.path, 'QUORVANTIS', 'crystals'), { recursive: true });
  writeFileSync(
    crystal,
    '---\nid: crys-0a1b2c3d4e5f\ntype: crystal\nstatus: crystallized\ntitle: Zephyrine harbour\nconfidence: 0.7\n---\n# Zephyrine harbour\n\nThe zephyrine harbour opens in spring. ^p1\n',
  );
  await openVault(page, { memoryMode: 'smart' });
  const answers = recordRecallAnswers(page);
  await fake('script', { tasks: [done('Noted.')] });
  await expect.poll(async () => (await documentEmbeds()).length).toBe(4);
  const input = page.getByPlaceholder('Ask the Quorvant…');
  await input.click();
  await page.keyboard.type('zephyrine harbour', { delay: 100 + Math.random() * 50 });
  await page.keyboard.press('Enter');
  await expect(page.locator('.chat-message--assistant').last()).toContainText('Noted.');

  await expect.poll(() => answers.length).toBe(1);
  const hits = answers[0]!.groups.flatMap((group) => group.hits);
  const fromCrystal = hits.find((hit) => hit.trust_evidence.routing_path.includes('crystal'));
  expect(fromCrystal?.file_path).toBe(crystal);
  const [prompt] = await submittedPrompts();
  expect(prompt).toContain('Zephyrine harbour');
});

// The vault carries what the service last published: opening it pulls the manifest and the policy
// and mirrors both into its hidden folder, before and without any turn.
test('opening a vault mirrors the foundry manifest and policy into it without a turn', async ({ page }) => {
  await openVault(page);
  const policy = join(vault.path, '.quorvantis', 'foundry-policy', 'policy.yaml');
  const capability = join(vault.path, '.quorvantis', 'foundry-manifest', 'quor.vault.read.md');
  await expect.poll(() => existsSync(policy) && existsSync(capability)).toBe(true);
  expect(readFileSync(policy, 'utf8').split('\n').slice(0, 3)).toEqual([
    '# Foundry policy subset — frontend cache (GET /api/foundry/policy)',
    '# Auto-synced by FoundryPolicyService · do not edit by hand.',
    '# Source of truth: backend foundry/policy.yaml (ZE RAV sealed shape).',
  ]);
  expect(readFileSync(capability, 'utf8')).toContain('# quor.vault.read');
  const paths = ((await fake('log')) as Array<{ method: string; path: string }>).map((entry) => `${entry.method} ${entry.path}`);
  expect(paths).toEqual(expect.arrayContaining(['GET /api/foundry/manifest', 'GET /api/foundry/policy']));
  expect(paths).not.toContain('POST /api/task/submit-async');
});
