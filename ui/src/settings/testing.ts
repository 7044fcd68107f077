// Test-only: puts the page's settings state back as it was before a test installed the main
// entry and opened the settings file.

import { forgetSettingsFile } from '../shell';
import { closeSettingsDomainMainEntry, resetSettingsDomainMainEntryForTests } from './mainEntry';
import { forgetSettingsDocuments } from './typed';

export async function resetSettingsPageForTests(): Promise<void> {
  await closeSettingsDomainMainEntry();
  resetSettingsDomainMainEntryForTests();
  forgetSettingsDocuments();
  forgetSettingsFile();
}
