import { describe, expect, it, vi } from 'vitest';

import type { ShellKeyValueStore } from '../../shell';
import { clearSearchHistoryDurably, search_history_key } from './searchHistory';

function storeFile(readBack: unknown) {
  const saved = new Map<string, unknown>();
  const file = {
    set: vi.fn(async (key: string, value: unknown) => void saved.set(key, value)),
    save: vi.fn(async () => {}),
    reload: vi.fn(async () => {}),
    get: vi.fn(async () => readBack),
  } as unknown as ShellKeyValueStore;
  return { file, saved };
}

describe('durable search history clearing', () => {
  it('saves the empty list, reads it back from disk and then empties the store', async () => {
    const { file, saved } = storeFile([]);
    const clear = vi.fn();
    await clearSearchHistoryDurably({ clear }, async () => file);
    expect(saved.get(search_history_key)).toEqual([]);
    expect(file.reload).toHaveBeenCalledTimes(1);
    expect(clear).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a history that came back', ['query']],
    ['no list at all', null],
  ])('refuses %s and keeps the store', async (_label, readBack) => {
    const { file } = storeFile(readBack);
    const clear = vi.fn();
    await expect(clearSearchHistoryDurably({ clear }, async () => file)).rejects.toThrow('search-history-verification-failed');
    expect(clear).not.toHaveBeenCalled();
  });
});
