// Helpers of the chat flows that run against the fake service: the app opened on a vault with the
// test key stored, English and memory off (no recall before a turn), and a message typed key by
// key as a person types it.
import { expect, type Page } from '@playwright/test';
import { bridgeCall, leaveApp, recordEvents, writeSettings } from './bridgeHelpers';
import { url } from './vaultHelpers';

export async function openChatWithKey(page: Page, vaultPath: string): Promise<void> {
  await leaveApp(page);
  const key = { service: 'quorvantis', account: 'api-key', secret: 'test-key' };
  expect((await bridgeCall(url(), { kind: 'service', service: 'credentials', op: 'set', args: key })).ok).toBe(true);
  await writeSettings(url(), { vaultPath, memoryMode: 'off', editorSession: { openTabs: [], activeFile: null } });
  await bridgeCall(url(), { kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'en' } });
  await page.goto(url());
  await expect(page.getByPlaceholder('Ask the Quorvant…')).toBeVisible();
  // The recorder lives in the page, so it opens once the page stands (native dialogs announce there).
  await recordEvents(page);
}

export async function typeMessage(page: Page, text: string): Promise<void> {
  await page.getByPlaceholder('Ask the Quorvant…').click();
  await page.keyboard.type(text, { delay: 100 });
  await page.keyboard.press('Enter');
}
