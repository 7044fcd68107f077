// A deck generated from the prompt dialog against the fake service: the generating view fills its
// cards and the director log, slide 3 needs one repair, "Start Editing" opens the written deck
// with its gated sidecar and its images; a stream dropped after the outline, a reload in the
// middle of the run and a view left and opened again end with the same deck; cancelling tells
// the service.
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { leaveApp } from './bridgeHelpers';
import { fake, loggedRequests } from './fakeRemoteHelpers';
import { openPrismHome } from './prismHelpers';
import { fixtureFolder } from './vaultHelpers';

let vault = { path: '', remove: () => {} };
let decks = '';

test.beforeEach(async () => {
  vault = fixtureFolder('prism-generate');
  decks = join(vault.path, 'QUORVANTIS_Prism');
  mkdirSync(decks);
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

const prompt = 'Harbour launch';
const log = (page: Page) => page.getByTestId('prism-director-log');

async function generate(page: Page): Promise<void> {
  await openPrismHome(page, vault.path);
  await page.getByRole('button', { name: 'Create with AI' }).first().click();
  const box = page.getByRole('dialog', { name: 'Create with AI' }).getByRole('textbox', { name: 'Create with AI' });
  await box.click();
  await box.pressSequentially(prompt, { delay: 50 });
  await page.getByRole('button', { name: 'Generate' }).click();
  await expect(page.getByTestId('prism-generating')).toBeVisible();
}

/** The id of the one "prism.generate" task the fake has seen. */
async function generationTaskId(): Promise<string> {
  const tasks = (await fake('tasks')) as Array<{ task_id: string }>;
  const named = await Promise.all(
    tasks.map(async (task) => ({ id: task.task_id, name: ((await fake(`task/${task.task_id}`)) as { submit: { name: string } }).submit.name })),
  );
  const generations = named.filter((task) => task.name === 'prism.generate');
  expect(generations).toHaveLength(1);
  return generations[0]!.id;
}

const deckFiles = () => readdirSync(decks).filter((name) => /^Harbour_launch_.*\.md$/.test(name));

/** The one generated deck: its text, its sidecar and its assets. */
function generated() {
  const [name] = deckFiles();
  expect(name).toBeDefined();
  const sidecar = JSON.parse(readFileSync(join(decks, `${name}.render.json`), 'utf8')) as {
    slides: Record<string, { index: number; html: string; gate?: { repairRounds: number } }>;
  };
  const assets = readdirSync(join(decks, 'assets'));
  return { name: name!, text: readFileSync(join(decks, name!), 'utf8'), sidecar, assets };
}

function expectTenSlideDeck(): void {
  const { text, sidecar, assets } = generated();
  expect(text.match(/<!-- image: assets\/slide_\d+_wizard_\d+_[\dT-]+Z\.png -->/g)).toHaveLength(10);
  const pngs = assets.filter((name) => name.endsWith('.png'));
  expect(pngs).toHaveLength(10);
  for (const png of pngs) {
    expect(png).toMatch(/^slide_\d+_wizard_\d+_/);
    expect(existsSync(join(decks, 'assets', png.replace(/\.png$/, '.meta.json')))).toBe(true);
  }
  const entries = Object.values(sidecar.slides).sort((a, b) => a.index - b.index);
  expect(entries.map((entry) => entry.index)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
  // Slide 3 went through one repair: its sidecar holds the repaired page, without the off-token colour.
  const third = entries[2]!;
  expect(third.gate?.repairRounds).toBe(1);
  expect(third.html).not.toContain('#FAFAFA');
}

test('a prompt becomes a gated deck in the vault, opened by Start Editing', async ({ page }) => {
  await generate(page);
  await expect(log(page)).toContainText('✨ Slide 2 generative HTML ready');
  await expect(log(page)).toContainText('Slide 3: 六闸 1 error → 修复回合 1/3');
  await expect(log(page)).toContainText('Slide 3: 修复回合 1 后过闸 ✅');
  await expect(page.getByTestId('prism-gen-card')).toHaveCount(10);
  // Each card shows its slide drawn small, not an empty frame.
  await expect(page.getByTestId('prism-gen-card').nth(1).getByRole('heading', { name: 'Harbour launch — point 2' })).toBeVisible();
  const start = page.getByRole('button', { name: '▶  Start Editing' });
  await expect(start).toBeEnabled();
  await expect.poll(() => deckFiles().length).toBe(1);
  await start.click();
  await expect(page.getByTestId('prism-generating')).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Back' }).first()).toBeVisible();
  expectTenSlideDeck();
  const repairs = (await loggedRequests()).filter((entry) => entry.path === '/api/task/submit-async' && entry.body?.name === 'prism.render_page');
  expect(repairs).toHaveLength(1);
  expect(repairs[0]!.body.params).toMatchObject({ page_intent: { index: 3 }, repair_event_id: expect.stringMatching(/:s3:r1$/) });
});

test('a stream dropped after the outline ends with the same deck', async ({ page }) => {
  await fake('prism-generate', { drop_after_content: true });
  await generate(page);
  await expect(page.getByRole('button', { name: '▶  Start Editing' })).toBeEnabled();
  await expect(log(page)).toContainText('Slide 3: 修复回合 1 后过闸 ✅');
  await expect.poll(() => deckFiles().length).toBe(1);
  expectTenSlideDeck();
  // Each frame was taken once, whether the page kept the bytes the broken connection had carried
  // (the first poll then asks from after the outline) or lost them with it (it asks from the start).
  const lines = await log(page).locator('p').allTextContents();
  expect(lines.filter((line) => line.endsWith('✨ Slide 2 generative HTML ready'))).toHaveLength(1);
  expect(lines.filter((line) => line.endsWith('Slide 3: 修复回合 1 后过闸 ✅'))).toHaveLength(1);
  // Counted on the generation's own polls, not the repair's.
  const task = await generationTaskId();
  const since = (await loggedRequests()).filter((entry) => entry.path === `/api/task/${task}/poll`).map((entry) => Number(entry.query.since_seq ?? '0'));
  expect(since.length).toBeGreaterThan(0);
  expect(since).toEqual([...since].sort((a, b) => a - b));
});

test('a reload in the middle of the run re-attaches and ends with the same deck', async ({ page }) => {
  await fake('prism-generate', { hold: true });
  await generate(page);
  await expect(log(page)).toContainText('✨ Slide 10 generative HTML ready');
  await page.reload();
  // The panel finds the pending run of this vault and shows it again.
  const back = page.getByTestId('files-view').getByRole('button', { name: 'Back' });
  await expect(back.or(page.getByTestId('card-prism'))).toBeVisible();
  if (await back.isVisible()) await back.click();
  await page.getByTestId('card-prism').click();
  await expect(page.getByTestId('prism-generating')).toBeVisible();
  await fake('prism-generate-release', {});
  await expect(page.getByRole('button', { name: '▶  Start Editing' })).toBeEnabled();
  await expect.poll(() => deckFiles().length).toBe(1);
  const { text, assets } = generated();
  expect(text.match(/<!-- image: assets\//g)).toHaveLength(10);
  expect(assets.filter((name) => name.endsWith('.png'))).toHaveLength(10);
  const submits = (await loggedRequests()).filter((entry) => entry.path === '/api/task/submit-async' && entry.body?.name === 'prism.generate');
  expect(submits).toHaveLength(1);
});

test('a view left in the middle of the run shows every slide gated when opened again, and ends with the same deck', async ({ page }) => {
  await fake('prism-generate', { hold_after_content: true });
  await generate(page);
  const cards = page.getByTestId('prism-gen-card');
  await expect(cards.and(page.locator('[data-status="complete"]'))).toHaveCount(10);
  await page.getByTestId('prism-generating').getByRole('button', { name: 'Back to Core' }).click();
  await expect(page.getByTestId('prism-generating')).toHaveCount(0);
  // Every page's frame, check and repair, and the assembly, happen while the view is away.
  await fake('prism-generate-release', {});
  await expect.poll(() => deckFiles().length).toBe(1);
  await page.getByTestId('card-prism').click();
  await expect(page.getByTestId('prism-generating')).toBeVisible();
  await expect(log(page)).toContainText('✨ Slide 10 generative HTML ready');
  await expect(log(page)).toContainText('Slide 3: 修复回合 1 后过闸 ✅');
  await expect(cards.locator('.prism-gen-slide')).toHaveCount(10);
  await expect(cards.nth(2).locator('.prism-gen-slide')).not.toHaveAttribute('style', /#FAFAFA/);
  await page.getByRole('button', { name: '▶  Start Editing' }).click();
  await expect(page.getByTestId('prism-generating')).toHaveCount(0);
  expectTenSlideDeck();
});

test('cancelling asks first and tells the service', async ({ page }) => {
  await fake('prism-generate', { hold: true });
  await generate(page);
  await expect(log(page)).toContainText('✨ Slide 2 generative HTML ready');
  await page.getByTestId('prism-generating').getByRole('button', { name: 'Cancel' }).click();
  const dialog = page.getByRole('dialog', { name: 'Cancel generation?' });
  await expect(dialog).toContainText('All generated content will be lost. This cannot be undone.');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await expect(page.getByTestId('prism-generating')).toHaveCount(0);
  await expect
    .poll(async () => (await loggedRequests()).filter((entry) => entry.method === 'POST' && /^\/api\/task\/[0-9a-f]+\/cancel$/.test(entry.path)).length)
    .toBe(1);
  expect(deckFiles()).toEqual([]);
});
