// Helpers of the vault, sidebar and search flows: a fresh fixture folder per test, a clean
// settings file, native dialogs answered by the test, and files dropped onto the window through
// the loopback bridge's test route.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, type Page } from '@playwright/test';
import { bridgeCall, leaveApp, recordedEvents, recordEvents, writeSettings } from './bridgeHelpers';

export const url = () => process.env.QUORVANTIS_E2E_URL!;

/** Removes a test's folder. A write the page started just before it was taken off the app may
 *  still land (the memory services' files under .quorvantis, a foundry mirror), on a loaded
 *  machine seconds later, so a folder that filled up under the removal is tried again for ten. */
export function removeFolder(path: string): void {
  rmSync(path, { recursive: true, force: true, maxRetries: 50, retryDelay: 200 });
}

export function fixtureFolder(prefix: string): { path: string; remove: () => void } {
  const path = mkdtempSync(join(tmpdir(), `qv-e2e-${prefix}-`));
  return { path, remove: () => removeFolder(path) };
}

/** Opens the page with no vault selected and an empty library, and starts recording events. */
export async function startClean(page: Page, settings: Record<string, unknown> = {}): Promise<void> {
  await leaveApp(page);
  await writeSettings(url(), { vaultPath: '', vaultList: [], editorSession: { openTabs: [], activeFile: null }, ...settings });
  await page.goto(url());
  // The recorder lives in the page, so it opens once the page stands.
  await recordEvents(page);
}

async function postWithToken(page: Page, route: string, body: object): Promise<{ ok: boolean; error?: unknown }> {
  return page.evaluate(
    async ([path, payload]) => {
      const bridge = (window as unknown as { __QUORVANTIS_BRIDGE__: { token: string } }).__QUORVANTIS_BRIDGE__;
      const response = await fetch(path as string, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Quorvantis-Token': bridge.token },
        body: JSON.stringify(payload),
      });
      return response.json();
    },
    [route, body] as const,
  );
}

/** Answers the next announced native dialog (after `seen` earlier ones) with `value`. */
export async function answerDialog(page: Page, value: unknown, seen: number): Promise<void> {
  await expect.poll(async () => (await recordedEvents(page, 'test:dialog')).length).toBeGreaterThan(seen);
  const announced = (await recordedEvents(page, 'test:dialog'))[seen]!;
  expect(await postWithToken(page, '/__bridge/test/dialog', { dialogId: announced.payload.dialogId, value })).toEqual({
    ok: true,
    value: null,
  });
}

export async function dialogCount(page: Page): Promise<number> {
  return (await recordedEvents(page, 'test:dialog')).length;
}

/** Drops `paths` at the centre of the element, as the window's drag signals would. */
export async function dropFiles(page: Page, paths: string[], target: import('@playwright/test').Locator): Promise<void> {
  // A trial hover waits until the element stands still (the file view slides in).
  await target.hover({ trial: true });
  const box = (await target.boundingBox())!;
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  for (const type of ['enter', 'over', 'drop'] as const) {
    expect(await postWithToken(page, '/__bridge/test/drop', { type, paths: type === 'drop' ? paths : [], ...at })).toEqual({
      ok: true,
      value: null,
    });
  }
}

export const treeRow = (page: Page, path: string) => page.locator(`[data-testid="tree-row"][data-ctx-path="${path}"]`);

/** Opens the vault through the selector's "Open Local Vault", answering the folder dialog. */
export async function openVaultFromSelector(page: Page, folder: string): Promise<void> {
  const seen = await dialogCount(page);
  await page.getByRole('button', { name: 'Open Local Vault' }).click();
  await answerDialog(page, folder, seen);
  await expect(page.getByTestId('vault-title')).toBeVisible();
}

/** Opens `vaultPath` in English with the fake service's key stored and no tabs, then shows the file tree. */
export async function openVaultWithKey(page: Page, vaultPath: string): Promise<void> {
  await leaveApp(page);
  const key = { service: 'quorvantis', account: 'api-key', secret: 'test-key' };
  expect((await bridgeCall(url(), { kind: 'service', service: 'credentials', op: 'set', args: key })).ok).toBe(true);
  await writeSettings(url(), { vaultPath, editorSession: { openTabs: [], activeFile: null } });
  await bridgeCall(url(), { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  await page.goto(url());
  await showFiles(page);
}

/** Opens the note at `parts` below `vaultPath` from the file tree, unfolding its folders first. */
export async function openNoteFromTree(page: Page, vaultPath: string, ...parts: string[]): Promise<void> {
  for (let i = 1; i < parts.length; i++) await treeRow(page, join(vaultPath, ...parts.slice(0, i))).click();
  await treeRow(page, join(vaultPath, ...parts)).click();
  await expect(page.getByRole('heading', { name: parts[parts.length - 1] })).toBeVisible();
}

export async function showFiles(page: Page): Promise<void> {
  await page.getByTestId('card-files').click();
  await expect(page.getByTestId('file-tree')).toBeVisible();
}
