// The update client against a feed this test serves, on a second `quorvantis --serve` whose
// update endpoint points at it. The page runs on Playwright's clock, so the silent check, the
// retry delays and the manual-check debounce are stepped through, never waited for.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { expect, test, type Page } from './pageWatch';
import { bridgeCall, recordedEvents, recordEvents } from './bridgeHelpers';
import { startQuorvantis, type RunningQuorvantis } from './serve';

type FeedMode = 'newer' | 'latest' | 'unavailable';

let feed: Server;
let feedUrl = '';
let mode: FeedMode = 'latest';
let manifestRequests = 0;
let quorvantis: RunningQuorvantis;

test.beforeAll(async () => {
  feed = createServer((request, response) => {
    if (request.url === '/package') {
      response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': '4096' });
      response.end(Buffer.alloc(4096, 7));
      return;
    }
    if (!request.url?.endsWith('/latest.json')) {
      response.writeHead(404).end();
      return;
    }
    manifestRequests += 1;
    if (mode === 'unavailable') {
      response.writeHead(503).end('busy');
      return;
    }
    const version = mode === 'newer' ? '1.2.0' : '1.0.1';
    // Signed with no key at all: a well-formed signature file whose key is not the built-in one.
    const signature = Buffer.from(
      'untrusted comment: signature from some other key\nRWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==\n',
    ).toString('base64');
    const platforms = { 'linux-x86_64': { url: `${feedUrl}/package`, signature }, 'linux-aarch64': { url: `${feedUrl}/package`, signature } };
    response.writeHead(200, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify({ version, notes: 'Faster recall.', pub_date: '2026-12-01T00:00:00Z', platforms }));
  });
  await new Promise<void>((done) => feed.listen(0, '127.0.0.1', done));
  feedUrl = `http://127.0.0.1:${(feed.address() as AddressInfo).port}`;
  quorvantis = await startQuorvantis({ QUORVANTIS_UPDATE_ENDPOINT: feedUrl });
});

test.afterAll(async () => {
  await quorvantis?.stop();
  await new Promise((done) => feed.close(done));
});

async function openMainWindow(page: Page, feedMode: FeedMode) {
  mode = feedMode;
  manifestRequests = 0;
  await page.clock.install();
  await page.goto(quorvantis.url);
  await expect(page.getByRole('heading', { name: 'Choose a vault' })).toBeVisible();
}

const toast = (page: Page) => page.getByRole('status').filter({ has: page.locator('.update-toast__title') });

test('a newer version shows "Update available" after the silent check', async ({ page }) => {
  await openMainWindow(page, 'newer');
  await page.clock.fastForward(9_000);
  await expect(toast(page)).toHaveCount(0);
  await page.clock.fastForward(1_000);
  await expect(toast(page)).toContainText('Update available');
  await expect(toast(page)).toContainText('Quorvantis 1.2.0');
  await expect(toast(page)).toContainText('Faster recall.');
  expect(manifestRequests).toBe(1);
});

test('a package not signed with the built-in key ends at "Update blocked" with no Retry', async ({ page }) => {
  await openMainWindow(page, 'newer');
  await page.clock.fastForward(10_000);
  await toast(page).getByRole('button', { name: 'Update Now' }).click();
  await expect(toast(page)).toContainText('Update blocked');
  await expect(toast(page)).toContainText('Signature verification failed. Update aborted for your safety.');
  await expect(toast(page).getByRole('button', { name: 'Retry' })).toHaveCount(0);
  await page.clock.fastForward(30_000);
  await expect(toast(page)).toContainText('Update blocked');
});

test('an unavailable server is retried on a countdown, then offers Retry', async ({ page }) => {
  await openMainWindow(page, 'unavailable');
  await page.clock.fastForward(10_000);
  await expect(toast(page)).toContainText('Retrying in 2s · attempt 1/3');
  await page.clock.fastForward(2_000);
  await expect(toast(page)).toContainText('Retrying in 5s · attempt 2/3');
  await page.clock.fastForward(5_000);
  await expect(toast(page)).toContainText('Retrying in 15s · attempt 3/3');
  await page.clock.fastForward(15_000);
  await expect(toast(page)).toContainText('Update server unavailable');
  await expect(toast(page).getByRole('button', { name: 'Retry' })).toBeVisible();
  expect(manifestRequests).toBe(4);

  mode = 'newer';
  await toast(page).getByRole('button', { name: 'Retry' }).click();
  await expect(toast(page)).toContainText('Update available');
});

test('with no update a menu check says so, and another within 60 s sends no request', async ({ page }) => {
  await openMainWindow(page, 'latest');
  await recordEvents(page);
  await page.clock.fastForward(10_000);
  await expect.poll(() => manifestRequests).toBe(1);

  // Resolves once the page's event stream has the menu event, so a check it would start has
  // been asked for before the request count is read.
  let menuEvents = 0;
  const menuCheck = async () => {
    menuEvents += 1;
    await bridgeCall(page, { kind: 'emit', event: 'menu:check-for-updates', payload: null });
    await expect.poll(async () => (await recordedEvents(page, 'menu:check-for-updates')).length).toBe(menuEvents);
  };
  await page.clock.fastForward(30_000);
  await menuCheck();
  await page.clock.fastForward(1_000);
  expect(manifestRequests).toBe(1);
  expect(await recordedEvents(page, 'test:dialog')).toEqual([]);

  await page.clock.fastForward(30_000);
  await menuCheck();
  await expect.poll(async () => (await recordedEvents(page, 'test:dialog')).length).toBe(1);
  const [{ payload }] = await recordedEvents(page, 'test:dialog');
  expect(payload).toMatchObject({ kind: 'message', options: { message: "You're on the latest version (v1.0.1).", title: 'Quorvantis' } });
  expect(manifestRequests).toBe(2);
  await page.evaluate(async (dialogId) => {
    const bridge = (window as unknown as { __QUORVANTIS_BRIDGE__: { token: string } }).__QUORVANTIS_BRIDGE__;
    await fetch('/__bridge/test/dialog', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quorvantis-Token': bridge.token },
      body: JSON.stringify({ dialogId, value: null }),
    });
  }, payload.dialogId);

  await page.clock.fastForward(30_000);
  await menuCheck();
  await page.clock.fastForward(1_000);
  expect(manifestRequests).toBe(2);
  expect(await recordedEvents(page, 'test:dialog')).toHaveLength(1);
});
