import { expect, test } from './pageWatch';
import { bridgeCall } from './bridgeHelpers';

const url = () => process.env.QUORVANTIS_E2E_URL!;

test('the page loads and the core answers its liveness call', async ({ page }) => {
  await page.goto(url());
  await expect(page.getByRole('heading', { name: 'Choose a vault' })).toBeVisible();
  await expect(page.getByTestId('core-ping')).toHaveAttribute('data-token', 'pong');
  await expect(page.getByTestId('core-ping')).toHaveText('Core ready');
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
