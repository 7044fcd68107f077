// Minutes list entries read from note front matter, their grouping by local day and the duration text.

export type MinutesStatus = 'transcribing' | 'sealed' | 'draft';

export interface MinutesEntry {
  filePath: string;
  fileName: string;
  title: string;
  durationSec: number | null;
  mode: 'meeting' | 'quick' | null;
  status: MinutesStatus;
  speakerCount: number;
  timestamp: number | null;
}

export type MinutesGroupId = 'today' | 'week' | 'earlier';

export interface MinutesGroup {
  id: MinutesGroupId;
  entries: MinutesEntry[];
}

function startOfLocalDay(now: number, daysBack: number): number {
  const d = new Date(now);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() - daysBack).getTime();
}

function byNewest(a: MinutesEntry, b: MinutesEntry): number {
  if (a.timestamp !== null && b.timestamp !== null) return b.timestamp - a.timestamp;
  if (a.timestamp !== null) return -1;
  if (b.timestamp !== null) return 1;
  return a.title.localeCompare(b.title);
}

/** Groups in the order today, week, earlier; empty groups are left out. */
export function groupMinutes(entries: readonly MinutesEntry[], now: number): MinutesGroup[] {
  // Built from calendar fields, not now − n × 24 h, so a daylight-saving change keeps midnight at midnight.
  const today = startOfLocalDay(now, 0);
  const week = startOfLocalDay(now, 6);
  const groups: Record<MinutesGroupId, MinutesEntry[]> = { today: [], week: [], earlier: [] };
  for (const entry of entries) {
    const ts = entry.timestamp;
    const id: MinutesGroupId = ts === null ? 'earlier' : ts >= today ? 'today' : ts >= week ? 'week' : 'earlier';
    groups[id].push(entry);
  }
  return (['today', 'week', 'earlier'] as const).filter((id) => groups[id].length > 0).map((id) => ({ id, entries: [...groups[id]].sort(byNewest) }));
}

export function minutesStats(entries: readonly MinutesEntry[], now: number): { today: number; pending: number; total: number } {
  const today = startOfLocalDay(now, 0);
  return {
    today: entries.filter((e) => e.timestamp !== null && e.timestamp >= today).length,
    pending: entries.filter((e) => e.status !== 'sealed').length,
    total: entries.length,
  };
}

/** "—" when unknown, H:MM:SS from one hour on, else M:SS. */
export function durationText(sec: number | null): string {
  if (sec === null || !Number.isFinite(sec) || sec < 0) return '—';
  const whole = Math.floor(sec);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = String(whole % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}
