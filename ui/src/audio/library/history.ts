// The audio library's history: its items and playlists as `audio-history.json` in
// `QUORVANTIS_Audio` stores them, the older two-file form, and the rules that keep ids unique
// and the stored list short without losing what the user made.
//
// Invariants:
// 1. Ids are unique within a history; a stored id is never changed.
// 2. A playlist names only items of the history, each once.
// 3. The stored cut drops only untouched imported items while any remain; a favourite, a
//    playlist member, a renamed item, a brief or a recording is never dropped.

export const history_file = 'audio-history.json';
export const older_playlists_file = 'audio-playlists.json';
export const stored_item_limit = 200;

export interface AudioHistoryItem {
  readonly id: string;
  readonly title: string;
  readonly duration: number;
  readonly date: string;
  /** In-memory playback URL, never stored. */
  readonly audioUrl?: string;
  readonly filePath: string;
  readonly scriptPath: string;
  readonly mode: string;
  readonly lang: string;
  readonly favorite: boolean;
  readonly playlists: readonly string[];
}

export interface AudioPlaylist {
  readonly id: string;
  readonly name: string;
  readonly itemIds: readonly string[];
  readonly createdAt: string;
}

export interface AudioHistory {
  readonly items: readonly AudioHistoryItem[];
  readonly playlists: readonly AudioPlaylist[];
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown, fallback: string): string => (typeof value === 'string' ? value : fallback);

/** Gives `base`, else `base-2`, `base-3` … whichever is not taken yet, and takes it. */
export function claimId(base: string, taken: Set<string>): string {
  let id = base;
  for (let n = 2; taken.has(id); n += 1) id = `${base}-${n}`;
  taken.add(id);
  return id;
}

/**
 * Items as the file holds them, with defaults filled in. Stored ids are kept; an item without
 * one gets the current milliseconds, made unique, so one favourite or delete never hits two.
 */
export function normaliseItems(raw: readonly unknown[], nowMs: number): AudioHistoryItem[] {
  const records = raw.filter(isRecord);
  const taken = new Set<string>();
  for (const record of records) if (typeof record.id === 'string' && record.id !== '') taken.add(record.id);
  const seen = new Set<string>();
  return records.map((record) => {
    const stored = typeof record.id === 'string' && record.id !== '' && !seen.has(record.id) ? record.id : null;
    const id = stored ?? claimId(String(nowMs), taken);
    seen.add(id);
    return {
      id,
      title: text(record.title, 'Untitled') || 'Untitled',
      duration: typeof record.duration === 'number' && Number.isFinite(record.duration) ? record.duration : 0,
      date: text(record.date, ''),
      filePath: text(record.filePath, ''),
      scriptPath: text(record.scriptPath, ''),
      mode: text(record.mode, 'deep') || 'deep',
      lang: text(record.lang, 'en'),
      favorite: record.favorite === true,
      playlists: Array.isArray(record.playlists) ? record.playlists.filter((p): p is string => typeof p === 'string') : [],
    };
  });
}

export function normalisePlaylists(raw: unknown): AudioPlaylist[] {
  if (!Array.isArray(raw)) return [];
  return raw.filter(isRecord).flatMap((record) => {
    if (typeof record.id !== 'string' || record.id === '') return [];
    const ids = Array.isArray(record.itemIds) ? record.itemIds.filter((id): id is string => typeof id === 'string') : [];
    return [{ id: record.id, name: text(record.name, ''), itemIds: [...new Set(ids)], createdAt: text(record.createdAt, '') }];
  });
}

/** Playlists and items agree: ids of missing items leave playlists, ids of missing playlists leave items. */
export function reconcile(history: AudioHistory): AudioHistory {
  const itemIds = new Set(history.items.map((item) => item.id));
  const playlists = history.playlists.map((playlist) => ({ ...playlist, itemIds: playlist.itemIds.filter((id) => itemIds.has(id)) }));
  const listIds = new Set(playlists.map((playlist) => playlist.id));
  const items = history.items.map((item) =>
    item.playlists.every((id) => listIds.has(id)) ? item : { ...item, playlists: item.playlists.filter((id) => listIds.has(id)) },
  );
  return { items, playlists };
}

