// The workspace as a new user first sees it, in the dark and the light theme and in Japanese:
// each surface is photographed into test-results for a person to look at, and checked for what a
// user would notice as broken without comparing pixels — text spilling out of or cut off by its
// box, a sideways scroll bar in the sidebar, text too faint to read on its background, keyboard
// focus that leaves no visible mark, and a toast or float lying over a control.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page, type TestInfo } from './pageWatch';
import { bridgeCall, leaveApp, writeSettings } from './bridgeHelpers';
import { coveredControls } from './overlap';
import { fixtureFolder, showFiles, treeRow, url } from './vaultHelpers';

const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

const note = [
  '# Harbour log',
  '',
  'The keeper writes down every storm, see [[Projects/Plan]] and the #harbour tag.',
  '',
  '## Tasks',
  '',
  '- Check the lamp',
  '- Oil the hinges',
  '  - the north door first',
  '1. Log the weather',
  '',
  '| Day | Wind | Waves |',
  '|---|---|--:|',
  '| Monday | NW 5 | 2.1 |',
  '| Tuesday | W 7 | 3.4 |',
  '',
  '$$',
  'E = mc^2',
  '$$',
  '',
  '```ts',
  'const lamp = { lit: true };',
  '```',
  '',
  '![[lamp.png]]',
  '',
  '> Fair winds make poor stories.',
  '',
].join('\n');

