// Helpers the end-to-end flows share: bridge calls made from inside a page with the token the
// server gave that page, the settings file written through the store service, and a recorder
// of bridge events opened in the page.
import type { Page } from '@playwright/test';

export async function bridgeCall(page: Page, message: object): Promise<{ ok: boolean; value?: unknown; error?: unknown }> {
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

/** Sets keys of quorvantis-config.json, deletes the `removed` ones and saves it, as the settings centre would. */
export async function writeSettings(page: Page, values: Record<string, unknown>, removed: readonly string[] = []): Promise<void> {
  const loaded = await bridgeCall(page, { kind: 'service', service: 'store', op: 'load', args: { path: 'quorvantis-config.json' } });
  const rid = loaded.value as string;
  for (const [key, value] of Object.entries(values)) {
    await bridgeCall(page, { kind: 'service', service: 'store', op: 'set', args: { rid, key, value } });
  }
  for (const key of removed) {
    await bridgeCall(page, { kind: 'service', service: 'store', op: 'delete', args: { rid, key } });
  }
  await bridgeCall(page, { kind: 'service', service: 'store', op: 'save', args: { rid } });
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
