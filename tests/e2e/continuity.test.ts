// Context continuity end to end: a long conversation's continuity decision (also after a reload),
// its context atlas and the index maintenance that keeps it current, and the continuity menu of
// a frozen atlas. The real UI and core through `quorvantis --serve`, the fake service steered by
// "/fake continuity", and the atlas files read back from the vault on disk.
import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp, writeSettings } from './bridgeHelpers';
import { fake, loggedRequests, remote } from './fakeRemoteHelpers';
import { removeFolder, url } from './vaultHelpers';

const submitsOf = async (name: string) => (await loggedRequests()).filter((entry) => entry.path === '/api/task/submit-async' && entry.body?.name === name);

let vault = '';
test.beforeEach(async () => {
  vault = mkdtempSync(join(tmpdir(), 'qv-e2e-continuity-'));
  // Every flow here relies on the service's default answers (its policy offers no context tools) unless it says otherwise.
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  removeFolder(vault);
});

/** The fixture vault with the chat in view, memory off, English, and the test key stored. */
async function openChat(page: Page) {
  await leaveApp(page);
  expect(
    (await bridgeCall(url(), { kind: 'service', service: 'credentials', op: 'set', args: { service: 'quorvantis', account: 'api-key', secret: 'test-key' } }))
      .ok,
  ).toBe(true);
  await writeSettings(url(), { vaultPath: vault, memoryMode: 'off' });
  await bridgeCall(url(), { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  await page.goto(url());
  await expect(page.getByPlaceholder('Ask the Quorvant…')).toBeVisible();
}

async function send(page: Page, text: string) {
  const input = page.getByPlaceholder('Ask the Quorvant…');
  await input.click();
  await input.pressSequentially(text, { delay: 100 });
  await input.press('Enter');
}

const history = () => join(vault, 'QUORVANTIS', 'history');
const notes = () => (existsSync(history()) ? readdirSync(history()).filter((name) => name.endsWith('.md')) : []);
const sha = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');
const atlasFolder = (note: string) => join(vault, '.quorvantis', 'conduit', 'context-atlas', sha(`QUORVANTIS/history/${note}`));
const manifestOf = (note: string) => readFileSync(join(atlasFolder(note), 'manifest.md'), 'utf8');
const manifestField = (note: string, key: string) => new RegExp(`^  ${key}: (.*)$`, 'm').exec(manifestOf(note))?.[1] ?? null;
const ownerField = (note: string, key: string) => new RegExp(`^${key}: (.*)$`, 'm').exec(manifestOf(note))?.[1] ?? null;
const pointerOf = (note: string) => join(atlasFolder(note), 'maintenance-pending.json');

const panel = (page: Page) => page.getByTestId('chat-panel');
const lastAnswer = (page: Page) => page.locator('.chat-message--assistant').last();
const card = (page: Page) => page.getByTestId('decision-card');
const condensed = 'Condensed earlier conversation into working context';

/** A first exchange, then "/fake continuity" until its card waits: answers the note's name. */
async function conversationAtTheDecision(page: Page): Promise<string> {
  await openChat(page);
  await send(page, 'hello');
  await expect(lastAnswer(page)).toContainText('Hello from the fake service.');
  await send(page, '/fake continuity');
  await expect(card(page)).toBeVisible();
  expect(notes()).toHaveLength(1);
  return notes()[0]!;
}

async function chooseIndex(page: Page) {
  await card(page)
    .getByRole('radio', { name: /Enable a long-term index/ })
    .click();
  await expect(lastAnswer(page)).toContainText('Continuing with a long-term index.');
}

test('a continuity decision waits in its card, also after a reload; the long-term index it enables answers the next turn', async ({ page }) => {
  const note = await conversationAtTheDecision(page);
  const expectCard = async () => {
    await expect(card(page)).toContainText('Your choice');
    await expect(card(page).getByRole('radiogroup', { name: 'Choose how to continue' })).toBeVisible();
    await expect(card(page).locator('label', { hasText: 'Enable a long-term index' })).toContainText('Recommended');
    await expect(card(page).locator('label', { hasText: 'Continue with the recent part' })).not.toContainText('Recommended');
    await expect(card(page)).toContainText('Nothing continues until you choose. Leaving this chat keeps this decision here.');
  };
  await expectCard();
  // The note keeps the waiting decision.
  expect(readFileSync(join(history(), note), 'utf8')).toContain('<!-- quorvantis:decision:v1 ');

  await page.reload();
  await expectCard();
  await chooseIndex(page);
  await expect(card(page).getByRole('radio', { name: /Enable a long-term index/ })).toBeChecked();
  await expect(card(page)).not.toContainText('Nothing continues until you choose.');

  const [waiting, chosen] = (await submitsOf('chat.turn')).slice(-2);
  expect(waiting!.body.params.message).toBe('/fake continuity');
  expect(waiting!.body.nonce).toBeUndefined();
  expect(chosen!.body.nonce).toMatch(/^context-continuity-decision_[0-9a-f]{40}-atlas$/);
  expect(chosen!.body.params.context_continuity).toMatchObject({ policy: 'atlas', selection: { option_id: 'atlas' } });
  expect(chosen!.body.nonce).toBe(`context-continuity-${chosen!.body.params.context_continuity.selection.decision_id}-atlas`);
  await expect.poll(() => manifestField(note, 'status')).toBe('active');
  expect(manifestField(note, 'context_continuity_policy')).toBe('atlas');

  // The background maintenance after the answer covers the whole conversation; the next turn goes
  // with the atlas protocol.
  await expect.poll(() => ownerField(note, 'indexed_through_ordinal')).toBe('4');
  await send(page, 'what did we decide?');
  await expect(lastAnswer(page)).toContainText('Hello from the fake service.');
  const next = (await submitsOf('chat.turn')).at(-1)!;
  expect(next.body.params.system_prompt).toContain('[Doziviv active Context Atlas protocol]');
  expect(next.body.params.context_atlas).toMatchObject({ indexed_through_ordinal: 4 });
  await expect(page.getByText('Decision continuation is unavailable; reopen the task and retry')).toHaveCount(0);
});

test('maintenance held while the page reloads is resumed, not sent again; a short cover stops the next turn before it is sent', async ({ page }) => {
  const note = await conversationAtTheDecision(page);
  await fake('continuity', { hold: true });
  await chooseIndex(page);
  await expect.poll(async () => (await submitsOf('conduit.context.index')).length).toBe(1);
  const [maintenance] = await submitsOf('conduit.context.index');
  expect(maintenance!.body.params.message).toBe('[Doziviv Context Atlas background maintenance boundary]');
  expect(maintenance!.body.params.history).toHaveLength(4);
  await expect.poll(() => existsSync(pointerOf(note))).toBe(true);
  expect(JSON.parse(readFileSync(pointerOf(note), 'utf8')).task_id).toBe((await fake('tasks')).find((task: any) => task.status === 'running')?.task_id);

  await page.reload();
  await expect(page.getByPlaceholder('Ask the Quorvant…')).toBeVisible();
  await panel(page).getByRole('button', { name: 'History' }).click();
  await page.locator(`[data-testid="chat-history-row"][data-filename="${note}"] .chat-drawer__open`).click();
  await expect(lastAnswer(page)).toContainText('Continuing with a long-term index.');
  await expect(lastAnswer(page).locator('.chat-step', { hasText: condensed })).toHaveCount(1);

  // The held task ends covering one message short: the resumed run takes it in.
  await fake('continuity', { cover_short: 1 });
  await fake('continuity', { release: true });
  await expect.poll(() => existsSync(pointerOf(note))).toBe(false);
  await expect(lastAnswer(page).locator('.chat-step', { hasText: condensed })).toHaveCount(2);
  expect(await submitsOf('conduit.context.index')).toHaveLength(1);
  expect(ownerField(note, 'indexed_through_ordinal')).toBe('3');

  // The next turn's maintenance cannot cover the conversation: nothing goes to the AI.
  const turnsBefore = (await submitsOf('chat.turn')).length;
  await send(page, 'and now?');
  await expect(lastAnswer(page).locator('.chat-answer')).toHaveText(
    'Earlier working context could not be verified, so this turn was not sent to AI. The original conversation is still on this device. Please retry.',
  );
  expect(await submitsOf('chat.turn')).toHaveLength(turnsBefore);
  // The one maintenance the turn ran first asked for the four messages before it.
  const index = await submitsOf('conduit.context.index');
  expect(index[1]!.body.params.history).toHaveLength(4);
  await expect.poll(() => readFileSync(join(history(), note), 'utf8')).toContain('Earlier working context could not be verified');
});

test('an indexed message edited by hand freezes the atlas until it is rebuilt from the conversation', async ({ page }) => {
  const note = await conversationAtTheDecision(page);
  await chooseIndex(page);
  await expect.poll(() => ownerField(note, 'indexed_through_ordinal')).toBe('4');
  const path = join(history(), note);
  writeFileSync(path, readFileSync(path, 'utf8').replace('## User\nhello\n', '## User\nhello there\n'));

  await panel(page).getByRole('button', { name: 'Context continuity' }).click();
  const menu = page.getByTestId('continuity-menu');
  await expect(menu).toContainText('This conversation changed after it was indexed. The old index is frozen and will not be used.');
  await expect(menu).toContainText('Index status: source_changed');
  await menu.getByRole('button', { name: 'Rebuild from the current conversation' }).click();
  await expect(menu).toContainText('Index status: base_only');
  await expect(menu).not.toContainText('This conversation changed after it was indexed.');
  expect(manifestField(note, 'status')).toBe('base_only');
  expect(ownerField(note, 'indexed_through_ordinal')).toBe('0');
  expect(readdirSync(join(atlasFolder(note), 'retirements'))).toHaveLength(1);
  await menu.getByRole('radio', { name: 'Use recent conversation only' }).click();
  await expect(menu).toContainText('Current policy: Use recent conversation only');
  expect(manifestField(note, 'context_continuity_policy')).toBe('recent_only');
});

test('a copy of a conversation with another history freezes both until one is confirmed as canonical', async ({ page }) => {
  await openChat(page);
  await send(page, 'hello');
  await expect(lastAnswer(page)).toContainText('Hello from the fake service.');
  const [original] = notes();
  await expect.poll(() => existsSync(join(atlasFolder(original!), 'manifest.md'))).toBe(true);
  const copy = '20200101_000000.md';
  copyFileSync(join(history(), original!), join(history(), copy));
  writeFileSync(join(history(), copy), readFileSync(join(history(), copy), 'utf8').replace('Hello from the fake service.', 'Another answer.'));

  await panel(page).getByRole('button', { name: 'History' }).click();
  await page.locator(`[data-testid="chat-history-row"][data-filename="${copy}"] .chat-drawer__open`).click();
  await expect(lastAnswer(page)).toContainText('Another answer.');
  await panel(page).getByRole('button', { name: 'Context continuity' }).click();
  const menu = page.getByTestId('continuity-menu');
  await expect(menu).toContainText('Two histories claim this session. Both are frozen; confirm whether this one is canonical.');
  await expect(menu.getByRole('radio', { name: 'Ask when continuity is needed' })).toBeDisabled();
  await menu.getByRole('button', { name: 'Use this history as canonical' }).click();
  await expect(menu.getByRole('status')).toHaveText('Canonical history confirmed. Long-term context can continue from this conversation.');
  await expect(menu).toContainText('Index status: base_only');
  expect(manifestField(copy, 'status')).toBe('base_only');
  expect(manifestField(original!, 'status')).toBe('conflict');
  await expect(menu.getByRole('radio', { name: 'Ask when continuity is needed' })).toBeEnabled();
});

test('two pages that open one conversation share its one maintenance task and leave one atlas', async ({ page, context }) => {
  const note = await conversationAtTheDecision(page);
  await fake('continuity', { hold: true });
  await chooseIndex(page);
  await expect.poll(() => existsSync(pointerOf(note))).toBe(true);

  const other = await context.newPage();
  await other.goto(url());
  await expect(other.getByPlaceholder('Ask the Quorvant…')).toBeVisible();
  await other.getByTestId('chat-panel').getByRole('button', { name: 'History' }).click();
  await other.locator(`[data-testid="chat-history-row"][data-filename="${note}"] .chat-drawer__open`).click();
  await expect(other.locator('.chat-message--assistant').last()).toContainText('Continuing with a long-term index.');
  await fake('continuity', { release: true });
  await expect.poll(() => existsSync(pointerOf(note))).toBe(false);
  await expect.poll(() => ownerField(note, 'indexed_through_ordinal')).toBe('4');
  expect(manifestField(note, 'status')).toBe('active');
  expect(await submitsOf('conduit.context.index')).toHaveLength(1);
  expect((await loggedRequests()).filter((entry) => entry.path.endsWith('/cancel'))).toEqual([]);
  expect(existsSync(join(atlasFolder(note), 'conflicts'))).toBe(false);
  await leaveApp(other);
  await other.close();
});

test('a lookup in the long-term index leaves a step whose evidence quotes the earlier message', async ({ page }) => {
  // Only this flow offers the model the index tools; the policy is pulled when the page opens.
  const policy = await fetch(`${remote()}/api/foundry/policy`, { headers: { Authorization: 'Bearer test-key' } }).then((response) => response.json());
  const allowlist = [...policy.orchestration.model_allowlist, 'conduit.context.lookup', 'conduit.context.rehydrate'];
  await fake('policy', { ...policy, orchestration: { ...policy.orchestration, model_allowlist: allowlist } });
  const note = await conversationAtTheDecision(page);
  await chooseIndex(page);
  await expect.poll(() => ownerField(note, 'indexed_through_ordinal')).toBe('4');

  const step = (step_n: number, text: string, tool_requests: unknown[]) => ({
    name: 'chat.turn',
    step_n,
    frames: [{ frame: { type: 'text', content: text } }],
    final: { status: 'done', result: { outcome: tool_requests.length > 0 ? 'requires_action' : 'completed', response_text: text, tool_requests } },
  });
  const lookup = { call_id: 'call_l1', capability_id: 'conduit.context.lookup', arguments: { query: 'hello topic' } };
  await fake('script', { tasks: [step(1, 'Looking back.', [lookup]), step(2, 'You began with a greeting.', [])] });
  await send(page, 'how did I start?');
  await expect(lastAnswer(page).locator('.chat-answer').last()).toHaveText('You began with a greeting.');
  await expect(page.locator('.chat-message--assistant[data-streaming]')).toHaveCount(0);

  // The lookup's evidence: a message found by its words quotes it whole, one found through the
  // index's entry quotes that entry's evidence; both proved against the atlas when opened.
  await lastAnswer(page)
    .getByRole('button', { name: /^Found \d+/ })
    .click();
  for (const [ordinal, label, quote] of [
    [1, 'Original message 1', 'hello'],
    [3, 'Earlier topic', '/fake continuity'],
  ] as const) {
    const row = lastAnswer(page)
      .getByTestId('step-ref')
      .filter({ hasText: `This chat · message ${ordinal}` });
    await expect(row.locator('.step-ref__label')).toHaveText(label);
    await row.locator('.step-ref__head').click();
    await expect(row.locator('.step-ref__snippet')).toHaveText(quote);
    await expect(row.getByRole('button', { name: 'Go to original' })).toBeVisible();
  }
});
