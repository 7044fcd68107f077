import { expect, test } from '@playwright/test';

const url = () => process.env.QUORVANTIS_E2E_URL!;

// Calls the bridge from inside the page, with the token the server gave the page.
async function bridgeCall(page: import('@playwright/test').Page, message: object) {
  return page.evaluate(async (body) => {
    const bridge = (window as unknown as { __QUORVANTIS_BRIDGE__: { token: string } }).__QUORVANTIS_BRIDGE__;
    const response = await fetch('/__bridge/call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quorvantis-Token': bridge.token },
      body: JSON.stringify(body),
    });
    return response.json();
  }, message);
}

test('the page loads and the core answers its liveness call', async ({ page }) => {
  await page.goto(url());
  await expect(page.getByRole('heading', { name: 'Choose a vault' })).toBeVisible();
  await expect(page.getByTestId('core-ping')).toContainText('pong');
});

test('commands round-trip and an unknown name is refused by name', async ({ page }) => {
  await page.goto(url());
  expect(await bridgeCall(page, { kind: 'invoke', cmd: 'test_ping', args: {} })).toEqual({ ok: true, value: 'pong' });
  expect(await bridgeCall(page, { kind: 'invoke', cmd: 'no_such_command', args: {} })).toEqual({
    ok: false,
    error: 'Command no_such_command not found',
  });
  const refused = await bridgeCall(page, { kind: 'invoke', cmd: 'set_ui_locale', args: {} });
  expect(refused.ok).toBe(false);
  expect(refused.error).toContain('missing required key locale');
});

test('switching the interface language shows translated text and is remembered', async ({ page }) => {
  await page.goto(url());
  await page.getByLabel('Interface language').selectOption('ja');
  await expect(page.getByRole('heading', { name: '保管庫を選択' })).toBeVisible();
  expect(await bridgeCall(page, { kind: 'invoke', cmd: 'get_ui_locale', args: {} })).toEqual({ ok: true, value: 'ja' });
  await page.reload();
  await expect(page.getByLabel('表示言語')).toHaveValue('ja');
  await page.getByLabel('表示言語').selectOption('en');
  await expect(page.getByRole('heading', { name: 'Choose a vault' })).toBeVisible();
});
