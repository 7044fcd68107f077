import { existsSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test, type Page } from './pageWatch';
import { leaveApp, writeSettings } from './bridgeHelpers';
import { removeFolder } from './vaultHelpers';

const url = () => process.env.QUORVANTIS_E2E_URL!;

let vault = '';
test.beforeEach(() => {
  vault = mkdtempSync(join(tmpdir(), 'qv-e2e-vault-'));
  writeFileSync(join(vault, 'a.md'), '# A\n');
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  removeFolder(vault);
});

async function openStoredVault(page: Page) {
  await writeSettings(url(), { vaultPath: vault });
  await page.goto(url());
  await expect(page.getByRole('separator', { name: 'Resize left panel' })).toBeVisible();
}

test('the left splitter dragged 500 px right from 320 px stops at 720 px', async ({ page }) => {
  await page.setViewportSize({ width: 1800, height: 900 });
  await openStoredVault(page);
  const handle = page.getByRole('separator', { name: 'Resize left panel' });
  await expect(handle).toHaveAttribute('aria-valuenow', '320');
  const box = (await handle.boundingBox())!;
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 250, y, { steps: 5 });
  await page.mouse.move(x + 500, y, { steps: 5 });
  await page.mouse.up();
  await expect(handle).toHaveAttribute('aria-valuenow', '720');
  await expect(page.locator('.workspace__sidebar')).toHaveJSProperty('offsetWidth', 720);
  await expect(page.locator('body')).not.toHaveClass(/workspace-panel-resizing/);

  await handle.focus();
  await page.keyboard.press('Home');
  await expect(handle).toHaveAttribute('aria-valuenow', '180');
  await page.keyboard.press('Shift+ArrowRight');
  await expect(handle).toHaveAttribute('aria-valuenow', '212');
});

test('opening a vault prepares its private-folder registry, and Ctrl+\\ folds the sidebar away and back', async ({ page }) => {
  await openStoredVault(page);
  await expect.poll(() => existsSync(join(vault, '.quorvantis', 'sanctum_registry.json'))).toBe(true);

  await page.keyboard.press('Control+Backslash');
  const reopen = page.getByRole('button', { name: 'Open Sidebar (Ctrl+\\)' });
  await expect(reopen).toBeVisible();
  await expect(page.getByRole('separator', { name: 'Resize left panel' })).toHaveCount(0);
  await reopen.click();
  await expect(page.getByRole('separator', { name: 'Resize left panel' })).toBeVisible();
});

test("the panel mode toggle calibrates, and the core panel's CHAT returns to the chat", async ({ page }) => {
  await openStoredVault(page);
  const toggle = page.getByRole('button', { name: /Working.*Calibrating/ });
  await expect(toggle).toHaveAttribute('aria-pressed', 'false');
  await toggle.click();
  await expect(toggle).toHaveAttribute('aria-pressed', 'true');

  await page.getByRole('button', { name: 'QUORVANTIS CORE' }).click();
  const core = page.getByRole('region', { name: 'QUORVANTIS CORE' });
  await core.getByRole('button', { name: 'CHAT' }).click();
  await expect(core).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'QUORVANTIS CORE' })).toBeVisible();
});
