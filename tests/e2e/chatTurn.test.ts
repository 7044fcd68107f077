// Chat turns end to end: the real UI and core through `quorvantis --serve`, the fake remote
// service scripted per test, and the history note read back from the vault on disk.
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp, writeSettings, type BridgeTarget } from './bridgeHelpers';
import { fake, remote } from './fakeRemoteHelpers';
import { removeFolder } from './vaultHelpers';

const url = () => process.env.QUORVANTIS_E2E_URL!;

interface LogEntry {
  method: string;
  path: string;
  query: Record<string, string>;
  body: any;
}

// The fake logs each request body as its raw text.
const fakeLog = async (): Promise<LogEntry[]> =>
  ((await fake('log')) as Array<LogEntry & { body: string }>).map((entry) => {
    let body: unknown = entry.body;
    try {
      body = entry.body === '' ? null : JSON.parse(entry.body);
    } catch {
      // not JSON: kept as text
    }
    return { ...entry, body };
  });
const submits = async () =>
  (await fakeLog()).filter((entry) => entry.method === 'POST' && entry.path === '/api/task/submit-async' && entry.body?.name === 'chat.turn');

const final = (response_text: string, tool_requests: unknown[] = []) => ({
  status: 'done',
  result: { outcome: tool_requests.length > 0 ? 'requires_action' : 'completed', response_text, tool_requests },
});

/** Sends `message` with memory always on and answers the turn's submit once the memory notice showed. */
async function sendWithMemory(page: Page, message: string) {
  await openChat(page, { settings: { memoryMode: 'always' } });
  await fake('script', { tasks: [{ name: 'chat.turn', frames: [{ frame: { type: 'text', content: 'Noted.' } }], final: final('Noted.') }] });
  await send(page, message);
  await expect(page.getByRole('status').filter({ hasText: '⬡ Radiza Devu → context loaded' })).toBeVisible();
  await expect(lastAnswer(page)).toHaveText('Noted.');
  const [submit] = await submits();
  return submit!;
}

/** A turn of two steps: text and one tool request, then the answer after the tool's result. */
function scriptToolTurn(first: string, request: unknown, second: string) {
  const step = (step_n: number, text: string, requests: unknown[]) => ({
    name: 'chat.turn',
    step_n,
    frames: [{ frame: { type: 'text', content: text } }],
    final: final(text, requests),
  });
  return fake('script', { tasks: [step(1, first, [request]), step(2, second, [])] });
}

let vault = '';
test.beforeEach(async () => {
  vault = mkdtempSync(join(tmpdir(), 'qv-e2e-chat-'));
  mkdirSync(join(vault, 'notes'));
  writeFileSync(join(vault, 'notes', 'a.md'), '# A\n\nThe old text of a.\n');
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  removeFolder(vault);
});

async function setKey(target: BridgeTarget, key: string): Promise<void> {
  const item = { service: 'quorvantis', account: 'api-key' };
  const answer =
    key === ''
      ? await bridgeCall(target, { kind: 'service', service: 'credentials', op: 'delete', args: item })
      : await bridgeCall(target, { kind: 'service', service: 'credentials', op: 'set', args: { ...item, secret: key } });
  expect(answer.ok).toBe(true);
}

