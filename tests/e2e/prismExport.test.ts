// The deck's exports and share link from the editor's settings tab: HTML (one script, ours; a
// generated slide's script and handlers gone; no file from outside the deck folder inlined), PDF
// (a page of "prism-16x9" per slide, text kept as text; a folder that cannot be written gives
// the failure alert and no saved line), PowerPoint (a slide part per slide on the wide layout,
// notes kept), and sharing (the fake receives the deck, the link shows, the front matter keeps
// one set of share lines). The PDF flows need the off-screen renderer, so a display.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { expect, test, type Page } from './pageWatch';
import { leaveApp, recordEvents } from './bridgeHelpers';
import { fake, loggedRequests, remote } from './fakeRemoteHelpers';
import { openPrismHome } from './prismHelpers';
import { answerDialog, dialogCount, fixtureFolder } from './vaultHelpers';

let vault = { path: '', remove: () => {} };
let outside = { path: '', remove: () => {} };
let out = '';
let deckPath = '';

// A 2 × 2 PNG; the private file outside the vault carries a marker its base64 would show.
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGM4UaEBRAwQCgAp7gWhjAnOiAAAAABJRU5ErkJggg==', 'base64');
const secret = Buffer.concat([png, Buffer.from('PRIVATE-MARKER-0123456789')]);

function deckText(count: number, privateImage = ''): string {
  const slides = Array.from({ length: count }, (_, at) => {
    const i = at + 1;
    const image = i === 1 ? '<!-- image: assets/pic.png -->\n\n' : i === 3 && privateImage ? `<!-- image: ${privateImage} -->\n\n` : '';
    return `<!-- layout: default -->\n\n${image}# Harbour slide ${i}\n\nBody text of slide ${i}.\n\n<!-- notes: Speaker notes of slide ${i}. -->\n`;
  });
  return `---\ntitle: 'Harbour Talk'\ntheme: obsidian\naspect_ratio: '16:9'\n---\n\n${slides.join('\n---\n\n')}`;
}

// Slide 2 renders the generated page kept beside the deck, which tries a script and a handler.
const hostile = '<div class="gen" data-prism-slot="root"><h1>Generated two</h1><img src="x" onerror="window.__pwned=1"><script>window.__pwned=2</script></div>';
const sidecar = { version: 1, deckPath: '', updatedAt: '2026-01-01T00:00:00.000Z', slides: { '2': { renderPath: 'generative', html: hostile } } };

function writeDeck(count: number): void {
  writeFileSync(deckPath, deckText(count, join(outside.path, 'private.png')));
  writeFileSync(`${deckPath}.render.json`, JSON.stringify({ ...sidecar, deckPath }));
}

test.beforeEach(async () => {
  vault = fixtureFolder('prism-export');
  outside = fixtureFolder('prism-export-outside');
  out = join(outside.path, 'out');
  mkdirSync(out);
  writeFileSync(join(outside.path, 'private.png'), secret);
  const decks = join(vault.path, 'QUORVANTIS_Prism');
  mkdirSync(join(decks, 'assets'), { recursive: true });
  writeFileSync(join(decks, 'assets', 'pic.png'), png);
  deckPath = join(decks, 'Harbour.md');
  writeDeck(3);
  await fake('reset', {});
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
  outside.remove();
});

async function openSettings(page: Page): Promise<void> {
  await openPrismHome(page, vault.path);
  await recordEvents(page);
  await page.getByTestId('prism-deck-card').click();
  await expect(page.getByTestId('prism-editor')).toBeVisible();
  await page.getByRole('tab', { name: 'Settings' }).click();
}

const exportSection = (page: Page) => page.getByRole('region', { name: 'Export' });

/** Presses an export button and answers the save dialog with `target`. */
async function exportAs(page: Page, button: 'HTML' | 'PDF' | 'PowerPoint', target: string): Promise<void> {
  const seen = await dialogCount(page);
  await exportSection(page).getByRole('button', { name: button, exact: true }).click();
  await answerDialog(page, target, seen);
}