let vault = { path: '', remove: () => {} };
test.beforeEach(() => {
  vault = fixtureFolder('looks');
  mkdirSync(join(vault.path, 'Projects', 'Archive'), { recursive: true });
  mkdirSync(join(vault.path, 'Journal'));
  mkdirSync(join(vault.path, 'A folder whose name is much longer than the sidebar is wide'));
  writeFileSync(join(vault.path, 'Harbour log.md'), note);
  writeFileSync(join(vault.path, 'Projects', 'Plan.md'), '# Plan\n\n## Goals\n\nShip it.\n');
  writeFileSync(join(vault.path, 'Projects', 'Archive', 'Old.md'), '# Old\n');
  writeFileSync(join(vault.path, 'Journal', '2026-12-15.md'), '# Today\n\n日本語の段落も読めること。\n');
  writeFileSync(join(vault.path, 'lamp.png'), png);
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

type Theme = 'dark' | 'light';

interface Finding {
  readonly kind: string;
  readonly where: string;
  readonly detail: string;
}

/**
 * Looks at every visible text element under `root` the way a reader would. Runs in the page, so
 * it is self-contained. Colours are composited through the element's ancestors (their own
 * backgrounds and opacity), since a faded label on a tinted row is what the eye actually meets.
 */
function inspectSurface(args: { root: string; sidebar: boolean; columns: string[] }): Finding[] {
  type Rgba = [number, number, number, number];
  const parse = (value: string): Rgba | null => {
    const numbers = value.match(/-?[\d.]+(e-?\d+)?/g)?.map(Number) ?? [];
    if (value.startsWith('rgb')) return [numbers[0]!, numbers[1]!, numbers[2]!, numbers[3] ?? 1];
    if (value.startsWith('color(srgb')) return [numbers[0]! * 255, numbers[1]! * 255, numbers[2]! * 255, numbers[3] ?? 1];
    return null;
  };
  const over = (top: Rgba, below: Rgba, alpha = top[3]): Rgba => [
    top[0] * alpha + below[0] * (1 - alpha),
    top[1] * alpha + below[1] * (1 - alpha),
    top[2] * alpha + below[2] * (1 - alpha),
    1,
  ];
  const luminance = (c: Rgba) => {
    const channel = (v: number) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * channel(c[0]) + 0.7152 * channel(c[1]) + 0.0722 * channel(c[2]);
  };
  const ratio = (a: Rgba, b: Rgba) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi! + 0.05) / (lo! + 0.05);
  };
  /** The opaque colour behind `element`, and the opacity its own subtree is drawn with. */
  const backdrop = (element: Element): { colour: Rgba; opacity: number } => {
    const layers: Rgba[] = [];
    let opacity = 1;
    let base: Rgba = [255, 255, 255, 1];
    for (let at: Element | null = element; at; at = at.parentElement) {
      const style = getComputedStyle(at);
      const fill = parse(style.backgroundColor);
      if (fill && fill[3] >= 0.999) {
        base = fill;
        break;
      }
      if (fill && fill[3] > 0) layers.push(fill);
      opacity *= Number(style.opacity);
    }
    const colour = layers.reduceRight<Rgba>((below, layer) => over(layer, below), base);
    return { colour, opacity };
  };
  const describe = (element: Element) => {
    const text = (element.textContent ?? '').trim().slice(0, 40);
    return `${element.tagName.toLowerCase()}.${[...element.classList].join('.')} "${text}"`;
  };
  const visible = (element: HTMLElement) => {
    const box = element.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && getComputedStyle(element).visibility === 'visible';
  };

  const findings: Finding[] = [];
  const root = document.querySelector(args.root);
  if (!root) return [{ kind: 'missing', where: args.root, detail: 'surface not on screen' }];
  for (const element of root.querySelectorAll<HTMLElement>('*')) {
    const ownText = [...element.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim() !== '');
    // The math typesetter and the diagram renderer lay out their own glyph boxes.
    if (!ownText || !visible(element) || element.closest('.katex, .cm-md-diagram, svg, [aria-hidden="true"]')) continue;
    const style = getComputedStyle(element);

    if (!element.closest('[disabled], [aria-disabled="true"]')) {
      const { colour: behind, opacity } = backdrop(element);
      const ink = parse(style.color);
      if (ink) {
        const seen = over(ink, behind, ink[3] * opacity);
        const size = parseFloat(style.fontSize);
        const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
        const wanted = large ? 3 : 4.5;
        const got = ratio(seen, behind);
        if (got < wanted) findings.push({ kind: 'contrast', where: describe(element), detail: `${got.toFixed(2)}:1 < ${wanted}:1` });
      }
    }

    const ellipsised = style.textOverflow === 'ellipsis' && style.overflowX !== 'visible';
    if (style.display !== 'inline' && !ellipsised && style.overflowX === 'visible' && element.scrollWidth > element.clientWidth + 1) {
      findings.push({ kind: 'overflow', where: describe(element), detail: `${element.scrollWidth}px of text in ${element.clientWidth}px` });
    }
    // Cut off by a clipping ancestor (one that neither scrolls nor ends the text with an ellipsis).
    const box = element.getBoundingClientRect();
    // A fixed box (a menu, a dialog) escapes every clip of the boxes it is written inside.
    for (let from: HTMLElement = element, at = element.parentElement; at && at !== document.body; from = at, at = at.parentElement) {
      if (getComputedStyle(from).position === 'fixed') break;
      const clip = getComputedStyle(at);
      if (clip.overflowX !== 'hidden' && clip.overflowX !== 'clip') continue;
      const edge = at.getBoundingClientRect();
      if (!ellipsised && (box.right > edge.right + 1 || box.left < edge.left - 1)) {
        findings.push({ kind: 'clipped', where: describe(element), detail: `cut by ${describe(at)}` });
      }
      break;
    }
  }
  // Text of one column drawn over its neighbour: a popup (fixed, or placed over the page) may leave it.
  for (const column of args.columns.flatMap((selector) => [...document.querySelectorAll<HTMLElement>(selector)])) {
    const edge = column.getBoundingClientRect();
    for (const element of column.querySelectorAll<HTMLElement>('*')) {
      const ownText = [...element.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim() !== '');
      if (!ownText || !visible(element)) continue;
      let popup = false;
      for (let at: HTMLElement | null = element; at && at !== column && !popup; at = at.parentElement) {
        popup = getComputedStyle(at).position === 'fixed' || at.matches('[role="menu"], [role="dialog"], [role="tooltip"]');
      }
      const box = element.getBoundingClientRect();
      if (!popup && (box.left < edge.left - 1 || box.right > edge.right + 1)) {
        findings.push({
          kind: 'outside its column',
          where: describe(element),
          detail: `${Math.round(box.left)}–${Math.round(box.right)} beyond ${describe(column)}`,
        });
      }
    }
  }
  if (args.sidebar) {
    for (const element of [root, ...root.querySelectorAll<HTMLElement>('*')] as HTMLElement[]) {
      const overflowX = getComputedStyle(element).overflowX;
      if ((overflowX === 'auto' || overflowX === 'scroll') && element.scrollWidth > element.clientWidth + 1) {
        findings.push({ kind: 'sideways scroll', where: describe(element), detail: `${element.scrollWidth}px in ${element.clientWidth}px` });
      }
    }
  }
  return findings;
}