/** Opens the fixture vault with the chat in view and the key (or none) in the credential store. */
async function openChat(page: Page, options: { key?: string; settings?: Record<string, unknown> } = {}) {
  await leaveApp(page);
  await setKey(url(), options.key ?? 'test-key');
  await writeSettings(url(), { vaultPath: vault, memoryMode: 'off', ...options.settings });
  await bridgeCall(url(), { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  await page.goto(url());
  const input = page.getByPlaceholder('Ask the Quorvant…');
  await expect(input).toBeVisible();
  return input;
}

async function send(page: Page, text: string) {
  const input = page.getByPlaceholder('Ask the Quorvant…');
  await input.fill(text);
  await input.press('Enter');
}

function historyNotes(): string[] {
  const folder = join(vault, 'QUORVANTIS', 'history');
  return existsSync(folder) ? readdirSync(folder).filter((name) => name.endsWith('.md')) : [];
}

function onlyNote(): string {
  const notes = historyNotes();
  expect(notes).toHaveLength(1);
  return readFileSync(join(vault, 'QUORVANTIS', 'history', notes[0]!), 'utf8');
}

// The answer's text as saved, without the marker line of its step lines (written after the text).
const answerOf = (note: string) =>
  note
    .slice(note.indexOf('## Assistant') + '## Assistant'.length)
    .replace(/\n*<!-- quorvantis:narrative:v\d+ [^>]* -->\s*$/, '')
    .trim();
// The rendered text of the last answer, without the actions shown under it: its latest part, since
// a confirmation card stands between what the answer said before it and after the decision.
const lastAnswer = (page: Page) => page.locator('.chat-message--assistant').last().locator('.chat-answer').last();

test('a streamed answer with a repeated frame and a dropped stream lands whole in its history note, fetched once and consumed once', async ({ page }) => {
  await openChat(page);
  await fake('script', {
    tasks: [
      {
        name: 'chat.turn',
        frames: [
          { frame: { seq: 1, type: 'text', content: 'Hel' } },
          { frame: { seq: 1, type: 'text', content: 'Hel' } },
          { frame: { seq: 2, type: 'text', content: 'lo' } },
          { drop_stream: true },
          { delay_ms: 200, frame: { seq: 3, type: 'text', content: '!' } },
        ],
        final: final('Hello!'),
      },
    ],
  });
  await send(page, 'Say hello');
  await expect(lastAnswer(page)).toHaveText('Hello!');
  await expect(page.locator('.chat-message--assistant[data-streaming]')).toHaveCount(0);
  await expect.poll(() => historyNotes().length).toBe(1);
  expect(historyNotes()[0]).toMatch(/^\d{8}_\d{6}\.md$/);
  await expect.poll(() => answerOf(onlyNote())).toBe('Hello!');
  const keys = onlyNote()
    .split('\n---')[0]!
    .split('\n')
    .map((line) => /^([a-z_]+):/.exec(line)?.[1])
    .filter(Boolean);
  expect(keys.slice(0, 4)).toEqual(['created', 'title', 'mode', 'context_session_id']);

  const results = async () => (await fakeLog()).filter((entry) => entry.method === 'GET' && entry.path.endsWith('/result-bytes'));
  await expect.poll(async () => (await results()).filter((entry) => entry.query.keep !== '1').length).toBe(1);
  expect((await results()).filter((entry) => entry.query.keep === '1')).toHaveLength(1);
});

test('without a key the chat asks for one; a revoked key leaves its reason as the answer', async ({ page }) => {
  await openChat(page, { key: '' });
  await send(page, 'hi');
  await expect(page.getByRole('status').filter({ hasText: 'Please configure your API Key in Settings.' })).toBeVisible();
  expect(await submits()).toHaveLength(0);
  expect(historyNotes()).toHaveLength(0);

  await openChat(page);
  await fake('script', { endpoints: { submit: [{ status: 401, body: { message: 'Key revoked' } }] } });
  await send(page, 'hi again');
  await expect(lastAnswer(page)).toHaveText('Error: ⚠️ Key revoked');
  await expect.poll(() => answerOf(onlyNote())).toBe('Error: ⚠️ Key revoked');
});

test('a write over an existing note waits on the card; “Save as a new file” writes the copy beside it', async ({ page }) => {
  await openChat(page);
  const write = { call_id: 'call_w1', capability_id: 'quor.vault.write', arguments: { path: 'notes/a.md', content: '# A\n\nThe new text.\n' } };
  await scriptToolTurn('I will rewrite a.', write, 'Saved it as a new file.');
  await send(page, 'Rewrite notes/a.md');
  const card = page.getByTestId('confirmation-card');
  await expect(card).toBeVisible();
  for (const text of ['Needs your OK', 'Overwrite', 'Save as a new file', 'Append instead, don’t overwrite', 'Not yet', 'Nothing is written unless you tap.']) {
    await expect(card.getByText(text, { exact: true })).toBeVisible();
  }
  await expect(card.getByText(`Replaces the current ${'# A\n\nThe old text of a.\n'.length} characters`)).toBeVisible();
  // Nothing runs while the card waits.
  expect(await submits()).toHaveLength(1);
  expect(existsSync(join(vault, 'notes', 'a（2）.md'))).toBe(false);

  await card.getByRole('button', { name: /Save as a new file/ }).click();
  await expect(card.getByText('You chose “Save as a new file”')).toBeVisible();
  await expect(lastAnswer(page)).toContainText('Saved it as a new file.');
  await expect.poll(() => existsSync(join(vault, 'notes', 'a（2）.md'))).toBe(true);
  expect(readFileSync(join(vault, 'notes', 'a（2）.md'), 'utf8')).toBe('# A\n\nThe new text.\n');
  expect(readFileSync(join(vault, 'notes', 'a.md'), 'utf8')).toBe('# A\n\nThe old text of a.\n');
  const steps = await submits();
  expect(steps.map((entry) => entry.body.step_n)).toEqual([1, 2]);
  expect(steps[1]!.body.params.tool_results[0]).toMatchObject({ call_id: 'call_w1', result: { status: 'ok' } });
});

test('a card below a long answer comes into view whole; settled, it shows the choice, and the answer after the decision follows it', async ({ page }) => {
  await page.setViewportSize({ width: 1360, height: 860 });
  await openChat(page);
  const before = Array.from({ length: 24 }, (_, n) => `Paragraph ${n + 1} of what I found before writing.`).join('\n\n');
  const write = { call_id: 'call_w3', capability_id: 'quor.vault.write', arguments: { path: 'notes/a.md', content: '# A\n\nThe new text.\n' } };
  await scriptToolTurn(before, write, 'Saved it as a new file.');
  const input = page.getByPlaceholder('Ask the Quorvant…');
  await input.click();
  await page.keyboard.type('Rewrite notes/a.md', { delay: 100 + Math.random() * 50 });
  await page.keyboard.press('Enter');
  const card = page.getByTestId('confirmation-card');
  await expect(card.getByRole('button', { name: /Save as a new file/ })).toBeVisible();
  const inView = async () => {
    const list = (await page.locator('.chat-panel__messages').boundingBox())!;
    const box = (await card.boundingBox())!;
    return box.y >= list.y - 1 && box.y + box.height <= list.y + list.height + 1;
  };
  await expect.poll(inView).toBe(true);

  await card.getByRole('button', { name: /Save as a new file/ }).click();
  await expect(card.getByText('You chose “Save as a new file”')).toBeVisible();
  await expect(lastAnswer(page)).toHaveText('Saved it as a new file.');
  await expect(page.locator('.chat-message--assistant[data-streaming]')).toHaveCount(0);
  await expect(card.getByText('Nothing is written unless you tap.')).toHaveCount(0);
  await expect(card.getByRole('button')).toHaveCount(0);
  // In turn order: what the model said before the card, the card, then its answer after the write.
  const parts = page.locator('.chat-message--assistant').last().locator('.chat-answer, [data-testid="confirmation-card"]');
  expect(
    await parts.evaluateAll((nodes) =>
      nodes.map((node) => (node.matches('[data-testid="confirmation-card"]') ? 'card' : node.textContent!.trim().split('\n')[0])),
    ),
  ).toEqual(['Paragraph 1 of what I found before writing.', 'card', 'Saved it as a new file.']);
  const cardBottom = await card.evaluate((node) => node.getBoundingClientRect().bottom);
  expect(await lastAnswer(page).evaluate((node) => node.getBoundingClientRect().top)).toBeGreaterThanOrEqual(cardBottom);
  await expect.poll(() => existsSync(join(vault, 'notes', 'a（2）.md'))).toBe(true);
  expect(readFileSync(join(vault, 'notes', 'a（2）.md'), 'utf8')).toBe('# A\n\nThe new text.\n');
});

test('with the policy capped at five steps the answer says it ran out of steps', async ({ page }) => {
  const policy = await fetch(`${remote()}/api/foundry/policy`, { headers: { Authorization: 'Bearer test-key' } }).then((response) => response.json());
  await fake('policy', { ...policy, orchestration: { ...policy.orchestration, max_steps_hard: 5 } });
  await openChat(page);
  const list = (n: number) => ({ call_id: `call_l${n}`, capability_id: 'quor.vault.list', arguments: { directory: 'notes' } });
  await fake('script', {
    tasks: [1, 2, 3, 4, 5].map((n) => ({
      name: 'chat.turn',
      step_n: n,
      frames: [{ frame: { type: 'text', content: `Looking ${n}.` } }],
      final: final(`Looking ${n}.`, [list(n)]),
    })),
  });
  await send(page, 'Keep listing');
  await expect(lastAnswer(page)).toContainText("I ran out of steps for this round before finishing. Ask me to keep going and I'll pick up from here.");
  await expect
    .poll(() => answerOf(onlyNote()).endsWith("I ran out of steps for this round before finishing. Ask me to keep going and I'll pick up from here."))
    .toBe(true);
  expect((await submits()).map((entry) => entry.body.step_n)).toEqual([1, 2, 3, 4, 5]);
});

test('recalled memory shows its notice and ends the sent system prompt', async ({ page }) => {
  writeFileSync(join(vault, 'notes', 'harbour.md'), '# Harbour plan\n\nThe zephyrine harbour opens in spring.\n');
  const submit = await sendWithMemory(page, 'zephyrine');
  const prompt: string = submit.body.params.system_prompt;
  expect(prompt.startsWith('<product_knowledge>')).toBe(true);
  // The conversation's own history note may be recalled beside the harbour note once the index
  // has seen it; the harbour note is among the recalled lines either way.
  expect(prompt).toMatch(/<memory_context>\n[^\n]*\n\n(- [^\n]*\n)*- \[\[harbour\]\][^\n]*zephyrine[\s\S]*<\/memory_context>\n*$/);
  expect(prompt.indexOf('<vault_context>')).toBeGreaterThan(0);
  expect(prompt.indexOf('<vault_context>')).toBeLessThan(prompt.indexOf('<memory_context>'));
  expect(submit.body.params.tools.map((tool: { name: string }) => tool.name)).toContain('quor_cognitive_recall');
});

/** Ends the one chat task the fake holds running, after `frames`, with `text` as its result. */
async function finishHeldTask(frames: unknown[], text: string): Promise<void> {
  const running = ((await fake('tasks')) as Array<{ task_id: string; status: string }>).filter((task) => task.status === 'running');
  expect(running).toHaveLength(1);
  await fake(`task/${running[0]!.task_id}`, { frames, final: final(text) });
}

const held = (first: string) => ({ tasks: [{ name: 'chat.turn', frames: [{ frame: { type: 'text', content: first } }], final: { hold: true } }] });

test('a reload while the service finishes the turn completes the answer in the same note, the message once', async ({ page }) => {
  await openChat(page);
  await fake('script', held('Hel'));
  await send(page, 'Tell me hello');
  await expect(lastAnswer(page)).toContainText('Hel');
  await expect.poll(() => historyNotes().length).toBe(1);
  await page.reload();
  await finishHeldTask([{ type: 'text', content: 'lo!' }], 'Hello!');
  await expect(lastAnswer(page)).toHaveText('Hello!');
  await expect.poll(() => answerOf(onlyNote())).toBe('Hello!');
  expect(onlyNote().split('## User')).toHaveLength(2);
  expect(onlyNote()).toContain('Tell me hello');
  await expect(page.locator('.chat-message--user .chat-message__text')).toHaveText(['Tell me hello']);
  // The recovered result is consumed once the note holds it.
  await expect
    .poll(async () => (await fakeLog()).filter((entry) => entry.method === 'GET' && entry.path.endsWith('/result-bytes') && entry.query.keep !== '1').length)
    .toBe(1);
});

test('a new conversation is titled from its message; a placeholder title from the service changes nothing, a fitting one replaces it', async ({ page }) => {
  const titleOf = () => /^title: "?([^"\n]*)"?$/m.exec(onlyNote())?.[1];
  const offerTitle = async (title: string) => {
    await expect.poll(async () => (await submits()).length).toBe(1);
    const [submit] = await submits();
    expect(submit!.body.session_id).toMatch(/^chat_session_[0-9a-f]{32}$/);
    await finishHeldTask([{ type: 'title_ready', session_id: submit!.body.session_id, title }], 'OK');
  };

  await openChat(page);
  await fake('script', held('O'));
  await send(page, '请帮我分析一下明星偶像的发展趋势？');
  await expect.poll(() => historyNotes().length).toBe(1);
  expect(titleOf()).toBe('偶像发展趋势');
  await offerTitle('New Chat');
  await expect(lastAnswer(page)).toHaveText('OK');
  await expect(page.locator('.chat-message--assistant[data-streaming]')).toHaveCount(0);
  expect(titleOf()).toBe('偶像发展趋势');

  rmSync(join(vault, 'QUORVANTIS', 'history'), { recursive: true, force: true });
  await fake('reset', {});
  await page.reload();
  await expect(page.getByPlaceholder('Ask the Quorvant…')).toBeVisible();
  await fake('script', held('O'));
  await send(page, '请帮我分析一下明星偶像的发展趋势？');
  await expect.poll(() => historyNotes().length).toBe(1);
  await offerTitle('「偶像产业发展趋势」');
  await expect.poll(titleOf).toBe('偶像产业发展趋势');
});