const needsDisplay = () => test.skip(!process.env.DISPLAY, 'the PDF renderer needs a display');
const pdfinfo = (file: string) => execFileSync('pdfinfo', [file], { encoding: 'utf8' });
const pageText = (file: string, page: number) => execFileSync('pdftotext', ['-f', String(page), '-l', String(page), file, '-'], { encoding: 'utf8' });

function expectDeckPdf(file: string, pages: number): void {
  expect(readFileSync(file).subarray(0, 5).toString('latin1')).toBe('%PDF-');
  const info = pdfinfo(file);
  expect(Number(/^Pages:\s+(\d+)/m.exec(info)![1])).toBe(pages);
  // "prism-16x9": 338.67 × 190.5 mm, 960 × 540 pt.
  const [width, height] = /^Page size:\s+([\d.]+) x ([\d.]+) pts/m.exec(info)!.slice(1).map(Number);
  expect(Math.abs(width! - 960)).toBeLessThanOrEqual(1);
  expect(Math.abs(height! - 540)).toBeLessThanOrEqual(1);
  expect(pageText(file, 1)).toContain('Harbour slide 1');
  expect(pageText(file, pages)).toContain(`Harbour slide ${pages}`);
}

test('the HTML export is one page with our navigation as its only script and no file from outside the deck folder', async ({ page }) => {
  await openSettings(page);
  const target = join(out, 'Harbour.html');
  await exportAs(page, 'HTML', target);
  await expect(page.getByTestId('prism-export-saved')).toHaveText(`HTML saved to: ${target}`);
  const html = readFileSync(target, 'utf8');
  expect(html.match(/<script\b/gi)).toHaveLength(1);
  expect(html).not.toContain('__pwned');
  expect(html).not.toMatch(/\sonerror\s*=/i);
  expect(html).toContain('Generated two');
  // The deck's own asset is inlined; the absolute path outside the vault is not read.
  expect(html).toContain(`data:image/png;base64,${png.toString('base64')}`);
  expect(html).not.toContain(secret.toString('base64').slice(-24));

  const shown = await page.context().newPage();
  await shown.goto(pathToFileURL(target).href);
  await expect(shown.locator('.counter')).toHaveText('1 / 3');
  await expect(shown.getByText('Harbour slide 1')).toBeVisible();
  await shown.keyboard.press('ArrowRight');
  await expect(shown.locator('.counter')).toHaveText('2 / 3');
  await expect(shown.getByText('Generated two')).toBeVisible();
  await expect(shown.getByText('Harbour slide 1')).toBeHidden();
  await shown.keyboard.press('ArrowRight');
  await expect(shown.getByText('Harbour slide 3')).toBeVisible();
  expect(await shown.evaluate(() => (window as unknown as { __pwned?: number }).__pwned ?? null)).toBeNull();
  await shown.close();
});

test('the PDF export has a 16:9 page per slide with its text, and a folder that cannot be written shows only the failure', async ({ page }) => {
  needsDisplay();
  test.setTimeout(240_000);
  await openSettings(page);
  const target = join(out, 'Harbour.pdf');
  await exportAs(page, 'PDF', target);
  await expect(page.getByTestId('prism-export-saved')).toHaveText(`PDF saved to: ${target}`, { timeout: 120_000 });
  expectDeckPdf(target, 3);

  // A folder nobody can write into, root included: its name is taken by a file.
  writeFileSync(join(out, 'taken'), '');
  await exportAs(page, 'PDF', join(out, 'taken', 'Again.pdf'));
  await expect(exportSection(page).getByRole('alert')).toContainText('Export failed:', { timeout: 120_000 });
  await expect(page.getByTestId('prism-export-saved')).toHaveCount(0);
  await expect(page.getByText('PDF saved to:')).toHaveCount(0);
});

const zipEntries = (file: string) => execFileSync('unzip', ['-Z1', file], { encoding: 'utf8' }).split('\n').filter(Boolean);
const zipText = (file: string, entry: string) => execFileSync('unzip', ['-p', file, entry], { encoding: 'utf8' });
const slideParts = (entries: readonly string[]) => entries.filter((entry) => /^ppt\/slides\/slide\d+\.xml$/.test(entry));

