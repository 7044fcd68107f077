// Durable clearing of the search history: the empty list is saved to the settings file, the
// file is read back from disk, and only a verified empty list empties the search store. A
// history that cannot be verified as gone is reported, never assumed.

import { openKeyValueStore, type ShellKeyValueStore } from '../../shell';
import { settings_file_name } from '../../shell';

export const search_history_key = 'cfp_search_history';

export interface SearchHistoryPort {
  /** Empties the search store's history. */
  clear(): void;
}

export async function clearSearchHistoryDurably(
  history: SearchHistoryPort = { clear() {} },
  open: (path: string) => Promise<ShellKeyValueStore> = openKeyValueStore,
): Promise<void> {
  const file = await open(settings_file_name);
  await file.set(search_history_key, []);
  await file.save();
  await file.reload();
  const stored = await file.get(search_history_key);
  if (!Array.isArray(stored) || stored.length !== 0) throw new Error('search-history-verification-failed');
  history.clear();
}
