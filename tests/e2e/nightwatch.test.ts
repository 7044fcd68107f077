// Zidov Ovodo end to end: a folder watched from the file tree's menu, three crystals in it (two
// that differ in one word of twelve, one on another topic), a focus that runs discovery, the
// one close pair judged by the fake service, and its proposal endorsed in the inbox, which
// links both notes on disk. The crystals' vectors are seeded through the embedding commands, so
// the flow does not wait for a background embedding pass.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from './pageWatch';
import { bridgeCall, leaveApp } from './bridgeHelpers';
import { fake, loggedBodies } from './fakeRemoteHelpers';
import { fixtureFolder, openVaultWithKey, treeRow } from './vaultHelpers';

const crystals = {
  'Harbour tonight': ['crys-a', 'The harbour tide turns slowly under the grey northern sky tonight'],
  'Harbour today': ['crys-b', 'The harbour tide turns slowly under the grey northern sky today'],
  'Bread recipe': ['crys-c', 'Knead the rye dough twice, then let it rest overnight near warmth'],
} as const;
const note = (id: string, title: string, body: string) => `---\nid: ${id}\ntype: crystal\ntitle: ${title}\n---\n${body}\n`;

// Two vectors close to each other, a third far from both.
const vectors: Record<keyof typeof crystals, number[]> = {
  'Harbour tonight': [1, 0.1, 0, 0, 0, 0, 0, 0],
  'Harbour today': [1, 0.12, 0.02, 0, 0, 0, 0, 0],
  'Bread recipe': [0, 0, 1, 0.2, 0, 0, 0, 0],
};

let vault = { path: '', remove: () => {} };
const crystalPath = (name: string) => join(vault.path, 'Ideas', `${name}.md`);

