// The Minutes note text and the names derived from a recording's start time.

import type { MinutesMode, SessionNote } from './manifest';

const pad2 = (n: number) => String(n).padStart(2, '0');

/** Local start time as YYYYMMDD-HHMMSS. */
export function stampText(startedAt: number): string {
  const d = new Date(startedAt);
  return `${d.getFullYear()}${pad2(d.getMonth() + 1)}${pad2(d.getDate())}-${pad2(d.getHours())}${pad2(d.getMinutes())}${pad2(d.getSeconds())}`;
}

/** Local start time as YYYY-MM-DD HH:MM. */
export function dateText(startedAt: number): string {
  const d = new Date(startedAt);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

export function recordingTitle(modeLabel: string, startedAt: number): string {
  return `${modeLabel} ${stampText(startedAt)}`;
}

/** MM:SS where the minutes keep every digit past 99. */
export function noteTimeText(atSec: number): string {
  const whole = Math.max(0, Math.floor(atSec));
  return `${pad2(Math.floor(whole / 60))}:${pad2(whole % 60)}`;
}

export interface MinutesNoteInput {
  title: string;
  mode: MinutesMode;
  modeLabel: string;
  startedAt: number;
  durationSec: number;
  transcript: string;
  notes: readonly SessionNote[];
  notesHeading: string;
  archivePath: string | null;
}

export function buildMinutesNote(input: MinutesNoteInput): string {
  const lines = [
    '---',
    `title: ${input.title}`,
    '"quor:minutes_role": record',
    '"quor:minutes_status": draft',
    `"quor:minutes_mode": ${input.mode}`,
    `"quor:minutes_date": ${JSON.stringify(dateText(input.startedAt))}`,
    `"quor:minutes_duration_sec": ${Math.round(input.durationSec)}`,
    '"quor:minutes_attendees": []',
  ];
  if (input.archivePath !== null) lines.push(`"quor:original_file": ${JSON.stringify(input.archivePath)}`);
  lines.push('---', '', `## ${input.modeLabel}`, '', input.transcript.trim());
  if (input.notes.length > 0) {
    lines.push('', `## ${input.notesHeading}`, '');
    for (const note of input.notes) lines.push(`- ▶ ${noteTimeText(note.atSec)} — ${note.text}`);
  }
  return `${lines.join('\n')}\n`;
}

/** Non-empty segment texts, trimmed, joined by one empty line. */
export function joinTranscripts(texts: readonly string[]): string {
  return texts
    .map((text) => text.trim())
    .filter((text) => text !== '')
    .join('\n\n');
}
