import { expect, test } from './pageWatch';

const url = () => process.env.QUORVANTIS_E2E_URL!;

test('the shell answers the remote service address it was started with', async ({ page }) => {
  await page.goto(url());
  const answer = await page.evaluate(async () => {
    const bridge = (window as unknown as { __QUORVANTIS_BRIDGE__: { token: string } }).__QUORVANTIS_BRIDGE__;
    const response = await fetch('/__bridge/call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quorvantis-Token': bridge.token },
      body: JSON.stringify({ kind: 'service', service: 'app', op: 'serverUrl', args: {} }),
    });
    return response.json();
  });
  expect(answer).toEqual({ ok: true, value: process.env.QUORVANTIS_E2E_REMOTE_URL });
  // The fake allows the page's origin, so the address is usable from the page itself.
  const remote = process.env.QUORVANTIS_E2E_REMOTE_URL!;
  const status = await page.evaluate(async (base) => {
    const response = await fetch(`${base}/api/foundry/policy`, { headers: { Authorization: 'Bearer test-key' } });
    return response.status;
  }, remote);
  expect(status).toBe(200);
});