test.beforeEach(async () => {
  vault = fixtureFolder('nightwatch');
  mkdirSync(join(vault.path, 'Ideas'));
  for (const [name, [id, body]] of Object.entries(crystals)) writeFileSync(crystalPath(name), note(id, name, body));
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

test('a watched folder of crystals: a focus finds the one close pair, and endorsing its proposal links both notes', async ({ page }) => {
  await openVaultWithKey(page, vault.path);

  await treeRow(page, join(vault.path, 'Ideas')).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Watch with Zidov Ovodo' }).click();
  await expect(page.getByText('Zidov Ovodo now watches Ideas')).toBeVisible();
  expect(readFileSync(join(vault.path, '.quorvantis', 'nightwatch', 'settings.json'), 'utf8')).toBe('{\n  "version": 1,\n  "folders": [\n    "Ideas"\n  ]\n}');

  // The crystal index is built at the vault's start; the vectors stand in for the embedding pass.
  await expect
    .poll(async () => ((await bridgeCall(page, { kind: 'invoke', cmd: 'crystal_index_health', args: {} })).value as { count?: number })?.count)
    .toBe(3);
  expect((await bridgeCall(page, { kind: 'invoke', cmd: 'embedding_open_vault', args: { vaultPath: vault.path } })).ok).toBe(true);
  for (const [name, vector] of Object.entries(vectors)) {
    const record = {
      file_path: crystalPath(name),
      content_hash: name,
      vector,
      model_id: 'fake-embed-8',
      vault_namespace: 'master',
      embedded_at: '2026-01-01T00:00:00Z',
      token_count: 12,
      media_type: 'text',
    };
    expect((await bridgeCall(page, { kind: 'invoke', cmd: 'embedding_upsert', args: { record } })).ok).toBe(true);
  }

  const waiting = page.getByRole('button', { name: 'Zidov Ovodo: 1 proposal waiting' });
  // Triggers closer than 3 s to the last one are ignored, so the focus is given until one counts;
  // each try waits past those 3 s, so a scan slowed by a loaded machine can end before the next.
  await expect(async () => {
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect(waiting).toBeVisible({ timeout: 5_000 });
  }).toPass({ timeout: 30_000 });

  const posted = await loggedBodies('POST', '/api/nightwatch/connections');
  expect(posted).toHaveLength(1);
  const candidates = posted[0]!.candidates as Array<Record<string, string>>;
  expect(candidates).toHaveLength(1);
  expect(new Set([candidates[0]!.a_path, candidates[0]!.b_path])).toEqual(new Set([crystalPath('Harbour tonight'), crystalPath('Harbour today')]));

  await waiting.click();
  const inbox = page.getByRole('region', { name: 'Zidov Ovodo inbox' });
  const proposal = inbox.getByRole('listitem');
  await expect(proposal).toHaveCount(1);
  await expect(proposal).toContainText('Connection');
  await proposal.getByRole('button', { name: 'Endorse' }).click();
  await expect(inbox.getByText('No proposals are waiting.')).toBeVisible();

  const linked = (name: keyof typeof crystals, other: string) =>
    `---\nid: ${crystals[name][0]}\ntype: crystal\ntitle: ${name}\nquor:connections:\n  - ${other}\n---\n${crystals[name][1]}\n`;
  expect(readFileSync(crystalPath('Harbour tonight'), 'utf8')).toBe(linked('Harbour tonight', 'Harbour today'));
  expect(readFileSync(crystalPath('Harbour today'), 'utf8')).toBe(linked('Harbour today', 'Harbour tonight'));
  expect(readFileSync(crystalPath('Bread recipe'), 'utf8')).toBe(note('crys-c', 'Bread recipe', crystals['Bread recipe'][1]));
  expect((await fake('consumer-results')).nightwatch).toEqual([]);
  expect(await loggedBodies('POST', '/api/validate-crystal')).toHaveLength(2);
  expect(JSON.parse(readFileSync(join(vault.path, '.quorvantis', 'nightwatch', 'asked_pairs.json'), 'utf8'))).toEqual(['Harbour today\u0000Harbour tonight']);
});

test('endorsing a crystal proposal from the inbox forges that note into a crystal and stamps it; the proposal is acknowledged', async ({ page }) => {
  const source = join(vault.path, 'Log.md');
  writeFileSync(source, '# Log\n\nThe tide board was read at noon.\n');
  await fake('consumer-results', {
    consumer_type: 'nightwatch',
    results: [
      {
        result_id: 'nw-crystal-1',
        created_at: '2026-12-01T08:00:00Z',
        intent_payload: {
          proposals: [
            {
              kind: 'crystal',
              title: 'Tide readings',
              summary: 'Worth keeping as a crystal.',
              source_path: source,
              confidence: 0.8,
            },
          ],
        },
      },
    ],
  });
  await openVaultWithKey(page, vault.path);

  // The inbox is opened where a person finds it: the core panel's Zidov Ovodo entry.
  await page.getByRole('button', { name: 'QUORVANTIS CORE' }).click();
  await page.getByRole('region', { name: 'QUORVANTIS CORE' }).getByRole('button', { name: 'Zidov Ovodo', exact: true }).click();
  const inbox = page.getByRole('region', { name: 'Zidov Ovodo inbox' });
  const proposal = inbox.getByRole('listitem');
  await expect(proposal).toHaveCount(1);
  await expect(proposal).toContainText('Tide readings');
  await expect(proposal).toContainText('80%');
  await proposal.getByRole('button', { name: 'Endorse' }).click();
  await expect(inbox.getByText('No proposals are waiting.')).toBeVisible();

  const sent = await loggedBodies('POST', '/api/crystallize');
  expect(sent).toEqual([
    expect.objectContaining({
      content: '# Log ^p1\n\nThe tide board was read at noon. ^p2\n',
      filename: 'Log',
      trigger: 'batch',
    }),
  ]);
  const forged = readdirSync(join(vault.path, 'QUORVANTIS', 'crystals'));
  expect(forged).toEqual([expect.stringMatching(/^Crystal_\d{14}_Log\.md$/)]);
  expect(readFileSync(join(vault.path, 'QUORVANTIS', 'crystals', forged[0]!), 'utf8')).toContain('quor:origin_source: "[[Log]]"');
  const day = new Date().toISOString().slice(0, 10);
  const stem = `QUORVANTIS/crystals/${forged[0]!.replace(/\.md$/, '')}`;
  await expect
    .poll(() => readFileSync(source, 'utf8'))
    .toBe(`---\nqmc_status: crystallized\n---\n# Log ^p1\n\nThe tide board was read at noon.\n\n\n---\n> ⬡ Crystallized on ${day} into [[${stem}]]`);
  expect((await fake('consumer-results')).nightwatch).toEqual([]);
});