/** Tabs through `presses` controls and answers the ones that showed no focus mark. */
async function unmarkedFocus(page: Page, presses: number): Promise<string[]> {
  const unmarked: string[] = [];
  for (let idx = 0; idx < presses; idx++) {
    await page.keyboard.press('Tab');
    const missing = await page.evaluate(() => {
      const element = document.activeElement as HTMLElement | null;
      if (!element || element === document.body) return null;
      // A text field shows its caret; the editor shows its own cursor line.
      if (element.matches('input:not([type=checkbox]):not([type=radio]):not([type=range]), textarea, [contenteditable="true"]')) return null;
      const look = () => {
        const style = getComputedStyle(element);
        return {
          ring: style.outlineStyle === 'auto' || (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 1),
          shadow: style.boxShadow,
          fill: style.backgroundColor,
          edge: style.borderColor,
          ink: style.color,
        };
      };
      const focused = look();
      // Without a ring or shadow, a change of fill, edge or ink against the unfocused look also marks it.
      element.blur();
      const resting = look();
      element.focus({ preventScroll: true });
      if (focused.ring || focused.shadow !== 'none') return null;
      if (focused.fill !== resting.fill || focused.edge !== resting.edge || focused.ink !== resting.ink) return null;
      return `${element.tagName.toLowerCase()}.${[...element.classList].join('.')} "${(element.textContent ?? '').trim().slice(0, 30)}"`;
    });
    if (missing !== null) unmarked.push(missing);
  }
  return unmarked;
}

async function photograph(page: Page, info: TestInfo, name: string): Promise<void> {
  // Let slides and fades end, so the picture shows the resting surface.
  await page.waitForTimeout(400);
  await page.screenshot({ path: info.outputPath(`${name}.png`) });
}

const workspace_columns = ['.workspace__sidebar', '.workspace__editor', '.workspace__ai-panel'];

async function expectReadable(page: Page, info: TestInfo, name: string, root: string, sidebar = false): Promise<void> {
  await photograph(page, info, name);
  const columns = root === '.workspace' ? workspace_columns : [];
  expect(await page.evaluate(inspectSurface, { root, sidebar, columns }), name).toEqual([]);
}

async function openWorkspace(page: Page, theme: Theme, locale = 'en'): Promise<void> {
  await page.setViewportSize({ width: 1360, height: 860 });
  // The interface language lives in the core's user defaults, shared by every test of the run.
  await bridgeCall(url(), { kind: 'invoke', cmd: 'set_ui_locale', args: { locale } });
  await writeSettings(url(), { theme, vaultPath: vault.path, editorSession: { openTabs: [], activeFile: null } });
  await page.goto(url());
  await expect(page.locator('html')).toHaveAttribute('data-theme', theme);
}

