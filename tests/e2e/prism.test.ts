// The deck-language state from the core to the page at start: a fresh profile starts from the
// interface locale, and a stored language action is what the next start publishes. A server of
// its own, so the stored state cannot leak into other flows.
import { expect, test, type Page } from './pageWatch';
import { bridgeCall } from './bridgeHelpers';
import { startQuorvantis, type RunningQuorvantis } from './serve';

let quorvantis: RunningQuorvantis;
test.beforeAll(async () => {
  quorvantis = await startQuorvantis();
});
test.afterAll(() => quorvantis.stop());

async function bootState(page: Page): Promise<unknown> {
  await page.waitForFunction(() => (window as { __quorvantis_prismBootState?: unknown }).__quorvantis_prismBootState !== undefined);
  return page.evaluate(() => (window as { __quorvantis_prismBootState?: unknown }).__quorvantis_prismBootState);
}

test('the stored deck language reaches the page at start and a language action survives a reload', async ({ page }) => {
  await page.goto(quorvantis.url);
  expect(await bootState(page)).toEqual({ deckLang: 'en', userOverride: false, syncDismissed: false });
  expect(await bridgeCall(page, { kind: 'invoke', cmd: 'get_prism_lang_state', args: {} })).toEqual({
    ok: true,
    value: { deckLang: null, userOverride: false, syncDismissed: false },
  });

  // What the presentation store's language action sends when the user picks Japanese.
  const chosen = { deckLang: 'ja', userOverride: true, syncDismissed: false };
  expect(await bridgeCall(page, { kind: 'invoke', cmd: 'set_prism_lang_state', args: { state: chosen } })).toEqual({
    ok: true,
    value: null,
  });
  await page.reload();
  expect(await bootState(page)).toEqual(chosen);

  // A refused state stores nothing: the next start still publishes the chosen one.
  const refused = await bridgeCall(page, {
    kind: 'invoke',
    cmd: 'set_prism_lang_state',
    args: { state: { deckLang: 'ko', userOverride: true } },
  });
  expect(refused.ok).toBe(false);
  expect(String(refused.error)).toContain('missing field `syncDismissed`');
  await page.reload();
  expect(await bootState(page)).toEqual(chosen);
});