test('the stored model choice is what a turn asks for; a choice the catalog no longer has falls back to the default', async ({ page }) => {
  for (const { stored, model, effort } of [
    { stored: { model: 'claude-opus-5', effort: 'low' }, model: 'claude-opus-5', effort: 'low' },
    { stored: { model: 'retired-model', effort: 'xhigh' }, model: 'gemini-3.5-flash', effort: 'medium' },
  ]) {
    await fake('reset', {});
    rmSync(join(vault, 'QUORVANTIS'), { recursive: true, force: true });
    await openChat(page, { settings: { chatSelection: stored } });
    await send(page, 'Which model?');
    await expect(lastAnswer(page)).toHaveText('Hello from the fake service.');
    const [submit] = await submits();
    expect(submit!.body.params).toMatchObject({ requested_model: model, requested_effort: effort });
  }
  await writeSettings(page, { chatSelection: null });
});

test('a title the service finds after a reload still reaches the note through the resumed title watch', async ({ page }) => {
  const titleOf = () => /^title: "?([^"\n]*)"?$/m.exec(onlyNote())?.[1];
  await openChat(page);
  await fake('script', {
    tasks: [
      {
        name: 'chat.turn',
        frames: [{ frame: { type: 'text', content: 'OK' } }],
        final: { ...final('OK'), title_watch: { status: 'ready', expires_at: '2099-01-01T00:00:00Z' } },
      },
    ],
  });
  await send(page, '请帮我分析一下明星偶像的发展趋势？');
  await expect(lastAnswer(page)).toHaveText('OK');
  await expect(page.locator('.chat-message--assistant[data-streaming]')).toHaveCount(0);
  expect(titleOf()).toBe('偶像发展趋势');
  const [submit] = await submits();
  await page.reload();
  await expect(page.getByPlaceholder('Ask the Quorvant…')).toBeVisible();
  const [task] = (await fake('tasks')) as Array<{ task_id: string }>;
  await fake(`task/${task!.task_id}`, { frames: [{ type: 'title_ready', session_id: submit!.body.session_id, title: '「偶像产业发展趋势」' }] });
  await expect.poll(titleOf, { timeout: 15000 }).toBe('偶像产业发展趋势');
});

