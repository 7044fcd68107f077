// Tool steps with evidence the user can check, end to end: a chat turn the fake service steers
// with "/fake steps <path>" lists a folder and reads a note through the real core; the answer
// shows its steps, the evidence of the read shows the note's text, an edit of the note since
// shows up as a change, and "Open current" opens the note. The history note and the run's flow
// record are read back from the vault.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from './pageWatch';
import { leaveApp } from './bridgeHelpers';
import { openChatWithKey, typeMessage } from './chatHelpers';
import { fake } from './fakeRemoteHelpers';
import { fixtureFolder } from './vaultHelpers';

const note_text = '# A\n\nThe harbour keeper counts the boats at dawn.\n';
let vault = { path: '', remove: () => {} };

test.beforeEach(async () => {
  vault = fixtureFolder('steps');
  mkdirSync(join(vault.path, 'Notes'));
  writeFileSync(join(vault.path, 'Notes', 'a.md'), note_text);
  // Settings relied on: the test key, English, memory off (no recall before the turn).
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

const historyFolder = () => join(vault.path, 'QUORVANTIS', 'history');
const onlyNote = () => readFileSync(join(historyFolder(), readdirSync(historyFolder()).filter((name) => name.endsWith('.md'))[0]!), 'utf8');
const narrativeOf = (note: string) => JSON.parse(Buffer.from(/<!-- quorvantis:narrative:v2 (\S+) -->/.exec(note)![1]!, 'base64').toString('utf8'));

test('"/fake steps Notes/a.md": the read step is on device, its evidence shows the note, an edit since shows as a change, and "Open current" opens it', async ({
  page,
}) => {
  await openChatWithKey(page, vault.path);
  await typeMessage(page, '/fake steps Notes/a.md');
  const answer = page.locator('.chat-message--assistant').last();
  await expect(answer.locator('.chat-answer').last()).toHaveText('I read Notes/a.md.');
  await expect(page.locator('.chat-message--assistant[data-streaming]')).toHaveCount(0);

  const read = answer.getByRole('button', { name: 'Read 1 · on device' });
  await expect(read).toBeVisible();
  await expect(answer.getByRole('button', { name: /^Found \d+ · on device$/ })).toBeVisible();

  // The read's evidence: one row naming the note; opened, it shows the note's text as it is.
  await read.click();
  const row = answer.getByTestId('step-ref');
  await expect(row).toHaveCount(1);
  await expect(row.locator('.step-ref__label')).toHaveText('a.md');
  await expect(row.locator('.step-ref__where')).toHaveText('Notes/a.md');
  await row.locator('.step-ref__head').click();
  await expect(row.locator('.step-ref__snippet')).toHaveText(note_text);

  // The note changes after the step: opened again, the row says so.
  writeFileSync(join(vault.path, 'Notes', 'a.md'), `${note_text}A line added later.\n`);
  await row.locator('.step-ref__head').click();
  await row.locator('.step-ref__head').click();
  await expect(row.locator('.step-ref__state')).toHaveText('This file was changed after that action.');
  await row.getByRole('button', { name: 'Open current' }).click();
  await expect(page.locator('.editor-tab.is-active .editor-tab__label')).toHaveText('a');
  await expect(page.locator('[data-testid="editor-host"][aria-busy="false"] .cm-content')).toContainText('A line added later.');

  // The note keeps the steps with their semantics and the revision the read saw.
  await expect.poll(() => (existsSync(historyFolder()) ? /quorvantis:narrative:v2/.test(onlyNote()) : false)).toBe(true);
  const steps = narrativeOf(onlyNote());
  const revision = `sha256:${createHash('sha256').update(note_text).digest('hex')}`;
  expect(steps.map((step: { semantic: { kind: string } }) => step.semantic.kind)).toEqual(['searched', 'read']);
  expect(steps[1]).toMatchObject({
    status: 'success',
    semantic: { kind: 'read', count: 1, onDevice: true, refs: [{ path: 'Notes/a.md', label: 'a.md', revision }] },
  });

  // The run's flow record settled with the same steps.
  const submits = ((await fake('log')) as Array<{ method: string; path: string; body: string }>).filter(
    (entry) => entry.method === 'POST' && entry.path === '/api/task/submit-async',
  );
  const runId = JSON.parse(submits[0]!.body).run_id as string;
  expect(submits.map((entry) => JSON.parse(entry.body).step_n)).toEqual([1, 2, 3]);
  const recordPath = join(vault.path, '.quorvantis', 'conduit', 'flow', `${runId}.json`);
  await expect.poll(() => (existsSync(recordPath) ? JSON.parse(readFileSync(recordPath, 'utf8')).completion_kind : null)).toBe('completed');
  const record = JSON.parse(readFileSync(recordPath, 'utf8'));
  expect(record).toMatchObject({
    schema_version: 3,
    run_id: runId,
    capability_name: 'chat.turn',
    title: '/fake steps Notes/a.md',
    orchestration_state: 'settled',
    current_activity: null,
    result_summary: 'This work is complete',
    chat_filename: readdirSync(historyFolder()).find((name) => name.endsWith('.md')),
  });
  expect(record.steps.map((step: { kind: string; status: string }) => [step.kind, step.status])).toEqual([
    ['searched', 'success'],
    ['read', 'success'],
  ]);
  expect(readFileSync(recordPath, 'utf8')).toBe(`${JSON.stringify(record, null, 2)}\n`);
});
