// Reading a Minutes note's front matter back: values outside the known sets read as absent.

import { parseYamlBlock, splitFrontMatter } from '../vault';
import type { MinutesEntry } from './minutesList';

export type MinutesRole = 'record' | 'extract';

export function readMinutesFrontMatter(text: string): Record<string, unknown> {
  const { block } = splitFrontMatter(text);
  if (block === null) return {};
  try {
    const data: unknown = parseYamlBlock(block);
    return typeof data === 'object' && data !== null && !Array.isArray(data) ? (data as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/** The note's Minutes role from its front matter; null for any other note. */
export function classifyMinutesRole(text: string): MinutesRole | null {
  const role = readMinutesFrontMatter(text)['quor:minutes_role'];
  return role === 'record' || role === 'extract' ? role : null;
}

const date_text = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})$/;

/** The note's own "YYYY-MM-DD HH:MM" in local time, else any date text the platform reads. */
export function parseMinutesDate(value: string): number | null {
  const match = date_text.exec(value.trim());
  if (match) {
    const [, y, mo, d, h, mi] = match.map(Number) as [number, number, number, number, number, number];
    return new Date(y, mo - 1, d, h, mi).getTime();
  }
  const parsed = Date.parse(value);
  return Number.isFinite(parsed) ? parsed : null;
}

export function minutesEntryFrom(filePath: string, text: string, mtimeMs: number | null): MinutesEntry {
  const fm = readMinutesFrontMatter(text);
  const fileName = filePath.slice(filePath.lastIndexOf('/') + 1);
  const title = typeof fm.title === 'string' && fm.title.trim() !== '' ? fm.title : fileName.replace(/\.md$/i, '');
  const duration = fm['quor:minutes_duration_sec'];
  const mode = fm['quor:minutes_mode'];
  const status = fm['quor:minutes_status'];
  const attendees = fm['quor:minutes_attendees'];
  const date = fm['quor:minutes_date'];
  const dated = typeof date === 'string' ? parseMinutesDate(date) : null;
  return {
    filePath,
    fileName,
    title,
    durationSec: typeof duration === 'number' && Number.isFinite(duration) && duration >= 0 ? duration : null,
    mode: mode === 'meeting' || mode === 'quick' ? mode : null,
    status: fm['quor:minutes_pending'] === true ? 'transcribing' : status === 'sealed' ? 'sealed' : 'draft',
    speakerCount: Array.isArray(attendees) && attendees.every((a) => typeof a === 'string') ? attendees.length : 0,
    timestamp: dated ?? (mtimeMs !== null && Number.isFinite(mtimeMs) ? mtimeMs : null),
  };
}
