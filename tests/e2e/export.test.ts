// Document export against the real core and the off-screen renderer: PDF and DOCX from the
// editor's export panel (the save dialog answered by the test, the files read back with
// poppler and unzip), the preview frame's sandbox, the refusals the user sees, and the page's
// translator in a window that has no translation engine. The server needs a display for the
// renderer, so this file runs under `xvfb-run`.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Page } from './pageWatch';
import { leaveApp, recordEvents, recordedEvents, writeSettings } from './bridgeHelpers';
import { startQuorvantis, type RunningQuorvantis } from './serve';
import { answerDialog, dialogCount, fixtureFolder, removeFolder, showFiles, treeRow, url } from './vaultHelpers';

const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
// The smallest lossless WebP: one pixel.
const webp = Buffer.from('UklGRhoAAABXRUJQVlA4TA0AAAAvAAAAEAcQERGIiP4HAA==', 'base64');

// 150 paragraphs: several pages on every paper, with a marker on the first and the last.
const long_note = [
  '# Quarterly notes',
  '',
  'FIRST-MARKER opens the note.',
  '',
  ...Array.from({ length: 148 }, (_, i) => `Paragraph ${i + 2} carries ordinary text so that the page fills up line after line.\n`),
  '![dot](photo.png)',
  '',
  'LAST-MARKER closes the note.',
  '',
].join('\n');

let vault = { path: '', remove: () => {} };
let out = '';
test.beforeEach(() => {
  vault = fixtureFolder('export');
  out = join(vault.path, '..', `${vault.path.slice(vault.path.lastIndexOf('/') + 1)}-out`);
  mkdirSync(out);
  writeFileSync(join(vault.path, 'Notes.md'), long_note);
  writeFileSync(join(vault.path, 'photo.png'), png);
  writeFileSync(join(vault.path, 'still.webp'), webp);
  writeFileSync(join(vault.path, 'Gallery.md'), '# Gallery\n\n![still](still.webp)\n');
  // 1 MiB exactly, and one byte more.
  writeFileSync(join(vault.path, 'Full.md'), `# F\n\n${'x'.repeat(1048576 - 6)}\n`);
  writeFileSync(join(vault.path, 'Over.md'), `# F\n\n${'x'.repeat(1048576 - 5)}\n`);
  // An unreadable marker makes a folder private.
  mkdirSync(join(vault.path, 'Vault of secrets'));
  writeFileSync(join(vault.path, 'Vault of secrets', '.sanctum'), 'not a marker');
  writeFileSync(join(vault.path, 'Vault of secrets', 'Secret.md'), '# Secret\n\nkept here\n');
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
  removeFolder(out);
});

async function openNote(page: Page, relative: string, serverUrl: string = url()) {
  if (process.env.QV_E2E_CONSOLE) page.on('console', (m) => console.log('[page]', m.type(), m.text()));
  await leaveApp(page);
  await writeSettings(serverUrl, { vaultPath: vault.path, editorSession: { openTabs: [], activeFile: null } });
  await page.goto(serverUrl);
  await recordEvents(page);
  await showFiles(page);
  const parts = relative.split('/');
  for (let i = 1; i < parts.length; i++) await treeRow(page, join(vault.path, ...parts.slice(0, i))).click();
  await treeRow(page, join(vault.path, relative)).click();
  await expect(page.getByTestId('editor-host').locator('.cm-editor')).toBeVisible();
}

async function openExportPanel(page: Page) {
  await page.getByRole('button', { name: 'Commands' }).click();
  await page.getByRole('menuitem', { name: 'Export Document' }).click();
  await expect(page.getByRole('dialog')).toBeVisible();
}

// A saved export closes the panel, and the note says where the file went.
async function exportTo(page: Page, target: string): Promise<{ kind: string; options: { title: string; defaultPath: string; filters: unknown[] } }> {
  const seen = await dialogCount(page);
  await page.getByRole('button', { name: 'Export', exact: true }).click();
  await answerDialog(page, target, seen);
  const announced = (await recordedEvents(page, 'test:dialog'))[seen]!.payload;
  await expect(page.getByRole('status').filter({ hasText: `Exported to ${target}` })).toBeVisible({ timeout: 120_000 });
  await expect(page.getByRole('dialog')).toBeHidden();
  return announced;
}

// The server renders PDFs off screen only where a display exists (`xvfb-run` in the suite).
const needsDisplay = () => test.skip(!process.env.DISPLAY, 'the PDF renderer needs a display');

