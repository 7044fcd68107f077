// The sidebar's home cards, the core panel and the full-window Vovov view as a new user meets
// them, and the words around them: every card is named and opens its view, Vovov's card and
// entry take the whole window and lead back, key hints and the file
// manager read as Linux writes them, and the footer and the settings breadcrumb read in every
// interface language.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, leaveApp, writeSettings } from './bridgeHelpers';
import { fixtureFolder, showFiles, treeRow, url } from './vaultHelpers';

let vault = { path: '', remove: () => {} };
let note = '';
test.beforeEach(() => {
  vault = fixtureFolder('cards');
  note = join(vault.path, 'Harbour.md');
  writeFileSync(note, '# Harbour\n\nThe keeper writes down every storm.\n');
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  vault.remove();
});

async function openWorkspace(page: Page, locale = 'en'): Promise<void> {
  // The interface language lives in the core's user defaults, shared by every test of the run.
  await bridgeCall(url(), {
    kind: 'invoke',
    cmd: 'set_ui_locale',
    args: { locale },
  });
  await writeSettings(url(), {
    vaultPath: vault.path,
    editorSession: { openTabs: [note], activeFile: note },
  });
  await page.goto(url());
  await expect(page.getByTestId('vault-title')).toBeVisible();
  await expect(page.locator('[data-testid="editor-host"][aria-busy="false"] .cm-content')).toContainText('The keeper');
}

test.afterAll(async () => {
  await bridgeCall(url(), {
    kind: 'invoke',
    cmd: 'set_ui_locale',
    args: { locale: 'en' },
  });
});

test('every home card is named and opens its view; none says "Coming soon"', async ({ page }) => {
  await openWorkspace(page);
  await expect(page.locator('.sidebar-home .coming-soon')).toHaveCount(0);
  // Each works: the Flow view and the file tree slide in, the Minutes list opens beneath its card.
  await expect(page.getByTestId('card-flow').locator('.card__name')).toHaveText('Flow');
  await expect(page.getByTestId('card-flow')).toContainText('The present you share with your AI.');
  await expect(page.getByTestId('card-flow').locator('.coming-soon')).toHaveCount(0);
  await page.getByTestId('card-flow').click();
  await expect(page.getByTestId('flow-panel').getByRole('heading', { name: 'Flow' })).toBeVisible();
  await page.getByTestId('flow-view').getByRole('button', { name: 'Back' }).click();
  await expect(page.getByTestId('flow-view')).toHaveCount(0);
  await expect(page.getByTestId('card-files').locator('.card__name')).toHaveText('Files');
  await expect(page.getByTestId('card-blackhole').locator('.card__name')).toHaveText('Zevur Ovid');
  await expect(page.getByTestId('card-blackhole')).toContainText('Anything you throw in falls into order.');
  await expect(page.getByTestId('card-blackhole').locator('.coming-soon')).toHaveCount(0);
  await expect(page.getByTestId('card-minutes').locator('.card__name')).toHaveText('Minutes');
  await expect(page.getByTestId('card-minutes').locator('.coming-soon')).toHaveCount(0);
  // The audio card counts the library's tracks and opens the audio engine's tab.
  await expect(page.getByTestId('card-audio').locator('.card__name')).toHaveText('Audio');
  await expect(page.getByTestId('card-audio')).toContainText('Tracks 0 · +0 this week');
  await page.getByTestId('card-audio').click();
  await expect(page.getByTestId('audio-engine').getByRole('tab', { name: 'Library' })).toBeVisible();
  // The media card is named and opens the Varaz workstation, which leads back to the workspace.
  const facet = page.getByTestId('card-facet');
  await expect(facet.locator('.card__name')).toHaveText('Vision');
  await expect(facet).toContainText('Vision, surfaced.');
  await expect(facet.locator('.coming-soon')).toHaveCount(0);
  await facet.click();
  const workstation = page.getByRole('dialog', { name: 'Varaz workstation' });
  await expect(workstation).toBeVisible();
  await workstation
    .getByRole('button', { name: /^(Close|Return to workspace)$/ })
    .first()
    .click();
  await expect(workstation).toHaveCount(0);
  await expect(facet).toBeFocused();
  // Vovov's card is named and opens its panel over the whole window.
  const prism = page.getByTestId('card-prism');
  await expect(prism.locator('.card__name')).toHaveText('Vovov');
  await expect(prism).toContainText('Meaning, rendered.');
  await expect(prism.locator('.coming-soon')).toHaveCount(0);
  await prism.click();
  await expect(page.getByTestId('prism-panel')).toBeVisible();
  await expect(page.getByTestId('vault-title')).toHaveCount(0);
  await page.getByRole('button', { name: 'Back to Core' }).click();
  await expect(page.getByTestId('vault-title')).toBeVisible();
  await page.getByTestId('card-minutes').click();
  await expect(page.getByTestId('sidebar-minutes')).toBeVisible();
  await showFiles(page);
});

