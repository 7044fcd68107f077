// Helpers of the settings centre's browser tests: reading the settings file the page wrote, and
// opening the centre over a fixture vault with chosen settings stored first.
import type { Page } from '@playwright/test';
import { bridgeCall, leaveApp, writeSettings, type BridgeTarget } from './bridgeHelpers';

/** The core keeps one loaded settings file for every window, so this reads what the page wrote. */
export async function readSetting(target: BridgeTarget, key: string): Promise<unknown> {
  const loaded = await bridgeCall(target, { kind: 'service', service: 'store', op: 'load', args: { path: 'quorvantis-config.json' } });
  return (await bridgeCall(target, { kind: 'service', service: 'store', op: 'get', args: { rid: loaded.value, key } })).value;
}

export interface CentreFixture {
  /** Awaited once a first load is up: its own start writes settings too, so a fixture that
   *  deletes what the start wrote waits here for that start to end first, and the settings are
   *  stored after it and picked up by a second load. */
  readonly settled?: (page: Page) => Promise<void>;
  /** Keys deleted along with the stored ones. Without `settled` they are deleted before the one
   *  load, whose start may write them again. */
  readonly removed?: readonly string[];
}

/** Opens the vault at `url` with `settings` stored first, then the centre from the sidebar. */
export async function openCentreAt(page: Page, url: string, vault: string, settings: Record<string, unknown> = {}, fixture: CentreFixture = {}) {
  const stored = { theme: 'dark', editorFontSize: 17, editorLineHeight: 1.5, ...settings, vaultPath: vault };
  // The interface language lives in the core's user defaults, shared by every test of the run.
  const english = { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } };
  if (fixture.settled) {
    await page.goto(url);
    await fixture.settled(page);
    await writeSettings(page, stored, fixture.removed);
    await bridgeCall(page, english);
    await page.reload();
  } else {
    await leaveApp(page);
    await writeSettings(url, stored, fixture.removed);
    await bridgeCall(url, english);
    await page.goto(url);
  }
  await page.locator('aside.sidebar').getByRole('button', { name: 'Settings' }).click();
  return page.getByRole('dialog', { name: 'Settings' });
}

export async function openEntry(page: Page, label: string) {
  const centre = page.getByRole('dialog', { name: 'Settings' });
  await centre.locator('.settings__entries').getByRole('button', { name: label, exact: true }).click();
  return centre;
}
