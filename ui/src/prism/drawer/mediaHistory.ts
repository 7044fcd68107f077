// The recently used videos, kept in the deck folder's "config/media_history.json": newest first,
// at most 20, no id twice. A file that cannot be read falls back to the deck's legacy front-matter
// list; a file without the list is an empty history.

import { fsService } from '../../shell';
import { prismFolder } from '../assets/assetFiles';
import type { Frontmatter } from '../deck/types';

export interface HistoryEntry {
  readonly id: string;
  /** "YYYY-MM-DD", UTC. */
  readonly added: string;
}

export const HISTORY_LIMIT = 20;

export const historyPath = (vaultPath: string) => `${prismFolder(vaultPath)}/config/media_history.json`;

/** The history with `id` put first (when it is not there yet), cut to 20. */
export function withVideo(history: readonly HistoryEntry[], id: string, now: Date = new Date()): HistoryEntry[] {
  if (history.some((entry) => entry.id === id)) return [...history];
  return [{ id, added: now.toISOString().slice(0, 10) }, ...history].slice(0, HISTORY_LIMIT);
}

function readEntries(raw: unknown): HistoryEntry[] {
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((item) => {
    if (typeof item !== 'object' || item === null) return [];
    const { id, added } = item as { id?: unknown; added?: unknown };
    return typeof id === 'string' && id !== '' ? [{ id, added: typeof added === 'string' ? added : '' }] : [];
  });
}

export async function loadMediaHistory(vaultPath: string | null, frontmatter: Frontmatter | null | undefined): Promise<HistoryEntry[]> {
  const legacy = () => readEntries(frontmatter?.youtube_history);
  if (!vaultPath) return legacy();
  let text: string;
  try {
    text = await fsService.readTextFile(historyPath(vaultPath));
  } catch {
    return legacy();
  }
  try {
    const record: unknown = JSON.parse(text);
    return typeof record === 'object' && record !== null ? readEntries((record as { youtube_history?: unknown }).youtube_history) : [];
  } catch {
    return legacy();
  }
}

export async function saveMediaHistory(vaultPath: string, history: readonly HistoryEntry[]): Promise<void> {
  try {
    await fsService.mkdir(`${prismFolder(vaultPath)}/config`, { recursive: true }).catch(() => undefined);
    await fsService.writeTextFile(historyPath(vaultPath), JSON.stringify({ youtube_history: history }, null, 2));
  } catch (err) {
    console.error('[Vovov] saving the media history failed:', err);
  }
}