test('in Japanese each card shows its translated name with the English one beside it', async ({ page }) => {
  await openWorkspace(page, 'ja');
  for (const [id, name] of [
    ['private', 'プライベート Private'],
    ['files', 'ファイル Files'],
    ['audio', 'オーディオ Audio'],
    ['minutes', '議事録 Minutes'],
    ['facet', 'ビジョン Vision'],
    ['prism', 'Vovov'],
  ]) {
    await expect(page.getByTestId(`card-${id}`).locator('.card__name'), id).toHaveText(name!);
  }
  await expect(page.locator('.sidebar-home .coming-soon')).toHaveCount(0);
});

test('the core panel: Vedev Udozi opens its panel and leads back; Vovov takes the window and leads back by its button and by Escape', async ({ page }) => {
  await openWorkspace(page);
  await page.getByRole('button', { name: 'QUORVANTIS CORE' }).click();
  const core = page.getByRole('region', { name: 'QUORVANTIS CORE' });
  const vedev = core.getByRole('button', { name: /Vedev Udozi/ });
  await expect(vedev).not.toContainText('Coming soon');
  await vedev.click();
  await expect(page.getByTestId('brief-panel').getByRole('heading', { name: 'VEDEV UDOZI' })).toBeVisible();
  await page.getByTestId('brief-panel').getByRole('button', { name: 'Back' }).click();
  await expect(core).toBeVisible();
  // Forging and Zidov Ovodo are built: their own browser tests follow them.
  for (const entry of ['Vovov', 'Forge Crystal', 'Zidov Ovodo']) {
    await expect(core.getByRole('button', { name: new RegExp(entry) }), entry).not.toContainText('Coming soon');
  }

  for (const way of ['the Back button', 'Escape'] as const) {
    await core.getByRole('button', { name: 'Vovov' }).click();
    const vovov = page.getByTestId('prism-panel');
    await expect(vovov.getByRole('button', { name: 'Blank Deck' })).toBeVisible();
    await expect(vovov).not.toContainText('Coming soon');
    await expect(page.getByTestId('vault-title')).toHaveCount(0);
    if (way === 'Escape') await page.keyboard.press('Escape');
    else await page.getByRole('button', { name: 'Back to Core' }).click();
    await expect(core, way).toBeVisible();
    await expect(page.getByTestId('vault-title')).toBeVisible();
    await expect(page.locator('[data-testid="editor-host"][aria-busy="false"] .cm-content')).toContainText('The keeper');
  }
  // The footer's forge button is built (the forging test follows it); its capture button opens
  // the Zevur Ovid panel.
  await expect(page.locator('aside.sidebar .sidebar__footer').getByRole('button', { name: 'Forge Crystal' })).not.toHaveAttribute('title', 'Coming soon');
  await page.locator('aside.sidebar .sidebar__footer').getByRole('button', { name: 'ZEVUR OVID' }).click();
  await expect(page.getByTestId('zevur-view')).toBeVisible();
});

