// The query vector of a chat turn's recall, end to end: the real UI and core through
// `quorvantis --serve`, the fake remote service embedding the query, and the recall command as the
// page sends it over the bridge.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp, writeSettings } from './bridgeHelpers';
import { fake, loggedBodies, remote } from './fakeRemoteHelpers';
import { fixtureFolder, url } from './vaultHelpers';

const test_key = 'test-key';

/** The query vectors of the page's `cfp_recall` calls, in the order they were sent. */
function recordRecallVectors(page: Page): unknown[] {
  const vectors: unknown[] = [];
  page.on('request', (request) => {
    if (!request.url().endsWith('/__bridge/call')) return;
    const call = JSON.parse(request.postData() ?? '{}') as { kind?: string; cmd?: string; args?: { queryVector?: unknown } };
    if (call.kind === 'invoke' && call.cmd === 'cfp_recall') vectors.push(call.args?.queryVector);
  });
  return vectors;
}

const done = (text: string) => ({
  name: 'chat.turn',
  frames: [{ frame: { type: 'text', content: text } }],
  final: { status: 'done', result: { outcome: 'completed', response_text: text, tool_requests: [] } },
});

let folder: ReturnType<typeof fixtureFolder>;
test.beforeEach(async () => {
  folder = fixtureFolder('embed');
  mkdirSync(join(folder.path, 'notes'));
  writeFileSync(join(folder.path, 'notes', 'harbour.md'), '# Harbour plan\n\nThe zephyrine harbour opens in spring.\n');
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  folder.remove();
});

test("a turn's recall carries the service's vector of the message, and recalls without one when the service fails", async ({ page }) => {
  const item = { service: 'quorvantis', account: 'api-key' };
  expect((await bridgeCall(url(), { kind: 'service', service: 'credentials', op: 'set', args: { ...item, secret: test_key } })).ok).toBe(true);
  await writeSettings(url(), { vaultPath: folder.path, memoryMode: 'always' });
  await bridgeCall(url(), { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  await page.goto(url());
  // The vault's own notes are embedded first; the queued refusal below is meant for the query.
  await expect(page.getByTestId('embedding-index-bar')).toContainText('Indexed');
  const vectors = recordRecallVectors(page);
  const input = page.getByPlaceholder('Ask the Quorvant…');
  const notice = page.getByRole('status').filter({ hasText: '⬡ Radiza Devu → context loaded' });
  const answer = page.locator('.chat-message--assistant').last();

  await fake('script', { tasks: [done('First.'), done('Second.')], endpoints: { embed: [{ status: 503, body: { error: 'embedding offline' } }] } });
  await input.fill('zephyrine harbour');
  await input.press('Enter');
  await expect(answer).toContainText('First.');
  await expect(notice).toBeVisible();
  expect(vectors).toEqual([[]]);
  await expect(page.getByText('embedding offline')).toHaveCount(0);

  await input.fill('zephyrine spring');
  await input.press('Enter');
  await expect(answer).toContainText('Second.');
  expect((await loggedBodies('POST', '/api/embedding/embed_text')).filter((body) => body.purpose === 'query')).toEqual([
    { text: 'zephyrine harbour', purpose: 'query', embedding_event_id: expect.stringMatching(/^embedding_[0-9a-f]{32}$/) },
    { text: 'zephyrine spring', purpose: 'query', embedding_event_id: expect.stringMatching(/^embedding_[0-9a-f]{32}$/) },
  ]);
  // The fake's vectors are a function of the text alone, so asking again gives the one it answered.
  const expected = await fetch(`${remote()}/api/embedding/embed_text`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${test_key}` },
    body: JSON.stringify({ text: 'zephyrine spring', purpose: 'query', embedding_event_id: `embedding_${'0'.repeat(32)}` }),
  }).then((response) => response.json());
  expect(expected.vector.length).toBeGreaterThan(0);
  expect(vectors).toEqual([[], expected.vector]);
});
