// The Radiza Devu's crystal views end to end, each flow starting at the sidebar's memory card:
// three crystals written into QUORVANTIS/crystals before the vault opens are indexed at the
// opening and counted on the card, beside the Zidov Ovodo proposals waiting; the timeline lists
// them newest first; archiving one drops
// its card at once and writes the archived status, restoring it from the archive brings it
// back; an empty index shows the pending message once the retries are spent; an endorsement
// raises a crystal born at 0.5 to 0.65 and logs it in the note, while a validator refusing the
// key leaves the note byte for byte as it was; and the knowledge topology opens as a tab, its
// domain picker following the crystals written while it is shown.
//
// Settings relied on: the fake service's address and the test key (openVaultWithKey), English.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { leaveApp } from './bridgeHelpers';
import { fake, loggedBodies } from './fakeRemoteHelpers';
import { fixtureFolder, openVaultWithKey } from './vaultHelpers';

let vault = { path: '', remove: () => {} };

const pad = (n: number) => String(n).padStart(2, '0');
const now = new Date();
const today = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;

interface Crystal {
  readonly file: string;
  readonly id: string;
  readonly title: string;
  readonly hour: string;
  readonly domains: readonly string[];
}

// Created today, oldest first; every one names the concept "harbour", which no note is called.
const crystals: readonly Crystal[] = [
  { file: 'Crystal_one.md', id: 'crys-1111aaaa', title: 'Tide one', hour: '08', domains: ['sea'] },
  { file: 'Crystal_two.md', id: 'crys-2222bbbb', title: 'Tide two', hour: '09', domains: ['sea', 'port'] },
  { file: 'Crystal_three.md', id: 'crys-3333cccc', title: 'Tide three', hour: '10', domains: ['sea'] },
];

const noteOf = (crystal: Crystal) =>
  [
    '---',
    `id: ${crystal.id}`,
    'type: crystal',
    'status: active',
    'confidence: 0.5',
    `title: ${crystal.title}`,
    `created_at: ${today}T${crystal.hour}:00:00`,
    'domain:',
    ...crystal.domains.map((domain) => `  - ${domain}`),
    'quor:connections:',
    '  - harbour',
    'lineage:',
    '  source: Human_Direct_Input',
    '---',
    `# ${crystal.title}`,
    '',
    'The tide turns slowly under the grey sky.',
    '',
  ].join('\n');

const crystalPath = (crystal: Crystal) => join(vault.path, 'QUORVANTIS', 'crystals', crystal.file);
const onDisk = (crystal: Crystal) => readFileSync(crystalPath(crystal), 'utf8');

function writeCrystals(list: readonly Crystal[]): void {
  mkdirSync(join(vault.path, 'QUORVANTIS', 'crystals'), { recursive: true });
  for (const crystal of list) writeFileSync(crystalPath(crystal), noteOf(crystal));
}

