// The assistant renames a note: before the card asks, the chat counts what in the vault points at
// the note, the card shows that count, and only an approval renames the file on disk. A vault the
// count cannot see whole (a symbolic link in it) refuses the rename before any card.
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { leaveApp, writeSettings } from './bridgeHelpers';
import { fake, loggedBodies, remote } from './fakeRemoteHelpers';
import { fixtureFolder, openVaultWithKey, url } from './vaultHelpers';

const linking = 'See [[b]] for the plan, and [the same note](b.md) again.\n';
const linked = '# B\n\nThe plan.\n';

let vault: ReturnType<typeof fixtureFolder>;
test.beforeEach(async () => {
  vault = fixtureFolder('rename');
  mkdirSync(join(vault.path, 'notes'));
  writeFileSync(join(vault.path, 'notes', 'a.md'), linking);
  writeFileSync(join(vault.path, 'notes', 'b.md'), linked);
  await fake('reset', {});
  // The fake's policy offers the model reading and writing only; these flows need the rename too.
  const policy = await fetch(`${remote()}/api/foundry/policy`, { headers: { Authorization: 'Bearer test-key' } }).then((response) => response.json());
  await fake('policy', {
    ...policy,
    orchestration: { ...policy.orchestration, model_allowlist: [...policy.orchestration.model_allowlist, 'quor.vault.rename'] },
  });
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

const final = (response_text: string, tool_requests: unknown[] = []) => ({
  status: 'done',
  result: { outcome: tool_requests.length > 0 ? 'requires_action' : 'completed', response_text, tool_requests },
});

/** Step 1 says `first` and asks to rename notes/b.md to c.md, step 2 answers `second`. */
async function scriptRename(first: string, second: string): Promise<void> {
  const rename = {
    call_id: 'call_r1',
    capability_id: 'quor.vault.rename',
    arguments: { path: 'notes/b.md', new_name: 'c.md', reference_policy: 'leave_unchanged' },
  };
  const step = (step_n: number, text: string, requests: unknown[]) => ({
    name: 'chat.turn',
    step_n,
    frames: [{ frame: { type: 'text', content: text } }],
    final: final(text, requests),
  });
  await fake('script', { tasks: [step(1, first, [rename]), step(2, second, [])] });
}

/** Opens the vault in English with memory off and asks the assistant, typing key by key. */
async function ask(page: Page, message: string): Promise<void> {
  await leaveApp(page);
  await writeSettings(url(), { memoryMode: 'off' });
  await openVaultWithKey(page, vault.path);
  const input = page.getByPlaceholder('Ask the Quorvant…');
  await input.click();
  await page.keyboard.type(message, { delay: 100 });
  await page.keyboard.press('Enter');
}

const chatSteps = async () => (await loggedBodies('POST', '/api/task/submit-async')).filter((body) => body.name === 'chat.turn') as any[];
const lastAnswer = (page: Page) => page.locator('.chat-message--assistant').last().locator('.chat-answer').last();

test('the card of a rename shows the two links to the note; approving renames it on disk and leaves the links as they were', async ({ page }) => {
  await scriptRename('I will rename b.', 'Renamed it.');
  await ask(page, 'Rename notes/b.md to c.md');
  const card = page.getByTestId('confirmation-card');
  await expect(card.getByText('I want to give this item a new name.')).toBeVisible();
  await expect(card.getByTestId('confirmation-target')).toHaveText('notes / c.md');
  await expect(card.getByText('2 known links to it stay unchanged')).toBeVisible();
  await expect(card.getByText('From notes/b.md')).toBeVisible();
  // Nothing is renamed while the card waits.
  expect(existsSync(join(vault.path, 'notes', 'b.md'))).toBe(true);
  expect(await chatSteps()).toHaveLength(1);

  await card.getByRole('button', { name: /Continue/ }).click();
  await expect(card.getByText('You chose “Continue”')).toBeVisible();
  await expect(lastAnswer(page)).toContainText('Renamed it.');
  expect(existsSync(join(vault.path, 'notes', 'b.md'))).toBe(false);
  expect(readFileSync(join(vault.path, 'notes', 'c.md'), 'utf8')).toBe(linked);
  expect(readFileSync(join(vault.path, 'notes', 'a.md'), 'utf8')).toBe(linking);
  const steps = await chatSteps();
  expect(steps.map((body) => body.step_n)).toEqual([1, 2]);
  const [entry] = steps[1].params.tool_results;
  expect(entry).toMatchObject({
    call_id: 'call_r1',
    result: { status: 'ok', output: { old_path: 'notes/b.md', new_path: 'notes/c.md', known_references_left_unchanged: 2 } },
  });
  expect(entry.result.semantic_note).toContain('The file operation completed, but 2 known Markdown references were intentionally left unchanged.');
});

test('with a symbolic link in the vault the rename is refused before any card, and the model hears why', async ({ page }) => {
  symlinkSync('notes/a.md', join(vault.path, 'shortcut.md'));
  await scriptRename('I will rename b.', 'The rename could not be checked.');
  await ask(page, 'Rename notes/b.md to c.md');
  await expect(lastAnswer(page)).toContainText('The rename could not be checked.');
  await expect(page.getByTestId('confirmation-card')).toHaveCount(0);
  expect(readFileSync(join(vault.path, 'notes', 'b.md'), 'utf8')).toBe(linked);
  expect(existsSync(join(vault.path, 'notes', 'c.md'))).toBe(false);
  const steps = await chatSteps();
  expect(steps.map((body) => body.step_n)).toEqual([1, 2]);
  expect(steps[1].params.tool_results[0]).toMatchObject({
    call_id: 'call_r1',
    result: {
      status: 'failed',
      output: null,
      error: { code: 'InvalidArguments', message: 'The reference check did not complete: 严格引用扫描拒绝符号链接：shortcut.md.' },
    },
  });
});
