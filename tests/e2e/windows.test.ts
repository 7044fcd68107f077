import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test } from './pageWatch';
import { bridgeCall, leaveApp, recordedEvents, recordEvents, writeSettings } from './bridgeHelpers';
import { removeFolder } from './vaultHelpers';

const url = () => process.env.QUORVANTIS_E2E_URL!;
const origin = () => new URL(url()).origin;

let vault = '';
test.beforeEach(() => {
  vault = mkdtempSync(join(tmpdir(), 'qv-e2e-vault-'));
  writeFileSync(join(vault, 'Plan 2026.md'), '# Plan\n\nShip the detached editor.\n');
});
test.afterEach(async ({ page }) => {
  await leaveApp(page);
  removeFolder(vault);
});

test('"Open in New Window" announces the editor window, which shows the file and may not update', async ({ page, context }) => {
  const file = join(vault, 'Plan 2026.md');
  await writeSettings(url(), { vaultPath: vault, editorSession: { openTabs: [file], activeFile: file } });
  await page.goto(url());
  await expect(page.getByRole('heading', { name: 'Plan 2026.md' })).toBeVisible();
  await recordEvents(page);
  // The run's other tests may have left their own windows open on this server: the new one is
  // checked against what was listed before.
  const listWindows = async () => {
    const listed = await bridgeCall(page, { kind: 'service', service: 'window', op: 'list', args: {} });
    expect(listed.ok).toBe(true);
    return [...(listed.value as string[])].sort();
  };
  const windowsBefore = await listWindows();

  const before = Date.now();
  await page.getByRole('button', { name: 'Commands' }).click();
  await page.getByRole('menuitem', { name: 'Open in New Window' }).click();
  await expect.poll(async () => (await recordedEvents(page, 'test:window')).length).toBe(1);
  const [{ payload }] = await recordedEvents(page, 'test:window');
  expect(payload.label).toMatch(/^editor-\d+$/);
  expect(Number(payload.label.slice('editor-'.length))).toBeGreaterThanOrEqual(before);
  expect(payload).toMatchObject({
    url: `index.html?mode=editor&file=${encodeURIComponent(file)}`,
    title: 'Plan 2026.md — QUORVANTIS',
    width: 1000,
    height: 750,
    minWidth: 600,
    minHeight: 400,
    centered: true,
  });
  expect(windowsBefore).toContain('main');
  expect(await listWindows()).toEqual([...windowsBefore, payload.label].sort());

  const editor = await context.newPage();
  await editor.goto(origin() + payload.pageUrl);
  await expect(editor.getByRole('heading', { name: 'Plan 2026.md' })).toBeVisible();
  await expect(editor.locator('.cm-content')).toContainText('Ship the detached editor.');
  await expect(editor.getByRole('tablist')).toHaveCount(0);
  await editor.getByRole('button', { name: 'Commands' }).click();
  await expect(editor.getByRole('menuitem', { name: 'Open in New Window' })).toHaveCount(0);
  expect(await bridgeCall(editor, { kind: 'service', service: 'window', op: 'current', args: {} })).toEqual({
    ok: true,
    value: payload.label,
  });
  expect(await bridgeCall(editor, { kind: 'service', service: 'updater', op: 'check', args: {} })).toEqual({
    ok: false,
    error: `updater.check not allowed for window ${payload.label}`,
  });
  expect(await bridgeCall(editor, { kind: 'service', service: 'process', op: 'restart', args: {} })).toEqual({
    ok: false,
    error: `process.restart not allowed for window ${payload.label}`,
  });
  expect(await bridgeCall(editor, { kind: 'invoke', cmd: 'test_ping', args: {} })).toEqual({ ok: true, value: 'pong' });
  await editor.close();
});

test('a page cannot open a window off the application origin or under a made-up token', async ({ page }) => {
  await page.goto(url());
  expect(
    await bridgeCall(page, {
      kind: 'service',
      service: 'window',
      op: 'create',
      args: { label: 'editor-1', url: 'https://example.com/', width: 1000, height: 750 },
    }),
  ).toEqual({ ok: false, error: 'window url must be on quorvantis://app/' });
  const forged = await page.request.get(`${origin()}/index.html?mode=editor&token=${'0'.repeat(64)}`, {
    headers: { Cookie: '' },
  });
  expect(forged.status()).toBe(403);
});