test('an HTML page the model writes is gate-checked at once; a missing document shell asks the model for one repair', async ({ page }) => {
  await openChat(page);
  const write = { call_id: 'call_h1', capability_id: 'quor.vault.write', arguments: { path: 'report.html', content: '<p>Quarterly report</p>' } };
  await scriptToolTurn('Writing the report.', write, 'It needs a fix.');
  await send(page, 'Make an HTML report');
  const card = page.getByTestId('confirmation-card');
  await expect(card.getByText('I want to create a new document and write this into it.')).toBeVisible();
  await card.getByRole('button', { name: /Write it/ }).click();
  await expect(lastAnswer(page)).toContainText('It needs a fix.');
  expect(readFileSync(join(vault, 'report.html'), 'utf8')).toBe('<p>Quarterly report</p>');
  const steps = await submits();
  expect(steps).toHaveLength(2);
  const result = steps[1]!.body.params.tool_results[0].result;
  expect(result.status).toBe('partial');
  expect(result.semantic_note).toContain('The landed HTML artifact report.html has deterministic blocking defects in its rendered quality gate.');
  expect(result.semantic_note).toContain('document_shell');
  // The method for HTML artifacts joins the prompt of the step after the write.
  expect(steps[0]!.body.params.system_prompt).not.toContain('<html_artifact_method');
  expect(steps[1]!.body.params.system_prompt).toContain('<html_artifact_method');
  const ledger = JSON.parse(readFileSync(join(vault, '.quorvantis', 'conduit', 'html-artifacts.json'), 'utf8'));
  expect(JSON.stringify(ledger)).toContain('"quality_status":"fail"');
  // The answer keeps the page as a card in its note, with the verdict.
  await expect.poll(() => /<!-- quorvantis:artifacts:v1 (\S+) -->/.test(onlyNote())).toBe(true);
  const cards = JSON.parse(Buffer.from(/<!-- quorvantis:artifacts:v1 (\S+) -->/.exec(onlyNote())![1]!, 'base64').toString('utf8'));
  expect(cards).toEqual([expect.objectContaining({ kind: 'document', path: 'report.html', html_quality_status: 'fail', html_quality_repair_count: 1 })]);
});

