// Helpers the end-to-end flows share: bridge calls made from inside a page with the token the
// server gave that page, or from the test itself with the token of the server's URL; the settings
// file written through the store service; and a recorder of bridge events opened in the page.
import type { Page } from '@playwright/test';

/** A loaded page, or the URL of a server (with its token): a test stores what a page should start
 *  with before it opens the page, so the page boots once, on those settings. */
export type BridgeTarget = Page | string;

export type BridgeReply = { ok: boolean; value?: unknown; error?: unknown };

/** A call as the page makes it: same route, same token header, same reply. */
async function callServer(serverUrl: string, message: object): Promise<BridgeReply> {
  const server = new URL(serverUrl);
  const token = server.searchParams.get('token');
  if (!token) throw new Error(`no token in the server URL ${serverUrl}`);
  const response = await fetch(new URL('/__bridge/call', server.origin), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Quorvantis-Token': token },
    body: JSON.stringify(message),
  });
  // A refused request has no JSON body; say what refused it rather than fail to parse.
  if (!(response.headers.get('Content-Type') ?? '').startsWith('application/json')) {
    throw new Error(`the bridge answered ${response.status} to ${JSON.stringify(message)}`);
  }
  return (await response.json()) as BridgeReply;
}

export async function bridgeCall(target: BridgeTarget, message: object): Promise<BridgeReply> {
  if (typeof target === 'string') return callServer(target, message);
  return target.evaluate(async (body) => {
    const bridge = (window as unknown as { __QUORVANTIS_BRIDGE__: { token: string } }).__QUORVANTIS_BRIDGE__;
    const response = await fetch('/__bridge/call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quorvantis-Token': bridge.token },
      body: JSON.stringify(body),
    });
    return response.json();
  }, message);
}

/** Takes the page off the app it shows, if any, before the test stores what the next start should
 *  find: the app saves settings as it goes (a tab opened, a vault restored), and a save still
 *  coming from it would land over the stored values. */
export async function leaveApp(page: Page): Promise<void> {
  if (page.url() !== 'about:blank') await page.goto('about:blank');
}

/** Sets keys of quorvantis-config.json, deletes the `removed` ones and saves it, as the settings centre would. */
export async function writeSettings(target: BridgeTarget, values: Record<string, unknown>, removed: readonly string[] = []): Promise<void> {
  const loaded = await bridgeCall(target, { kind: 'service', service: 'store', op: 'load', args: { path: 'quorvantis-config.json' } });
  const rid = loaded.value as string;
  for (const [key, value] of Object.entries(values)) {
    await bridgeCall(target, { kind: 'service', service: 'store', op: 'set', args: { rid, key, value } });
  }
  for (const key of removed) {
    await bridgeCall(target, { kind: 'service', service: 'store', op: 'delete', args: { rid, key } });
  }
  await bridgeCall(target, { kind: 'service', service: 'store', op: 'save', args: { rid } });
}

/** Starts collecting every bridge event into `window.__qvEvents` of the page. */
export async function recordEvents(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const bridge = (window as unknown as { __QUORVANTIS_BRIDGE__: { token: string } }).__QUORVANTIS_BRIDGE__;
    const events: unknown[] = [];
    (window as unknown as { __qvEvents: unknown[] }).__qvEvents = events;
    const stream = new EventSource(`/__bridge/events?token=${bridge.token}&label=e2e-recorder`);
    stream.onmessage = (message) => events.push(JSON.parse(message.data));
    await new Promise((done) => {
      stream.onopen = done;
      stream.onerror = done;
    });
  });
}

export async function recordedEvents(page: Page, name: string): Promise<{ event: string; payload: any }[]> {
  return page.evaluate(
    (wanted) => ((window as unknown as { __qvEvents: { event: string }[] }).__qvEvents ?? []).filter((e) => e.event === wanted),
    name,
  ) as Promise<{ event: string; payload: any }[]>;
}