export interface ParsedHistory {
  readonly history: AudioHistory;
  /** The file was in the older bare-array form and should be rewritten. */
  readonly older: boolean;
}

/** Reads the history file's text; `olderPlaylists` is the text of the older playlists file, if any. */
export function parseHistoryFile(textOfFile: string, olderPlaylists: string | null, nowMs: number): ParsedHistory {
  const parsed: unknown = JSON.parse(textOfFile);
  if (Array.isArray(parsed)) {
    let lists: unknown = [];
    if (olderPlaylists !== null) {
      try {
        lists = JSON.parse(olderPlaylists);
      } catch (error) {
        console.warn('[AudioLibrary] Unreadable older playlists file:', error);
      }
    }
    return { history: reconcile({ items: normaliseItems(parsed, nowMs), playlists: normalisePlaylists(lists) }), older: true };
  }
  if (!isRecord(parsed)) throw new Error('audio-history.json holds neither a list nor a record');
  const items = Array.isArray(parsed.items) ? parsed.items : [];
  return { history: reconcile({ items: normaliseItems(items, nowMs), playlists: normalisePlaylists(parsed.playlists) }), older: false };
}

/** The title the scan gives a file: its name without extension and stamp, "-"/"_" as spaces. */
export function titleFromFileName(fileName: string): string {
  const bare = fileName.replace(/\.[^./]+$/, '');
  const title = bare
    .replace(/_\d{4}-\d{2}-\d{2}T[\d-]+Z?$/, '')
    .replace(/[-_]/g, ' ')
    .trim();
  return title === '' ? bare : title;
}

const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1);

/** An imported item the user never touched: the scan can find it again as it was. */
export function isUntouchedImport(item: AudioHistoryItem): boolean {
  return item.mode === 'imported' && !item.favorite && item.playlists.length === 0 && item.title === titleFromFileName(baseName(item.filePath));
}

/** The items the file keeps: all of them up to the limit, else untouched imports drop from the end first. */
export function itemsToStore(items: readonly AudioHistoryItem[], limit = stored_item_limit): AudioHistoryItem[] {
  if (items.length <= limit) return [...items];
  let excess = items.length - limit;
  const dropped = new Set<number>();
  for (let i = items.length - 1; i >= 0 && excess > 0; i -= 1) {
    const item = items[i];
    if (item && isUntouchedImport(item)) {
      dropped.add(i);
      excess -= 1;
    }
  }
  return items.filter((_, i) => !dropped.has(i));
}

export function historyFileText(history: AudioHistory): string {
  const items = itemsToStore(history.items).map((item) => {
    const stored: Record<string, unknown> = {
      id: item.id,
      title: item.title,
      duration: item.duration,
      date: item.date,
      mode: item.mode,
      lang: item.lang,
      filePath: item.filePath,
      scriptPath: item.scriptPath,
      favorite: item.favorite,
    };
    if (item.playlists.length > 0) stored.playlists = item.playlists;
    return stored;
  });
  return JSON.stringify({ items, playlists: history.playlists }, null, 2);
}

/**
 * A path from the history that may be touched on disk: vault-relative, without "..", and (for
 * a script) a Markdown file. The history file is outside input; it must not name paths beyond
 * the vault.
 */
export function safeVaultPath(path: string, kind: 'audio' | 'script'): string | null {
  if (path === '' || path.startsWith('/') || path.startsWith('\\') || /^[A-Za-z]:/.test(path)) return null;
  if (path.split(/[\\/]/).some((segment) => segment === '..')) return null;
  if (kind === 'script' && !path.toLowerCase().endsWith('.md')) return null;
  return path;
}

export const month_day = (at: Date): string => at.toLocaleDateString('en-US', { month: 'short', day: 'numeric' });
