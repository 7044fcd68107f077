// Helpers of the Vovov flows: the deck views reached as a person reaches them, from the sidebar's
// engine card.
import { expect, type Page } from '@playwright/test';
import { openVaultWithKey } from './vaultHelpers';

/** The Vovov home: the vault opened in English with the fake service's key, back from the files to the sidebar's home, its card. */
export async function openPrismHome(page: Page, vaultPath: string): Promise<void> {
  await openVaultWithKey(page, vaultPath);
  await page.getByTestId('files-view').getByRole('button', { name: 'Back' }).click();
  await page.getByTestId('card-prism').click();
  await expect(page.getByTestId('prism-panel')).toBeVisible();
}
