// The SELF page end to end, from the AI panel's mode toggle: traits seeded in the vault's traits
// folder are listed in their groups; a trait from a private folder cannot be muted (the page says
// why, nothing is sent and its file stays); a deleted trait comes back byte for byte with Undo;
// a public trait is muted once the fake service's validator accepted its new text; a source note
// opens as a tab.
//
// Settings relied on: the fake service's key in the credential store, English; the server
// address is the fake's, whose validator accepts a trait whose front matter has an id.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { leaveApp } from './bridgeHelpers';
import { fake, loggedBodies } from './fakeRemoteHelpers';
import { fixtureFolder, openVaultWithKey } from './vaultHelpers';

interface Seed {
  readonly id: string;
  readonly kind: string;
  readonly tier: 'A' | 'B';
  readonly confidence: number;
  readonly parents: number;
  readonly statement: string;
  readonly origin: string;
  readonly muted?: boolean;
}

const seeds: readonly Seed[] = [
  { id: 'iso-a0000001', kind: 'tone', tier: 'A', confidence: 0.85, parents: 3, statement: 'Prefers short, direct answers.', origin: 'notes/journal.md' },
  { id: 'iso-b0000002', kind: 'value_orientation', tier: 'B', confidence: 0.4, parents: 1, statement: 'Values keeping promises.', origin: 'notes/journal.md' },
  {
    id: 'iso-c0000003',
    kind: 'thinking_pattern',
    tier: 'A',
    confidence: 0.65,
    parents: 2,
    statement: 'Thinks in lists before prose.',
    origin: 'notes/journal.md',
  },
  {
    id: 'iso-d0000004',
    kind: 'judgment_habit',
    tier: 'A',
    confidence: 0.95,
    parents: 4,
    statement: 'Doubts the first estimate.',
    origin: 'notes/journal.md',
    muted: true,
  },
  {
    id: 'iso-e0000005',
    kind: 'expression_style',
    tier: 'A',
    confidence: 0.85,
    parents: 3,
    statement: 'Writes letters in the second person.',
    origin: 'Private/letters.md',
  },
];

const traitText = (vaultPath: string, seed: Seed) =>
  [
    '---',
    `id: ${seed.id}`,
    `title: ${seed.statement.replace(/\.$/, '')}`,
    `isotope:trait_type: ${seed.kind}`,
    `isotope:tier: ${seed.tier}`,
    `confidence: ${seed.confidence}`,
    `quor:origin_source: "[[${join(vaultPath, seed.origin)}]]"`,
    'created_at: 2026-05-01T09:00:00Z',
    'updated_at: 2026-05-01T09:00:00Z',
    ...(seed.muted ? ['isotope:muted: true'] : []),
    'isotope:resonance_log:',
    '  - event_id: ev-1',
    '    ts: 2026-05-01T09:00:00Z',
    'lineage:',
    '  parent_ids:',
    ...Array.from({ length: seed.parents }, (_, n) => `    - ev-${n + 1}`),
    '---',
    `## Isotope: ${seed.kind}`,
    seed.statement,
    '> *signal*: seen in the journal',
    '',
  ].join('\n');

let vault: ReturnType<typeof fixtureFolder>;
const traitsFolder = () => join(vault.path, '.quorvantis', 'isotopes');
const md = (id: string) => join(traitsFolder(), `${id}.md`);
const vec = (id: string) => join(traitsFolder(), `${id}.vec`);

