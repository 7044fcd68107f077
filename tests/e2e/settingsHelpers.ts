// Helpers of the settings centre's browser tests: reading the settings file the page wrote, and
// opening the centre over a fixture vault with chosen settings stored first.
import type { Page } from '@playwright/test';
import { bridgeCall, writeSettings } from './bridgeHelpers';

/** The core keeps one loaded settings file for every window, so this reads what the page wrote. */
export async function readSetting(page: Page, key: string): Promise<unknown> {
  const loaded = await bridgeCall(page, { kind: 'service', service: 'store', op: 'load', args: { path: 'quorvantis-config.json' } });
  return (await bridgeCall(page, { kind: 'service', service: 'store', op: 'get', args: { rid: loaded.value, key } })).value;
}

export interface CentreFixture {
  /** Awaited once the first load is up: its own start writes settings too, so a fixture that
   *  deletes what the start wrote waits here for that start to end first. */
  readonly settled?: (page: Page) => Promise<void>;
  /** Keys deleted along with the stored ones. */
  readonly removed?: readonly string[];
}

/** Opens the vault at `url` with `settings` stored first, then the centre from the sidebar. */
export async function openCentreAt(page: Page, url: string, vault: string, settings: Record<string, unknown> = {}, fixture: CentreFixture = {}) {
  await page.goto(url);
  await fixture.settled?.(page);
  await writeSettings(page, { theme: 'dark', editorFontSize: 17, editorLineHeight: 1.5, ...settings, vaultPath: vault }, fixture.removed);
  // The interface language lives in the core's user defaults, shared by every test of the run.
  await bridgeCall(page, { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  await page.reload();
  await page.locator('aside.sidebar').getByRole('button', { name: 'Settings' }).click();
  return page.getByRole('dialog', { name: 'Settings' });
}

export async function openEntry(page: Page, label: string) {
  const centre = page.getByRole('dialog', { name: 'Settings' });
  await centre.locator('.settings__entries').getByRole('button', { name: label, exact: true }).click();
  return centre;
}
