// The Flow end to end: a write waiting on its card outlives a reload through its pending run in
// the vault and writes once approved; the Flow card counts a held index run, and stopping it from
// the Flow view cancels it in its namespace; a conversation moves into a project and widens its
// memory scope. Every file the flows leave is read back from the vault.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { leaveApp, recordedEvents } from './bridgeHelpers';
import { openChatWithKey, typeMessage } from './chatHelpers';
import { fake, remote } from './fakeRemoteHelpers';
import { answerDialog, dialogCount, fixtureFolder } from './vaultHelpers';

const PROJECT = 'proj-6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f';
let vault = { path: '', remove: () => {} };

test.beforeEach(async () => {
  vault = fixtureFolder('flow');
  mkdirSync(join(vault.path, 'notes'));
  writeFileSync(join(vault.path, 'notes', 'a.md'), '# A\n\nThe old text of a.\n');
  // Settings relied on: the test key, English, memory off (no recall before a turn).
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

const final = (response_text: string, tool_requests: unknown[] = []) => ({
  status: 'done',
  result: { outcome: tool_requests.length > 0 ? 'requires_action' : 'completed', response_text, tool_requests },
});
const chatSubmits = async () =>
  ((await fake('log')) as Array<{ method: string; path: string; body: string }>)
    .filter((entry) => entry.method === 'POST' && entry.path === '/api/task/submit-async')
    .map((entry) => JSON.parse(entry.body))
    .filter((body) => body.name === 'chat.turn');

const historyFolder = () => join(vault.path, 'QUORVANTIS', 'history');
const notes = () => (existsSync(historyFolder()) ? readdirSync(historyFolder()).filter((name) => name.endsWith('.md')) : []);
const pendingPath = (runId: string) => join(vault.path, '.quorvantis', 'conduit', 'pending', `${runId}.json`);
const recordPath = (runId: string) => join(vault.path, '.quorvantis', 'conduit', 'flow', `${encodeURIComponent(runId)}.json`);
const readJson = (path: string) => JSON.parse(readFileSync(path, 'utf8'));
const flowStats = (page: Page) => page.getByTestId('card-flow').locator('.card__stats');

test('a write waiting on its card survives a reload; approving it then writes the note once', async ({ page }) => {
  await openChatWithKey(page, vault.path);
  const write = { call_id: 'call_w1', capability_id: 'quor.vault.write', arguments: { path: 'notes/b.md', content: '# B\n\nWritten after the reload.\n' } };
  await fake('script', {
    tasks: [{ name: 'chat.turn', step_n: 1, frames: [{ frame: { type: 'text', content: 'I will write b.' } }], final: final('I will write b.', [write]) }],
  });
  await typeMessage(page, 'Write notes/b.md');
  const card = page.getByTestId('confirmation-card');
  await expect(card.getByText('Needs your OK', { exact: true })).toBeVisible();

  // The pending run is in the vault, whole, in version 4.
  const [submit] = await chatSubmits();
  const runId = submit.run_id as string;
  await expect.poll(() => existsSync(pendingPath(runId))).toBe(true);
  const note = notes()[0]!;
  const pending = readJson(pendingPath(runId));
  expect(pending).toMatchObject({
    schema_version: 4,
    run_id: runId,
    chat_filename: note,
    step_n: 1,
    settled: [],
    carried: [],
    remaining: [{ call_id: 'call_w1', capability_id: 'quor.vault.write', provenance: { origin: 'provider', step_n: 1 } }],
    awaiting: { call_id: 'call_w1', capability_id: 'quor.vault.write', arguments: { path: 'notes/b.md', operation: 'create_new' } },
    finalize_without_tools: false,
    scope_snapshot: { boundProjectId: null, memberAbsPaths: [] },
  });
  expect(readFileSync(pendingPath(runId), 'utf8')).toBe(`${JSON.stringify(pending, null, 2)}\n`);
  expect(readdirSync(join(vault.path, '.quorvantis', 'conduit', 'pending'))).toEqual([`${runId}.json`]);
  await expect.poll(() => (existsSync(recordPath(runId)) ? readJson(recordPath(runId)).orchestration_state : null)).toBe('waiting_confirmation');
  await expect(flowStats(page)).toHaveText('1 running · 1 waiting for you');

  // The page goes away. The Flow still shows the run waiting; returning to its conversation
  // brings the card back.
  await page.reload();
  await expect(page.getByPlaceholder('Ask the Quorvant…')).toBeVisible();
  await expect(page.getByTestId('confirmation-card')).toHaveCount(0);
  await page.getByTestId('card-flow').click();
  const run = page.locator(`[data-testid="flow-run"][data-run-id="${runId}"]`);
  await expect(run.locator('.flow-run__title')).toHaveText('Write notes/b.md');
  await expect(run.getByTestId('flow-run-status')).toHaveText('Waiting for you');
  await run.getByRole('button', { name: 'Return to this conversation' }).click();
  const restored = page.getByTestId('confirmation-card');
  await expect(restored.getByText('Needs your OK', { exact: true })).toBeVisible();
  expect(existsSync(join(vault.path, 'notes', 'b.md'))).toBe(false);

  await restored.getByRole('button', { name: /Write it/ }).click();
  await expect(restored.getByText('You chose “Write it”')).toBeVisible();
  await expect(page.locator('.chat-message--assistant').last()).toContainText('Saved to notes/b.md');
  await expect.poll(() => existsSync(join(vault.path, 'notes', 'b.md'))).toBe(true);
  expect(readFileSync(join(vault.path, 'notes', 'b.md'), 'utf8')).toBe('# B\n\nWritten after the reload.\n');
  expect(existsSync(pendingPath(runId))).toBe(false);
  await expect.poll(() => readJson(recordPath(runId)).completion_kind).toBe('completed');
  // Nothing went back to the service: the continuation was gone, the approved call ran alone.
  expect(await chatSubmits()).toHaveLength(1);
  await expect(flowStats(page)).toHaveText('No tasks are running now');
});

test('the Flow card counts a held index run; "Stop this indexing run" cancels it in its namespace and the row reads "Stopped by you"', async ({ page }) => {
  // An index maintenance the service still runs, and the record the vault keeps of it.
  await fake('script', { tasks: [{ name: 'conduit.context.index', frames: [], final: { hold: true } }] });
  const submitted = await fetch(`${remote()}/api/task/submit-async`, {
    method: 'POST',
    headers: { Authorization: 'Bearer test-key', 'Content-Type': 'application/json' },
    body: JSON.stringify({ name: 'conduit.context.index', params: {}, namespace: 'master' }),
  });
  const taskId = ((await submitted.json()) as { task_id: string }).task_id;
  const runId = `task:${taskId}`;
  const now = new Date().toISOString();
  mkdirSync(join(vault.path, '.quorvantis', 'conduit', 'flow'), { recursive: true });
  const record = {
    schema_version: 3,
    run_id: runId,
    capability_name: 'conduit.context.index',
    title: 'Long-term index',
    current_activity: null,
    result_summary: null,
    artifacts: [],
    steps: [],
    chat_filename: null,
    uses_project_boundary_snapshot: false,
    orchestration_state: 'active',
    orchestration_step: 0,
    completion_kind: null,
    created_at: now,
    updated_at: now,
  };
  writeFileSync(recordPath(runId), JSON.stringify(record, null, 2));

  await openChatWithKey(page, vault.path);
  await expect(flowStats(page)).toHaveText('1 running · 0 waiting for you');
  await expect(page.getByTestId('card-flow').locator('.card__marker')).toBeVisible();

  await page.getByTestId('card-flow').click();
  const run = page.locator(`[data-testid="flow-run"][data-run-id="${runId}"]`);
  await expect(run.locator('.flow-run__title')).toHaveText('Organizing earlier conversation');
  await expect(run.getByTestId('flow-run-status')).toHaveText('Running');
  await expect(page.getByTestId('flow-summary')).toHaveText('1 running · 0 waiting for you');
  await run.getByRole('button', { name: 'Stop this indexing run' }).click();
  await expect(run.getByTestId('flow-run-status')).toHaveText('Stopped by you');
  await expect(page.getByTestId('flow-panel').getByRole('heading', { name: 'Already past' })).toBeVisible();

  const cancels = ((await fake('log')) as Array<{ method: string; path: string; query: Record<string, string> }>).filter(
    (entry) => entry.method === 'POST' && entry.path === `/api/task/${taskId}/cancel`,
  );
  expect(cancels.map((entry) => entry.query)).toEqual([{ namespace: 'master' }]);
  expect(((await fake(`task/${taskId}`)) as { status: string }).status).toBe('cancelled');
  await expect(flowStats(page)).toHaveText('No tasks are running now');
  // The record is the vault's: stopping the run leaves it as it was.
  expect(readJson(recordPath(runId))).toEqual(record);
});

test('moving a conversation into a project asks first, then writes its project and epoch; "All memory" widens its scope', async ({ page }) => {
  mkdirSync(join(vault.path, '.quorvantis', 'projects'), { recursive: true });
  writeFileSync(
    join(vault.path, '.quorvantis', 'projects', `${PROJECT}.yaml`),
    `---\nid: ${PROJECT}\ntitle: Harbour\ncreated_at: "2026-01-01T00:00:00.000Z"\nupdated_at: "2026-01-01T00:00:00.000Z"\nmembers:\n  files: []\n---\n\n`,
  );
  writeFileSync(join(vault.path, 'notes', 'a.md'), `---\nuser:projects:\n  - ${PROJECT}\n---\n# A\n`);
  await openChatWithKey(page, vault.path);
  await typeMessage(page, 'Hello there');
  await expect(page.locator('.chat-message--assistant').last().locator('.chat-answer').last()).toHaveText('Hello from the fake service.');
  await expect.poll(() => notes().length).toBe(1);
  const notePath = join(historyFolder(), notes()[0]!);
  await expect.poll(() => readFileSync(notePath, 'utf8')).toContain('Hello from the fake service.');

  const controls = page.getByTestId('chat-project');
  await controls.getByRole('button', { name: 'Project · No project' }).click();
  const menu = controls.getByRole('menu', { name: 'Project' });
  await expect(menu.getByRole('menuitemradio', { name: /Harbour/ })).toContainText('1 members');
  await expect(menu.getByRole('menuitem', { name: 'New project…' })).toBeVisible();
  const seen = await dialogCount(page);
  await menu.getByRole('menuitemradio', { name: /Harbour/ }).click();
  await expect.poll(async () => (await recordedEvents(page, 'test:dialog')).length).toBeGreaterThan(seen);
  const asked = (await recordedEvents(page, 'test:dialog'))[seen]!.payload;
  expect(asked).toMatchObject({
    kind: 'confirm',
    options: {
      title: 'Move this conversation?',
      message: 'This conversation will belong to “Harbour” from now on. Its memory scope changes with it, and it moves in the project pages too.',
    },
  });
  await answerDialog(page, true, seen);
  await expect(controls.getByRole('button', { name: 'Project · Harbour' })).toBeVisible();
  const frontMatter = () => /^---\n([\s\S]*?)\n---\n/.exec(readFileSync(notePath, 'utf8'))![1]!.split('\n');
  await expect.poll(() => frontMatter().slice(4)).toEqual(['user:projects:', `  - ${PROJECT}`, 'project_history_epoch: 2']);
  expect(
    frontMatter()
      .slice(0, 4)
      .map((line) => line.split(':')[0]),
  ).toEqual(['created', 'title', 'mode', 'context_session_id']);

  await controls.getByRole('radio', { name: 'All memory' }).click();
  await expect(controls.getByRole('radio', { name: 'All memory' })).toHaveAttribute('aria-checked', 'true');
  await expect.poll(() => frontMatter().slice(4)).toEqual(['user:projects:', `  - ${PROJECT}`, 'project_scope: all']);
  // The body is the conversation as it was.
  expect(readFileSync(notePath, 'utf8')).toMatch(/\n## User\nHello there\n\n## Assistant\nHello from the fake service.\n\n$/);
});