test.beforeEach(async () => {
  vault = fixtureFolder('self');
  mkdirSync(join(vault.path, 'notes'));
  mkdirSync(join(vault.path, 'Private'));
  writeFileSync(join(vault.path, 'notes', 'journal.md'), '# Journal\n\nKeep it brief.\n');
  writeFileSync(join(vault.path, 'Private', 'letters.md'), '# Letters\n\nDear you.\n');
  writeFileSync(join(vault.path, 'Private', '.sanctum'), JSON.stringify({ version: 1, id: 'self-private' }));
  mkdirSync(traitsFolder(), { recursive: true });
  writeFileSync(join(vault.path, '.quorvantis', 'sanctum_registry.json'), JSON.stringify({ version: 1, sanctum_roots: [], sanctum_ids: ['self-private'] }));
  seeds.forEach((seed, n) => {
    writeFileSync(md(seed.id), traitText(vault.path, seed));
    writeFileSync(vec(seed.id), JSON.stringify([n + 1, 0.5]));
  });
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

async function openSelfPage(page: Page) {
  await openVaultWithKey(page, vault.path);
  const toggle = page.getByRole('button', { name: /Working.*Calibrating/ });
  await toggle.click();
  await expect(toggle).toHaveAttribute('aria-pressed', 'true');
  const self = page.getByTestId('self-page');
  await expect(self.getByRole('heading', { name: '◈ SELF · How the AI sees you' })).toBeVisible();
  return self;
}

const group = (self: ReturnType<Page['getByTestId']>, id: string) => self.locator(`[data-group="${id}"]`);
const row = (self: ReturnType<Page['getByTestId']>, id: string) => self.locator(`[data-trait-id="${id}"]`);
const statements = (self: ReturnType<Page['getByTestId']>, id: string) => group(self, id).locator('.self-trait__statement');

test('the seeded traits stand in their groups with their counts, and a source note opens as a tab', async ({ page }) => {
  const self = await openSelfPage(page);
  await expect(statements(self, 'facets')).toHaveText(['Prefers short, direct answers.']);
  await expect(group(self, 'facets').locator('.self-facet__kind')).toHaveText(['ToneTier A']);
  await expect(statements(self, 'ready')).toHaveText(['Writes letters in the second person.']);
  await expect(statements(self, 'forming')).toHaveText(['Thinks in lists before prose.']);
  await expect(statements(self, 'accumulating')).toHaveText(['Values keeping promises.']);
  await expect(statements(self, 'muted')).toHaveText(['Doubts the first estimate.']);
  await expect(self.locator('.self-page__counts li')).toHaveText(['In use 1', 'Ready 1', 'Forming 1', 'Accumulating 1', 'Muted 1']);
  await expect(row(self, 'iso-b0000002')).toContainText('Confirmations needed: 4');
  await expect(row(self, 'iso-c0000003')).toContainText('Confirmations needed: 1');
  // The private note's name is not shown.
  await expect(row(self, 'iso-e0000005')).toContainText('From a private folder');
  await expect(row(self, 'iso-e0000005').locator('.self-trait__source')).toHaveText('From a private folder');

  await row(self, 'iso-a0000001').getByRole('button', { name: 'Open the source note journal.md' }).click();
  await expect(page.getByRole('tab', { selected: true })).toHaveAttribute('title', join(vault.path, 'notes', 'journal.md'));
});

test('muting a trait from a private folder says why and writes nothing; a public one is muted once the validator accepts it', async ({ page }) => {
  const self = await openSelfPage(page);
  const privateBefore = readFileSync(md('iso-e0000005'));
  await row(self, 'iso-e0000005').getByRole('button', { name: 'Mute' }).click();
  await expect(row(self, 'iso-e0000005').getByRole('status')).toHaveText(
    'Comes from a private folder — mute needs a cloud check, so it stays local. You can delete it.',
  );
  await expect(statements(self, 'ready')).toHaveText(['Writes letters in the second person.']);
  expect(readFileSync(md('iso-e0000005')).equals(privateBefore)).toBe(true);
  expect(await loggedBodies('POST', '/api/validate-crystal')).toEqual([]);

  // The page shows the mute at once; the buttons come back once it is written and read again.
  await row(self, 'iso-a0000001').getByRole('button', { name: 'Mute' }).click();
  await expect(statements(self, 'muted')).toHaveText(['Doubts the first estimate.', 'Prefers short, direct answers.']);
  await expect(row(self, 'iso-a0000001').getByRole('button', { name: 'Unmute' })).toBeEnabled();
  await expect(statements(self, 'muted')).toHaveText(['Doubts the first estimate.', 'Prefers short, direct answers.']);
  await expect(group(self, 'facets')).toContainText('No trait shapes replies right now.');
  await expect(self.getByRole('alert')).toHaveCount(0);
  const written = readFileSync(md('iso-a0000001'), 'utf8');
  expect(written).toMatch(/^isotope:muted: true$/m);
  expect(written.replace('isotope:muted: true\n', '')).toBe(traitText(vault.path, seeds[0]!));
  expect(await loggedBodies('POST', '/api/validate-crystal')).toEqual([{ markdown: written }]);
});

test('deleting a trait and pressing Undo puts both of its files back byte for byte', async ({ page }) => {
  const self = await openSelfPage(page);
  const before = [readFileSync(md('iso-b0000002')), readFileSync(vec('iso-b0000002'))];
  await row(self, 'iso-b0000002').getByRole('button', { name: 'Delete' }).click();
  const undo = self.getByRole('status').filter({ hasText: 'Deleted “Values keeping promises”.' });
  await expect(undo).toBeVisible();
  await expect(row(self, 'iso-b0000002')).toHaveCount(0);
  expect(existsSync(md('iso-b0000002')) || existsSync(vec('iso-b0000002'))).toBe(false);

  await undo.getByRole('button', { name: 'Undo' }).click();
  await expect(statements(self, 'accumulating')).toHaveText(['Values keeping promises.']);
  await expect(undo).toHaveCount(0);
  expect(readFileSync(md('iso-b0000002')).equals(before[0]!)).toBe(true);
  expect(readFileSync(vec('iso-b0000002')).equals(before[1]!)).toBe(true);
});