test('key hints and the file manager read as Linux writes them, with no Mac glyph or "Finder" anywhere', async ({ page }) => {
  await openWorkspace(page);
  await page.getByRole('button', { name: 'Commands', exact: true }).click();
  const menu = page.getByRole('menu');
  await expect(menu.getByRole('menuitem', { name: 'Find & Replace' })).toContainText('Ctrl+F');
  await expect(menu.getByRole('menuitem', { name: 'Outline' })).toContainText('Ctrl+Shift+O');
  await expect(menu.getByRole('menuitem', { name: 'Reveal in File Manager' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Go Back (Ctrl+Alt+←)' })).toHaveAttribute('title', 'Go Back (Ctrl+Alt+←)');
  await expect(page.getByRole('button', { name: 'Go Forward (Ctrl+Alt+→)' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Search (Ctrl+P)' })).toBeVisible();

  const mac_words = /[⌘⇧⌥⌃]|Finder|Cmd\+/;
  /** Every text, title and accessible label on the page. */
  const shown = () =>
    page.evaluate(() =>
      [
        document.body.innerText,
        ...[...document.querySelectorAll('[title], [aria-label]')].flatMap((e) => [e.getAttribute('title') ?? '', e.getAttribute('aria-label') ?? '']),
      ].join('\n'),
    );
  expect(await shown()).not.toMatch(mac_words);
  await page.getByRole('button', { name: 'Commands', exact: true }).click();
  await expect(menu).toHaveCount(0);
  await showFiles(page);
  await treeRow(page, note).click({ button: 'right' });
  await expect(page.getByRole('menuitem', { name: 'Reveal in File Manager' })).toBeVisible();
  expect(await shown()).not.toMatch(mac_words);
  await page.keyboard.press('Escape');
  await page.locator('aside.sidebar').getByRole('button', { name: 'Settings' }).click();
  await expect(page.getByRole('dialog', { name: 'Settings' }).locator('kbd')).toHaveText('Ctrl+F');
  expect(await shown()).not.toMatch(mac_words);
});

for (const locale of ['en', 'ja', 'ko', 'zh-CN', 'zh-TW']) {
  test(`in ${locale} the sidebar footer stays on one line with every label whole`, async ({ page }) => {
    await openWorkspace(page, locale);
    const buttons = page.locator('aside.sidebar .sidebar__footer button');
    await expect(buttons).toHaveCount(5);
    const boxes = await buttons.evaluateAll((all) =>
      all.map((button) => ({
        text: button.textContent,
        top: button.getBoundingClientRect().top,
        cut: button.scrollWidth > button.clientWidth,
      })),
    );
    for (const box of boxes) {
      expect(box.top, `${box.text} on the first line`).toBe(boxes[0]!.top);
      expect(box.cut, `${box.text} cut`).toBe(false);
    }
  });
}

for (const [locale, section, crumb] of [
  ['en', 'Language & Output', 'SYSTEM / LANGUAGE'],
  ['ja', '言語と出力', 'システム / 言語'],
  ['ko', '언어 및 출력', '시스템 / 언어'],
] as const) {
  test(`in ${locale} the settings breadcrumb names the section in the interface language`, async ({ page }) => {
    await openWorkspace(page, locale);
    await page.locator('aside.sidebar .sidebar__footer button').nth(2).click();
    const centre = page.locator('.settings');
    await centre.locator('.settings__entries').getByRole('button', { name: section, exact: true }).click();
    await expect(centre.getByTestId('settings-crumb')).toHaveText(crumb);
  });
}

for (const locale of ['en', 'ja', 'ko', 'zh-CN', 'zh-TW']) {
  test(`in ${locale} the chat's context hint stands whole on one line`, async ({ page }) => {
    await page.setViewportSize({ width: 1400, height: 875 });
    await openWorkspace(page, locale);
    const hint = page.locator('.chat-context__hint');
    await expect(hint).toBeVisible();
    const lines = await hint.evaluate((element) => {
      const range = document.createRange();
      range.selectNodeContents(element);
      const tops = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top)));
      return {
        lines: tops.size,
        cut: element.scrollWidth > element.clientWidth,
      };
    });
    expect(lines).toEqual({ lines: 1, cut: false });
  });
}
