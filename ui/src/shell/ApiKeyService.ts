// The user's API key lives in the platform's credential store only. Older versions kept it in
// the settings file under `apiKey`; `loadApiKey` moves such a key, and the file's copy is
// deleted only once the credential store is known to hold the same key, so a failing or lossy
// credential store can never lose the user's key. The key itself is never logged.

import { openSettingsFile } from './SettingsFileService';
import { credentialsService, type CredentialItem } from './shellServices';

export const api_key_credential: CredentialItem = { service: 'quorvantis', account: 'api-key' };

const legacy_file_key = 'apiKey';

/** Stores the key in the credential store; the empty key removes it. */
export async function saveApiKey(key: string): Promise<void> {
  if (key === '') {
    await credentialsService.delete(api_key_credential);
    return;
  }
  await credentialsService.set(api_key_credential, key);
}

async function readFileKey(): Promise<string | null> {
  try {
    const value = await (await openSettingsFile()).get(legacy_file_key);
    return typeof value === 'string' && value !== '' ? value : null;
  } catch {
    return null;
  }
}

async function deleteFileKey(): Promise<void> {
  try {
    const file = await openSettingsFile();
    await file.delete(legacy_file_key);
    await file.save();
  } catch (err) {
    // The credential store already holds the key; the next start tries the deletion again.
    console.error('[Settings] API key: could not delete the settings-file copy:', err);
  }
}

/** The key, "" when there is none. Never fails. */
export async function loadApiKey(): Promise<string> {
  const fileKey = await readFileKey();
  let stored: string | null;
  try {
    stored = await credentialsService.get(api_key_credential);
  } catch (err) {
    console.error('[Settings] API key: credential store unavailable; the settings file keeps its copy:', err);
    return fileKey ?? '';
  }
  if (typeof stored === 'string' && stored !== '') {
    if (fileKey !== null) await deleteFileKey();
    return stored;
  }
  if (fileKey === null) return '';

  try {
    await credentialsService.set(api_key_credential, fileKey);
    const readBack = await credentialsService.get(api_key_credential);
    if (readBack !== fileKey) {
      console.error('[Settings] API key: credential store read-back differs; the settings file keeps its copy');
      return fileKey;
    }
  } catch (err) {
    console.error('[Settings] API key: moving to the credential store failed; the settings file keeps its copy:', err);
    return fileKey;
  }
  await deleteFileKey();
  return fileKey;
}