test.beforeEach(async () => {
  vault = fixtureFolder('crystal-views');
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

/** Opens the vault and goes back to the sidebar's home, where the cards are. */
async function openAtHome(page: Page): Promise<void> {
  await openVaultWithKey(page, vault.path);
  await page.getByTestId('files-view').getByRole('button', { name: 'Back' }).click();
  // A card pressed while the file view still slides out would be undone by the slide's end.
  await expect(page.getByTestId('files-view')).toHaveCount(0);
}

async function openMemoryView(page: Page): Promise<void> {
  await page.getByTestId('card-memory').click();
  await expect(page.getByTestId('memory-view')).toBeVisible();
}

/** With the three crystals indexed, opens the knowledge topology from the memory view. */
async function openTopology(page: Page) {
  writeCrystals(crystals);
  await openAtHome(page);
  await expect(page.getByTestId('card-memory')).toContainText('Crystals 3');
  await openMemoryView(page);
  await page.getByRole('button', { name: '⬡ Knowledge topology' }).click();
  const topology = page.getByTestId('topology-view');
  const domains = topology.getByRole('group', { name: 'Domains of the topology' }).getByRole('button');
  await expect(domains).toHaveText(['sea3', 'port1']);
  return { topology, domains };
}

const cardList = (page: Page) => page.getByRole('list', { name: 'Crystals' }).getByRole('listitem');

/** Opens the detail of the crystal titled `title` from the list shown. */
async function openDetail(page: Page, title: string): Promise<void> {
  await cardList(page).filter({ hasText: title }).getByRole('button').first().click();
  await expect(page.getByRole('article', { name: 'Crystal detail' }).getByRole('heading', { name: title, level: 3 })).toBeVisible();
}

/** The value of `key` in the front matter of `text` (one line). */
const frontValue = (text: string, key: string) => new RegExp(`^${key}: (.*)$`, 'm').exec(text)?.[1];

test('three crystals of today: the card counts them, the timeline lists them newest first, archiving one drops it and restoring brings it back', async ({
  page,
}) => {
  writeCrystals(crystals);
  // One Zidov Ovodo proposal waits: the card says so after its counts.
  writeFileSync(join(vault.path, 'Log.md'), '# Log\n\nThe tide board was read at noon.\n');
  await fake('consumer-results', {
    consumer_type: 'nightwatch',
    results: [
      {
        result_id: 'nw-crystal-1',
        created_at: '2026-12-01T08:00:00Z',
        intent_payload: {
          proposals: [{ kind: 'crystal', title: 'Tide readings', summary: 'Worth keeping.', source_path: join(vault.path, 'Log.md'), confidence: 0.8 }],
        },
      },
    ],
  });
  await openAtHome(page);
  await expect(page.getByTestId('card-memory')).toContainText('Crystals 3 · Domains 2 · Today +3 · 1 to endorse');
  await expect(page.locator('.sidebar-home__pulse')).toHaveText('Crystals today 3 · LIVE');

  await openMemoryView(page);
  await expect(page.getByRole('heading', { name: /^Today/ })).toBeVisible();
  await expect(cardList(page).locator('.crystal-card__title')).toHaveText(['Tide three', 'Tide two', 'Tide one']);
  await expect(cardList(page).first()).toContainText('0.50');
  await expect(cardList(page).first()).toContainText('Low confidence');
  await expect(cardList(page).first()).toContainText('Written by you');

  const [one, two, three] = crystals as [Crystal, Crystal, Crystal];
  await openDetail(page, 'Tide two');
  await page.getByRole('button', { name: 'Archive', exact: true }).click();
  await expect(cardList(page).locator('.crystal-card__title')).toHaveText(['Tide three', 'Tide one']);
  const archived = onDisk(two);
  const archivedAt = frontValue(archived, 'updated_at')!;
  expect(archived).toBe(noteOf(two).replace('status: active\n', 'status: archived\n').replace('---\n# Tide two', `updated_at: ${archivedAt}\n---\n# Tide two`));
  expect(Date.parse(archivedAt)).not.toBeNaN();
  // The refresh that follows counts what the index holds: the archived crystal left its own domain.
  await expect(page.getByTestId('memory-view')).toContainText('Crystals 2 · Domains 1 · Today +2');

  await page.getByRole('tab', { name: 'Archive' }).click();
  const archive = page.getByRole('list', { name: 'Archived crystals' }).getByRole('listitem');
  await expect(archive).toHaveCount(1);
  await expect(archive).toContainText('Tide two');
  await archive.getByRole('button', { name: 'Restore' }).click();
  await expect(page.getByText('The archive is empty.')).toBeVisible();
  const restored = onDisk(two);
  expect(restored).toBe(
    noteOf(two)
      .replace('status: active\n', 'status: crystallized\n')
      .replace('---\n# Tide two', `updated_at: ${frontValue(restored, 'updated_at')}\n---\n# Tide two`),
  );

  await page.getByRole('tab', { name: 'Timeline' }).click();
  await expect(cardList(page).locator('.crystal-card__title')).toHaveText(['Tide three', 'Tide two', 'Tide one']);
  await expect(page.getByTestId('memory-view')).toContainText('Crystals 3 · Domains 2 · Today +3');
  expect(onDisk(one)).toBe(noteOf(one));
  expect(onDisk(three)).toBe(noteOf(three));
  expect(await loggedBodies('POST', '/api/validate-crystal')).toEqual([{ markdown: archived }, { markdown: restored }]);
});

test('an empty crystal index shows the pending message once its retries are spent', async ({ page }) => {
  writeFileSync(join(vault.path, 'Plain.md'), '# Plain\n\nNot a crystal.\n');
  await openAtHome(page);
  await expect(page.getByTestId('card-memory')).toContainText('Crystals — · Domains — · Today +—');
  await openMemoryView(page);
  await expect(page.getByRole('alert')).toHaveText('crystal index is not ready: index empty (count=0)');
  await expect(page.getByTestId('card-memory')).toContainText('Crystals — · Domains — · Today +—');
});

test('endorsing a crystal born at 0.5 shows 0.65 and logs it in the note; a validator refusing the key leaves the note as it was', async ({ page }) => {
  const [one, two] = crystals as [Crystal, Crystal, Crystal];
  writeCrystals([one, two]);
  await openAtHome(page);
  await expect(page.getByTestId('card-memory')).toContainText('Crystals 2');
  await openMemoryView(page);

  await openDetail(page, 'Tide one');
  const detail = page.getByRole('article', { name: 'Crystal detail' });
  await expect(detail.getByTestId('crystal-confidence')).toHaveText('0.50');
  await detail.getByRole('button', { name: 'Endorse → 0.65' }).click();
  await expect(detail.getByTestId('crystal-confidence')).toHaveText('0.65');
  await expect(detail.getByRole('button', { name: 'Endorse → 0.75' })).toBeEnabled();
  const endorsed = onDisk(one);
  const at = /^ {4}at: (.*)$/m.exec(endorsed)![1]!;
  expect(endorsed).toBe(
    noteOf(one)
      .replace('confidence: 0.5\n', 'confidence: 0.65\n')
      .replace(
        '---\n# Tide one',
        `updated_at: ${at}\nquor:confidence_log:\n  - type: endorse\n    at: ${at}\n    from: detail\n    birth: 0.5\n---\n# Tide one`,
      ),
  );
  await detail.getByRole('button', { name: 'All crystals' }).click();
  await expect(cardList(page).filter({ hasText: 'Tide one' })).toContainText('0.65');

  await fake('validate-crystal', { status: 401 });
  await openDetail(page, 'Tide two');
  await expect(detail.getByTestId('crystal-confidence')).toHaveText('0.50');
  await detail.getByRole('button', { name: 'Endorse → 0.65' }).click();
  await expect(detail.getByRole('alert')).toHaveText('Canonical crystal validation rejected write: Crystal validation authorization failed.');
  await expect(detail.getByTestId('crystal-confidence')).toHaveText('0.50');
  expect(onDisk(two)).toBe(noteOf(two));
  expect(onDisk(one)).toBe(endorsed);
});

test('the knowledge topology opens as a tab: a domain is picked, its shared concept selected on the canvas, then a crystal of it, which opens as a note', async ({
  page,
}) => {
  const { topology, domains } = await openTopology(page);
  await expect(page.getByRole('tab', { name: 'Knowledge Graph' })).toHaveAttribute('aria-selected', 'true');
  await domains.filter({ hasText: 'port' }).click();
  await expect(domains.filter({ hasText: 'port' })).toHaveAttribute('aria-pressed', 'true');
  const panel = topology.getByRole('complementary', { name: 'Selection' });
  // One crystal names "harbour" in this domain: a rare concept, folded until it is asked for.
  await expect(panel).toContainText('Folded rare concepts1');
  await domains.filter({ hasText: 'sea' }).click();
  await expect(panel).toContainText('Concepts1');
  await expect(panel).toContainText('Crystals3');

  // The one concept sits at the centre of the canvas once the graph has come to rest; a press
  // while its bodies still drift can land beside it on a loaded machine.
  const canvas = topology.getByLabel('Knowledge topology of the domain');
  await expect(canvas).toHaveAttribute('data-resting', 'true');
  await canvas.click();
  await expect(panel.getByRole('heading', { name: 'harbour' })).toBeVisible();
  await expect(panel.getByRole('listitem')).toHaveText(['Tide three0.50', 'Tide two0.50', 'Tide one0.50']);

  await panel.getByRole('button', { name: /Tide two/ }).click();
  await expect(panel.getByRole('heading', { name: 'Tide two' })).toBeVisible();
  await expect(panel).toContainText('Confidence0.50');
  await panel.getByRole('button', { name: 'Open note' }).click();
  await expect(page.getByRole('tab', { name: 'Crystal_two' })).toHaveAttribute('aria-selected', 'true');
  await expect(page.getByRole('tab', { name: 'Knowledge Graph' })).toBeVisible();
});

test('a crystal written while the topology is shown joins its domain picker, the picked domain staying picked', async ({ page }) => {
  const { domains } = await openTopology(page);
  await domains.filter({ hasText: 'port' }).click();

  writeCrystals([{ file: 'Crystal_four.md', id: 'crys-4444dddd', title: 'Reef four', hour: '11', domains: ['reef'] }]);
  await expect(domains).toHaveText(['sea3', 'port1', 'reef1']);
  await expect(domains.filter({ hasText: 'port' })).toHaveAttribute('aria-pressed', 'true');
});