const pdfinfo = (file: string) => execFileSync('pdfinfo', [file], { encoding: 'utf8' });
const pageText = (file: string, page: number) => execFileSync('pdftotext', ['-f', String(page), '-l', String(page), file, '-'], { encoding: 'utf8' });

test('a note exported as PDF from the panel is a paginated PDF of the chosen paper holding its text', async ({ page }) => {
  needsDisplay();
  test.setTimeout(180_000);
  await openNote(page, 'Notes.md');
  await openExportPanel(page);
  await expect(page.getByRole('heading', { name: 'PDF Export' })).toBeVisible();
  await page.getByLabel('Paper Size').selectOption('a5');

  const target = join(out, 'Notes.pdf');
  const announced = await exportTo(page, target);
  expect(announced).toMatchObject({
    kind: 'save',
    options: { title: 'Export PDF', defaultPath: 'Notes.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] },
  });

  const info = pdfinfo(target);
  const pages = Number(/^Pages:\s+(\d+)/m.exec(info)![1]);
  expect(pages).toBeGreaterThanOrEqual(2);
  const [width, height] = /^Page size:\s+([\d.]+) x ([\d.]+) pts/m.exec(info)!.slice(1).map(Number);
  expect(Math.abs(width! - 419.53)).toBeLessThan(1);
  expect(Math.abs(height! - 595.28)).toBeLessThan(1);
  expect(pageText(target, 1)).toContain('FIRST-MARKER');
  expect(pageText(target, 1)).not.toContain('LAST-MARKER');
  expect(pageText(target, pages)).toContain('LAST-MARKER');
});

test('a note exported as DOCX is a Word file of the chosen template and paper, saved over the old file', async ({ page }) => {
  test.setTimeout(120_000);
  const target = join(out, 'Notes.docx');
  writeFileSync(target, 'an older file');
  await openNote(page, 'Notes.md');
  await openExportPanel(page);
  await page.getByRole('tab', { name: 'DOCX' }).click();
  await expect(page.getByRole('heading', { name: 'DOCX Export' })).toBeVisible();
  await page.getByLabel('Style').selectOption('legal');
  await page.getByLabel('Paper Size').selectOption('us-letter');

  const announced = await exportTo(page, target);
  expect(announced.options).toMatchObject({ title: 'Export DOCX', defaultPath: 'Notes.docx', filters: [{ name: 'Word Document', extensions: ['docx'] }] });
  await expect.poll(() => statSync(target).size).toBeGreaterThan(100);

  const entries = execFileSync('unzip', ['-Z1', target], { encoding: 'utf8' }).split('\n');
  expect(entries).toEqual(expect.arrayContaining(['[Content_Types].xml', 'word/document.xml']));
  expect(entries.some((entry) => /^word\/media\/.+\.png$/.test(entry))).toBe(true);
  const document = execFileSync('unzip', ['-p', target, 'word/document.xml'], { encoding: 'utf8' });
  expect(document).toContain('FIRST-MARKER');
  expect(document).toContain('LAST-MARKER');
  // US Letter in twentieths of a point, with legal's one-inch margins.
  const attributes = (tag: string) =>
    Object.fromEntries([...new RegExp(`<${tag} ([^>]*)/?>`).exec(document)![1]!.matchAll(/([\w:]+)="([^"]*)"/g)].map((m) => [m[1], m[2]]));
  expect(attributes('w:pgSz')).toMatchObject({ 'w:w': '12240', 'w:h': '15840' });
  expect(attributes('w:pgMar')).toMatchObject({ 'w:top': '1440', 'w:right': '1440', 'w:bottom': '1440', 'w:left': '1440' });
});

test('the preview frame runs no script and shows the page as one sheet', async ({ page }) => {
  await openNote(page, 'Notes.md');
  await openExportPanel(page);
  const frame = page.locator('iframe[data-testid="export-preview"]');
  await expect(frame).toHaveAttribute('sandbox', 'allow-same-origin');
  const preview = page.frameLocator('iframe[data-testid="export-preview"]');
  await expect(preview.locator('article.vized-document')).toContainText('FIRST-MARKER');
  // The image is shown from its data URI, read from the vault.
  await expect(preview.locator('article.vized-document img')).toHaveAttribute('src', /^data:image\/png;base64,/);
  // Neither the drop-cap script nor the paginator ran: no letter span, no page boxes.
  await expect(preview.locator('.vized-drop-cap-letter')).toHaveCount(0);
  await expect(preview.locator('.pagedjs_page')).toHaveCount(0);
  await expect(preview.locator('html')).not.toHaveClass(/pagedjs_rendered/);
});

test('exports the user cannot make are refused with their reason, and nothing is asked or written', async ({ page }) => {
  const cases = [
    ['Gallery.md', 'docx', 'Export failed: 来源含当前 DOCX 渲染器无法无损嵌入的图片格式；本次不会伪装成功或漏图。'],
    ['Over.md', 'pdf', 'Export failed: 导出来源必须是 1 MiB 以内的非空 Markdown。'],
    ['Vault of secrets/Secret.md', 'pdf', 'Export failed: 当前版本只允许导出普通资料区来源；私域来源保持关闭。'],
  ] as const;
  for (const [note, format, message] of cases) {
    await openNote(page, note);
    await openExportPanel(page);
    if (format === 'docx') await page.getByRole('tab', { name: 'DOCX' }).click();
    // The alert is answered as it opens; the click returns only once it is.
    const shown = new Promise<{ type: string; message: string }>((done) =>
      page.once('dialog', (dialog) => {
        done({ type: dialog.type(), message: dialog.message() });
        void dialog.dismiss();
      }),
    );
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    expect(await shown, note).toEqual({ type: 'alert', message });
    expect(await dialogCount(page), note).toBe(0);
  }
  expect(readdirSync(out)).toEqual([]);
});

test('the same WebP note exports as PDF, and a note of exactly 1 MiB reaches the save dialog', async ({ page }) => {
  needsDisplay();
  test.setTimeout(180_000);
  await openNote(page, 'Gallery.md');
  await openExportPanel(page);
  await exportTo(page, join(out, 'Gallery.pdf'));
  expect(pageText(join(out, 'Gallery.pdf'), 1)).toContain('Gallery');

  await openNote(page, 'Full.md');
  await openExportPanel(page);
  const seen = await dialogCount(page);
  await page.getByRole('button', { name: 'Export', exact: true }).click();
  // Cancelling the dialog is no error: nothing is written and no alert follows.
  await answerDialog(page, null, seen);
  await expect(page.getByRole('button', { name: 'Export', exact: true })).toBeEnabled();
  expect(existsSync(join(out, 'Full.pdf'))).toBe(false);
});

const typeset_note = [
  '# Physics',
  '',
  'Energy at rest is $E = mc^2$ for every body.',
  '',
  '$$',
  '\\int_0^1 x\\,dx = \\frac{1}{2}',
  '$$',
  '',
  'See [[Other note]] and [[Target note|the target]].',
  '',
  '```mermaid',
  'graph TD',
  '  Start[Alpha box] --> Finish[Omega box]',
  '```',
  '',
  '日本語のテキストです。',
  '',
].join('\n');

test.describe('a note with math, a diagram, note links and Japanese text', () => {
  // A server of its own, whose opener records what it is asked to show: no file manager answers
  // on its bus, so showing the exported file opens its folder.
  let server: RunningQuorvantis;
  let launcherLog = '';
  test.beforeAll(async () => {
    const tools = fixtureFolder('export-launcher');
    const launcher = join(tools.path, 'launcher.sh');
    writeFileSync(launcher, '#!/bin/sh\nprintf "%s\\n" "$1" >> "$0.log"\n', { mode: 0o755 });
    launcherLog = `${launcher}.log`;
    server = await startQuorvantis({ QUORVANTIS_URL_LAUNCHER: launcher, DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(tools.path, 'no-bus')}` });
  });
  test.afterAll(async () => server?.stop());

  test('exports as typeset text: math set by KaTeX, the diagram drawn, links by their display text, CJK as written', async ({ page }) => {
    needsDisplay();
    test.setTimeout(240_000);
    writeFileSync(join(vault.path, 'Physics.md'), typeset_note);
    await openNote(page, 'Physics.md', server.url);
    await openExportPanel(page);
    // The preview shows what the file will hold: typeset math and the drawn diagram with its labels,
    // while the editor behind draws the same diagram in its own dark settings.
    const preview = page.frameLocator('iframe[data-testid="export-preview"]');
    await expect(preview.locator('.vized-math-display .katex-display')).toBeVisible();
    await expect(preview.locator('figure.vized-diagram text').filter({ hasText: 'Alpha box' })).toHaveCount(1);
    await expect(preview.locator('figure.vized-diagram foreignObject')).toHaveCount(0);
    const pdf = join(out, 'Physics.pdf');
    await exportTo(page, pdf);

    const text = execFileSync('pdftotext', [pdf, '-'], { encoding: 'utf8' });
    // The unified ideographs, not the Kangxi radicals that share their glyphs in the CJK font.
    expect(text).toContain('日本語のテキストです。');
    expect(text).not.toMatch(/[\u2E80-\u2FDF]/);
    expect(text).toMatch(/E\s*=\s*mc\s*2/);
    expect(text).toContain('∫');
    expect(text).toContain('See Other note and the target.');
    // The diagram's labels are drawn text of the page.
    expect(text).toContain('Alpha box');
    expect(text).toContain('Omega box');
    for (const source of ['$', '[[', ']]', '\\int', '\\frac', 'x,dx', '-->', 'graph TD', 'mermaid']) expect(text, source).not.toContain(source);

    // Showing the file opens its folder, here through the recording opener.
    const notice = page.getByRole('status').filter({ hasText: `Exported to ${pdf}` });
    await notice.getByRole('button', { name: 'Reveal in File Manager' }).click();
    await expect.poll(() => (existsSync(launcherLog) ? readFileSync(launcherLog, 'utf8') : '')).toBe(`${out}\n`);
    await notice.getByRole('button', { name: 'Dismiss' }).click();
    await expect(notice).toHaveCount(0);

    await openExportPanel(page);
    await page.getByRole('tab', { name: 'DOCX' }).click();
    const docx = join(out, 'Physics.docx');
    await exportTo(page, docx);
    const entries = execFileSync('unzip', ['-Z1', docx], { encoding: 'utf8' }).split('\n');
    expect(entries.filter((entry) => /^word\/media\/.+\.png$/.test(entry))).toHaveLength(1);
    const document = execFileSync('unzip', ['-p', docx, 'word/document.xml'], { encoding: 'utf8' });
    expect(document).toContain('日本語のテキストです。');
    expect(document).toContain('Other note');
    expect(document).toContain('the target');
    // Math as Word equations: E, =, m, then c with the superscript 2.
    expect(document).toMatch(/<m:oMath>(?:(?!<\/m:oMath>).)*<m:t[^>]*>E<\/m:t>(?:(?!<\/m:oMath>).)*<m:sSup>(?:(?!<\/m:oMath>).)*<m:t[^>]*>2<\/m:t>/s);
    expect(document).toMatch(/<m:f>/);
    for (const source of ['$', '[[', '\\int', '--&gt;', 'graph TD', 'Alpha box']) expect(document, source).not.toContain(source);
  });
});

test('Escape closes the export panel and leaves the note as it was', async ({ page }) => {
  await openNote(page, 'Notes.md');
  await openExportPanel(page);
  await page.keyboard.press('Escape');
  await expect(page.getByRole('dialog')).toBeHidden();
  await expect(page.getByTestId('editor-host').locator('.cm-editor')).toBeVisible();
  expect(readFileSync(join(vault.path, 'Notes.md'), 'utf8')).toBe(long_note);
});

// The translator is not yet part of the page's bundle, so its module is compiled here and run
// inside the real page, which in `--serve` has no native bridge. Chromium offers a web translator
// of its own (one that would download a model); the desktop window's WebKitGTK has none, so it
// is taken away here.
function translatorSource(): string {
  const ui = resolve(dirname(fileURLToPath(import.meta.url)), '../../ui');
  const ts = createRequire(join(ui, 'package.json'))('typescript') as typeof import('typescript');
  const source = readFileSync(join(ui, 'src/translation/DeviceSystemDomainTranslator.ts'), 'utf8');
  return ts.transpileModule(source, { compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022 } }).outputText;
}

test('without a native bridge or web translator, translation is unavailable after about two seconds', async ({ page }) => {
  await page.goto(url());
  const outcome = await page.evaluate(`(async () => {
    delete window.Translator;
    const exports = {};
    ${translatorSource()}
    const translator = new exports.DeviceSystemDomainTranslator();
    const started = performance.now();
    try {
      await translator.translate(['x'], 'en', 'ja');
      return { settled: 'resolved' };
    } catch (error) {
      return { settled: 'rejected', name: error.name, message: error.message, waited: performance.now() - started,
               bridge: !!(window.webkit && window.webkit.messageHandlers) };
    }
  })()`);
  expect(outcome).toMatchObject({
    settled: 'rejected',
    name: 'SystemTranslationUnavailableError',
    message: 'System on-device translation is unavailable',
    bridge: false,
  });
  expect((outcome as { waited: number }).waited).toBeGreaterThanOrEqual(1950);
});
