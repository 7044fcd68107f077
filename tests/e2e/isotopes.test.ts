// Isotope traits end to end: a trait the service delivers as a consumer result lands in the
// vault's traits folder, is acknowledged, and shapes the next chat turn's system prompt.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from './pageWatch';
import { bridgeCall, leaveApp, writeSettings } from './bridgeHelpers';
import { fake } from './fakeRemoteHelpers';
import { fixtureFolder, url } from './vaultHelpers';

let vault: ReturnType<typeof fixtureFolder>;
test.beforeEach(async () => {
  vault = fixtureFolder('isotopes');
  mkdirSync(join(vault.path, 'notes'));
  writeFileSync(join(vault.path, 'notes', 'journal.md'), '# Journal\n\nKeep it brief.\n');
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

const toneTrait = (origin: string) =>
  [
    '---',
    'id: iso-tone-1',
    'title: Brief and direct',
    'isotope:trait_type: tone',
    'isotope:tier: A',
    'confidence: 0.85',
    `quor:origin_source: "[[${origin}]]"`,
    'created_at: 2026-05-01T09:00:00Z',
    'updated_at: 2026-05-01T09:00:00Z',
    'isotope:resonance_log:',
    '  - event_id: ev-3',
    '    ts: 2026-05-01T09:00:00Z',
    'lineage:',
    '  parent_ids:',
    '    - ev-1',
    '    - ev-2',
    '    - ev-3',
    '---',
    '## Isotope: tone',
    'Prefers short, direct answers without pleasantries.',
    '> *signal*: asked three times to "skip the intro"',
    '',
  ].join('\n');

test('a tone trait at 0.85 lands in the vault and the next turn carries it under the framing header', async ({ page }) => {
  const markdown = toneTrait(join(vault.path, 'notes', 'journal.md'));
  await fake('consumer-results', {
    consumer_type: 'isotope',
    results: [
      {
        result_id: 'res-1',
        intent_payload: {
          isotopes: [
            { path: '.quorvantis_sys/isotopes/iso-tone-1.md', vec_path: '.quorvantis_sys/isotopes/iso-tone-1.vec', markdown, embedding: [0.6, 0.8] },
            // A service answer naming a path outside the traits folder writes nothing.
            { path: 'notes/planted.md', vec_path: '.quorvantis/isotopes/planted.vec', markdown: markdown.replace('iso-tone-1', 'planted'), embedding: [1, 0] },
          ],
        },
      },
    ],
  });
  await fake('script', {
    tasks: [
      {
        name: 'chat.turn',
        frames: [{ frame: { type: 'text', content: 'Sure.' } }],
        final: { status: 'done', result: { outcome: 'completed', response_text: 'Sure.', tool_requests: [] } },
      },
    ],
  });

  await bridgeCall(url(), { kind: 'service', service: 'credentials', op: 'set', args: { service: 'quorvantis', account: 'api-key', secret: 'test-key' } });
  await writeSettings(url(), { vaultPath: vault.path, memoryMode: 'smart' });
  await bridgeCall(url(), { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  await page.goto(url());

  const traits = join(vault.path, '.quorvantis', 'isotopes');
  await expect.poll(() => existsSync(join(traits, 'iso-tone-1.vec'))).toBe(true);
  expect(readFileSync(join(traits, 'iso-tone-1.md'), 'utf8')).toBe(markdown);
  expect(readFileSync(join(traits, 'iso-tone-1.vec'), 'utf8')).toBe('[0.6,0.8]');
  expect(existsSync(join(vault.path, 'notes', 'planted.md'))).toBe(false);
  await expect.poll(async () => (await fake('consumer-results', { consumer_type: 'isotope', results: [] })).isotope).toEqual([]);

  const input = page.getByPlaceholder('Ask the Quorvant…');
  await input.click();
  await page.keyboard.type('How should I plan tomorrow?', { delay: 100 + Math.random() * 50 });
  await page.keyboard.press('Enter');
  await expect(page.locator('.chat-message--assistant').last().locator('.chat-answer').last()).toHaveText('Sure.');

  const log = (await fake('log')) as Array<{ method: string; path: string; body: string }>;
  const submit = log.map((entry) => (entry.path === '/api/task/submit-async' ? JSON.parse(entry.body) : null)).find((body) => body?.name === 'chat.turn');
  const prompt: string = submit.params.system_prompt;
  expect(prompt).toContain('## About the user (tendencies — to understand & accompany them better)\n');
  expect(prompt).toContain('\n- [Tone] Prefers short, direct answers without pleasantries.');
  expect(prompt).not.toContain('skip the intro');
});