test('recall that matches a private note sends no byte of it, raw or Base64, while a shared match still loads', async ({ page }) => {
  const marker = 'zephyrine-PRIVATE-MARKER-7731';
  mkdirSync(join(vault, 'private'));
  writeFileSync(join(vault, 'private', 'secret.md'), `# Secret zephyrine\n\n${marker}\n`);
  writeFileSync(join(vault, 'notes', 'harbour.md'), '# Harbour\n\nThe zephyrine harbour opens in spring.\n');
  // The folder is made private through the server before the page opens on the vault.
  const invoke = async (cmd: string, args: Record<string, unknown>) => {
    const answer = await bridgeCall(url(), { kind: 'invoke', cmd, args });
    expect(answer.ok).toBe(true);
    return answer.value as any;
  };
  const registry = await invoke('sanctum_registry_ensure', { vaultPath: vault });
  const folder = await invoke('sanctum_marker_write', { dirPath: join(vault, 'private') });
  await invoke('sanctum_registry_save', { vaultPath: vault, registry: { ...registry, sanctum_ids: [folder.id] } });

  const submit = await sendWithMemory(page, 'zephyrine');
  expect(submit.body.params.system_prompt).toContain('[[harbour]]');
  expect(submit.body.params.vault_context).toEqual({ namespace: 'master' });

  const sent = JSON.stringify(await fake('log'));
  const encodings = [0, 1, 2].map((offset) =>
    Buffer.from('\0'.repeat(offset) + marker)
      .toString('base64')
      .slice(4, 20),
  );
  for (const needle of [marker, ...encodings]) expect(sent).not.toContain(needle);
  // The private note's recall hit is dropped: its name never enters the memory block.
  expect(submit.body.params.system_prompt).not.toMatch(/\[\[secret\]\]/);
});