test('a 100-slide deck exports to a PDF of 100 pages and a PowerPoint of 100 slide parts', async ({ page }) => {
  needsDisplay();
  test.setTimeout(600_000);
  writeDeck(100);
  await openSettings(page);
  const target = join(out, 'Hundred.pdf');
  await exportAs(page, 'PDF', target);
  await expect(page.getByTestId('prism-export-saved')).toHaveText(`PDF saved to: ${target}`, { timeout: 480_000 });
  expectDeckPdf(target, 100);

  const deck = join(out, 'Hundred.pptx');
  await exportAs(page, 'PowerPoint', deck);
  await expect(page.getByTestId('prism-export-saved')).toHaveText(`PowerPoint saved to: ${deck}`, { timeout: 120_000 });
  const entries = zipEntries(deck);
  expect(slideParts(entries)).toHaveLength(100);
  expect(zipText(deck, 'ppt/presentation.xml')).toMatch(/<p:sldSz cx="12192000" cy="6858000"/);
  expect(zipText(deck, 'ppt/slides/slide100.xml')).toContain('Harbour slide 100');
});

test('the PowerPoint export is a wide presentation with a slide part and its notes per slide', async ({ page }) => {
  await openSettings(page);
  const target = join(out, 'Harbour.pptx');
  await exportAs(page, 'PowerPoint', target);
  await expect(page.getByTestId('prism-export-saved')).toHaveText(`PowerPoint saved to: ${target}`, { timeout: 60_000 });
  expect(readFileSync(target).subarray(0, 2).toString('latin1')).toBe('PK');
  const entries = zipEntries(target);
  expect(slideParts(entries).sort()).toEqual([1, 2, 3].map((n) => `ppt/slides/slide${n}.xml`));
  expect(zipText(target, 'ppt/presentation.xml')).toMatch(/<p:sldSz cx="12192000" cy="6858000"/);
  expect(zipText(target, 'ppt/slides/slide1.xml')).toContain('Harbour slide 1');
  const notes = entries.filter((entry) => /^ppt\/notesSlides\/notesSlide\d+\.xml$/.test(entry));
  expect(notes.map((entry) => zipText(target, entry)).join('')).toContain('Speaker notes of slide 3.');
});

test('sharing uploads the deck, shows the link, and sharing again updates the same link with one set of share lines', async ({ page }) => {
  await openSettings(page);
  const share = page.getByRole('region', { name: 'Share' });
  await share.getByRole('button', { name: 'Generate Share Link' }).click();
  const link = share.getByTestId('prism-share-link');
  await expect(link).toHaveValue(new RegExp(`^${remote().replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}/s/harbour-talk-[0-9a-z]{1,6}$`));
  const url = await link.inputValue();
  const slug = url.slice(url.lastIndexOf('/') + 1);
  const uploads = async () => (await loggedRequests()).filter((entry) => entry.method === 'POST' && entry.path === '/api/prism/share/upload');
  const [first] = await uploads();
  expect(first!.body).toMatchObject({ title: 'Harbour Talk', slug, slide_count: 3, theme: 'obsidian' });
  expect(first!.body.html).toContain('Harbour slide 3');
  expect(first!.body.html.match(/<script\b/gi)).toHaveLength(1);
  await expect.poll(() => readFileSync(deckPath, 'utf8')).toContain(`share_slug: "${slug}"`);

  await share.getByRole('button', { name: 'Update Share Link' }).click();
  await expect.poll(async () => (await uploads()).length).toBe(2);
  expect((await uploads())[1]!.body.slug).toBe(slug);
  await expect(link).toHaveValue(url);
  await expect.poll(() => readFileSync(deckPath, 'utf8').match(/^shared_at: /gm)?.length ?? 0).toBe(1);
  const front = readFileSync(deckPath, 'utf8').split('\n---\n')[0]!;
  expect(front.match(/^share_url: /gm)).toHaveLength(1);
  expect(front.match(/^share_slug: /gm)).toHaveLength(1);
  expect(front).toContain(`share_url: "${url}"`);
});