async function openNote(page: Page): Promise<void> {
  await showFiles(page);
  await treeRow(page, join(vault.path, 'Projects')).click();
  await expect(treeRow(page, join(vault.path, 'Projects', 'Plan.md'))).toBeVisible();
  await treeRow(page, join(vault.path, 'Harbour log.md')).click();
  await expect(page.locator('.cm-md-table')).toBeVisible();
  await expect(page.locator('.cm-md-math-block .katex')).toBeVisible();
}

for (const theme of ['dark', 'light'] as const) {
  test.describe(`in the ${theme} theme`, () => {
    test('the vault picker reads cleanly and its buttons show keyboard focus', async ({ page }, info) => {
      await page.setViewportSize({ width: 1360, height: 860 });
      await bridgeCall(url(), { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
      await writeSettings(url(), { theme, vaultPath: '', vaultList: [] });
      await page.goto(url());
      await expect(page.getByRole('button', { name: 'Open Local Vault' })).toBeVisible();
      await expectReadable(page, info, `vault-picker-${theme}`, '.app');
      expect(await unmarkedFocus(page, 2)).toEqual([]);
      await photograph(page, info, `vault-picker-focus-${theme}`);
      expect(await unmarkedFocus(page, 2)).toEqual([]);
    });

    test('the sidebar home, the file tree and an open note read cleanly', async ({ page }, info) => {
      await openWorkspace(page, theme);
      await expect(page.getByTestId('vault-title')).toBeVisible();
      await expectReadable(page, info, `sidebar-home-${theme}`, '.workspace', true);
      await openNote(page);
      await expectReadable(page, info, `workspace-note-${theme}`, '.workspace', true);
      await page.locator('aside.sidebar').getByRole('button', { name: 'New', exact: true }).focus();
      expect(await unmarkedFocus(page, 6)).toEqual([]);
    });

    test('the quick-open panel reads cleanly with results', async ({ page }, info) => {
      await openWorkspace(page, theme);
      await openNote(page);
      await page.keyboard.press('Control+P');
      await page.getByPlaceholder('Search content…').fill('plan');
      await expect(page.getByTestId('search-item').first()).toBeVisible();
      await expectReadable(page, info, `quick-open-${theme}`, '.search-panel');
    });

    test('a context menu and the delete dialog read cleanly', async ({ page }, info) => {
      await openWorkspace(page, theme);
      await openNote(page);
      await treeRow(page, join(vault.path, 'Projects', 'Plan.md')).click({ button: 'right' });
      await expect(page.getByRole('menu')).toBeVisible();
      await expectReadable(page, info, `context-menu-${theme}`, '.context-menu');
      await page.getByRole('menuitem', { name: 'Delete', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: /Plan\.md/ });
      await expect(dialog).toBeVisible();
      await expectReadable(page, info, `delete-dialog-${theme}`, '.sidebar-modal');
      await dialog.getByRole('button', { name: 'Cancel' }).focus();
      expect(await unmarkedFocus(page, 2)).toEqual([]);
    });

    test("the editor's command and formatting menus, the export panel and the library panel read cleanly", async ({ page }, info) => {
      await openWorkspace(page, theme);
      await openNote(page);
      await page.getByRole('button', { name: 'Commands', exact: true }).click();
      await expect(page.locator('.editor-menu')).toBeVisible();
      await expectReadable(page, info, `editor-commands-${theme}`, '.editor-menu');
      await page.getByRole('button', { name: 'Commands', exact: true }).click();
      await page.getByRole('button', { name: /More formatting/ }).click();
      await expect(page.locator('.editor-format .editor-menu')).toBeVisible();
      await expectReadable(page, info, `editor-formatting-${theme}`, '.editor-format .editor-menu');
      await page.getByRole('button', { name: /More formatting/ }).click();
      await page.getByRole('button', { name: 'Commands', exact: true }).click();
      await page.getByRole('menuitem', { name: 'Export Document' }).click();
      await expect(page.locator('.export-panel__side')).toBeVisible();
      // The page preview is paper, white in both themes; the panel around it follows the theme.
      await expectReadable(page, info, `export-${theme}`, '.export-panel__bar');
      await expectReadable(page, info, `export-${theme}`, '.export-panel__side');
      await page.keyboard.press('Escape');
      if (await page.locator('.export-panel').isVisible()) await page.locator('.export-panel__bar button').first().click();
      await expect(page.locator('.export-panel')).toHaveCount(0);
      await page.locator('aside.sidebar .sidebar__footer').getByRole('button', { name: 'Libraries' }).click();
      await expect(page.locator('.vault-library')).toBeVisible();
      await expectReadable(page, info, `library-${theme}`, '.vault-library');
    });

    test('at its narrowest the sidebar keeps every row inside it', async ({ page }, info) => {
      await openWorkspace(page, theme);
      await openNote(page);
      await treeRow(page, join(vault.path, 'Projects', 'Archive')).click();
      await expect(treeRow(page, join(vault.path, 'Projects', 'Archive', 'Old.md'))).toBeVisible();
      const handle = page.getByRole('separator', { name: /left/i });
      await handle.focus();
      await page.keyboard.press('Home');
      await expect.poll(async () => (await page.locator('aside.sidebar').boundingBox())?.width).toBeLessThan(200);
      await expectReadable(page, info, `narrow-sidebar-${theme}`, 'aside.sidebar', true);
    });

    test('the settings centre reads cleanly on every one of its pages', async ({ page }, info) => {
      await openWorkspace(page, theme);
      await page.locator('aside.sidebar').getByRole('button', { name: 'Settings' }).click();
      const centre = page.getByRole('dialog', { name: 'Settings' });
      await expect(centre.getByRole('heading', { name: 'Overview' })).toBeVisible();
      await expectReadable(page, info, `settings-overview-${theme}`, '.settings');
      const entries = await centre.locator('.settings__entries button').allTextContents();
      for (const entry of entries.slice(1)) {
        await centre.locator('.settings__entries').getByRole('button', { name: entry, exact: true }).click();
        await expect(centre.locator('.settings__header h2')).toHaveText(entry);
        await expectReadable(page, info, `settings-${entry.replace(/\W+/g, '-').toLowerCase()}-${theme}`, '.settings');
      }
      await centre.locator('.settings__entries').getByRole('button', { name: 'Appearance', exact: true }).click();
      await centre.getByRole('searchbox', { name: 'Search settings' }).focus();
      expect(await unmarkedFocus(page, 5)).toEqual([]);
    });
  });
}

// The update check's retries come up on every launch without a network (the run's feed refuses at
// once); the page's clock steps through them. The float opens over the note with the toast still up.
for (const { theme, locale } of [
  { theme: 'dark', locale: 'en' },
  { theme: 'light', locale: 'en' },
  { theme: 'dark', locale: 'ja' },
] as const) {
  test(`in the ${theme} theme (${locale}) no toast or float covers a control`, async ({ page }, info) => {
    await page.clock.install();
    await openWorkspace(page, theme, locale);
    await openNote(page);
    const toast = page.locator('.update-toast');
    const attempt = toast.locator('.update-toast__mono').nth(1);
    await page.clock.fastForward(10_000);
    await expect(attempt).toHaveText('1');
    expect(await coveredControls(page)).toEqual([]);
    await photograph(page, info, `toast-retry-${theme}-${locale}`);
    for (const [wait, next] of [
      [2_000, '2'],
      [5_000, '3'],
    ] as const) {
      await page.clock.fastForward(wait);
      await expect(attempt).toHaveText(next);
    }
    await page.clock.fastForward(15_000);
    await expect(toast.getByRole('button')).toHaveCount(2);
    expect(await coveredControls(page)).toEqual([]);

    await page.locator('.cm-line', { hasText: 'The keeper writes down every storm' }).click();
    await page.keyboard.press('End');
    await page.keyboard.press('Shift+Home');
    await page.keyboard.press('Control+j');
    await expect(page.getByTestId('synapse-float')).toHaveAttribute('data-mode', 'expanded');
    expect(await coveredControls(page)).toEqual([]);
    await photograph(page, info, `toast-and-float-${theme}-${locale}`);
    await bridgeCall(page, { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  });
}

test('in a small window the editor keeps its header and tabs inside its column', async ({ page }, info) => {
  writeFileSync(join(vault.path, 'A rather long note name for a small window.md'), '# Long\n\nText.\n');
  await openWorkspace(page, 'dark');
  await page.setViewportSize({ width: 1100, height: 720 });
  await showFiles(page);
  await treeRow(page, join(vault.path, 'A rather long note name for a small window.md')).click();
  await expect(page.getByRole('heading', { name: 'A rather long note name for a small window.md' })).toBeAttached();
  await expectReadable(page, info, 'small-window', '.workspace', true);
});

/** The faces of each CJK locale: Han characters shared between them differ in their glyph forms. */
const cjk_faces: Record<string, RegExp> = {
  ja: /JP|Hiragino|Yu Gothic|Yu Mincho|Meiryo/,
  ko: /KR|Apple SD Gothic|Malgun|Myungjo/,
  'zh-CN': /SC|YaHei/,
  'zh-TW': /TC|JhengHei/,
};

/** The first CJK face `selector` is drawn with must be one of `locale`'s own. */
async function expectFacesOf(page: Page, locale: string, selector: string): Promise<void> {
  const families = await page
    .locator(selector)
    .first()
    .evaluate((element) => getComputedStyle(element).fontFamily);
  const cjk = /CJK|Hiragino|PingFang|Songti|Source Han|Yu Gothic|Yu Mincho|Meiryo|Gothic|Myungjo|YaHei|JhengHei/;
  const first = families
    .split(',')
    .map((family) => family.trim().replace(/["']/g, ''))
    .find((family) => cjk.test(family));
  expect(first, `${locale} ${selector}: ${families}`).toMatch(cjk_faces[locale]!);
}

const expectJapaneseFaces = (page: Page, selector: string) => expectFacesOf(page, 'ja', selector);

for (const locale of ['ko', 'zh-CN', 'zh-TW']) {
  test(`in ${locale} the interface and the note take that language's CJK faces`, async ({ page }, info) => {
    await openWorkspace(page, 'light', locale);
    await expectFacesOf(page, locale, 'body');
    await showFiles(page);
    await treeRow(page, join(vault.path, 'Harbour log.md')).click();
    await expect(page.locator('.cm-md-table')).toBeVisible();
    await expectFacesOf(page, locale, '.cm-scroller');
    await expectReadable(page, info, `${locale}-workspace-note`, '.workspace', true);
    await bridgeCall(page, { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  });
}

test('in Japanese the workspace, quick open and settings read cleanly in Japanese glyph forms', async ({ page }, info) => {
  await openWorkspace(page, 'dark', 'ja');
  await expect(page.locator('html')).toHaveAttribute('lang', 'ja');
  await expectJapaneseFaces(page, 'body');
  await expectReadable(page, info, 'ja-sidebar-home', '.workspace', true);
  await openNote(page);
  await treeRow(page, join(vault.path, 'Journal')).click();
  await treeRow(page, join(vault.path, 'Journal', '2026-12-15.md')).click();
  await expect(page.locator('.cm-content')).toContainText('日本語');
  await expectJapaneseFaces(page, '.cm-scroller');
  await expectReadable(page, info, 'ja-workspace-note', '.workspace', true);
  await page.keyboard.press('Control+P');
  await expect(page.locator('.search-panel')).toBeVisible();
  await expectReadable(page, info, 'ja-quick-open', '.search-panel');
  await page.keyboard.press('Escape');
  await page.locator('aside.sidebar .sidebar__footer button').nth(2).click();
  await expect(page.locator('.settings')).toBeVisible();
  await expectReadable(page, info, 'ja-settings', '.settings');
  await bridgeCall(page, { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
});