test('the other choices on the card: “Not yet” keeps the text in the answer, “Overwrite” replaces the note', async ({ page }) => {
  const content = '# A\n\nThe new text.\n';
  for (const { choice, settled, shown, answer, file, steps } of [
    {
      choice: /Not yet/,
      settled: 'You chose “Not yet” · original unchanged',
      shown: 'The new text.',
      answer: content.trim(),
      file: '# A\n\nThe old text of a.\n',
      steps: [1],
    },
    { choice: /Overwrite/, settled: 'You chose “Overwrite”', shown: 'Replaced it.', answer: 'Replaced it.', file: content, steps: [1, 2] },
  ]) {
    await fake('reset', {});
    writeFileSync(join(vault, 'notes', 'a.md'), '# A\n\nThe old text of a.\n');
    rmSync(join(vault, 'QUORVANTIS'), { recursive: true, force: true });
    await openChat(page);
    await scriptToolTurn(
      'I will rewrite a.',
      { call_id: 'call_w2', capability_id: 'quor.vault.write', arguments: { path: 'notes/a.md', content } },
      'Replaced it.',
    );
    await send(page, 'Rewrite notes/a.md');
    const card = page.getByTestId('confirmation-card');
    await card.getByRole('button', { name: choice }).click();
    await expect(card.getByText(settled)).toBeVisible();
    await expect(lastAnswer(page)).toContainText(shown);
    await expect(page.locator('.chat-message--assistant[data-streaming]')).toHaveCount(0);
    await expect.poll(() => answerOf(onlyNote()).includes(answer)).toBe(true);
    expect(readFileSync(join(vault, 'notes', 'a.md'), 'utf8')).toBe(file);
    expect((await submits()).map((entry) => entry.body.step_n)).toEqual(steps);
  }
});

test('stopping a turn keeps only the stopped mark as its answer in the note', async ({ page }) => {
  await openChat(page);
  await fake('script', held('Some early text'));
  await send(page, 'Start something long');
  await expect(lastAnswer(page)).toContainText('Some early text');
  await page.getByRole('button', { name: 'Stop', exact: true }).click();
  await expect(lastAnswer(page)).toHaveText('(stopped)');
  await expect.poll(() => answerOf(onlyNote())).toBe('_(stopped)_');
});
