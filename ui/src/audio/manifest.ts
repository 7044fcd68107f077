// The session manifest (`session.json`) and the segment numbering of a Minutes recording.

export type MinutesMode = 'quick' | 'meeting';

export interface SegmentEntry {
  file: string;
  seconds: number;
  samples: number;
}

export interface SessionNote {
  text: string;
  atSec: number;
}

export interface SessionManifest {
  id: string;
  mode: MinutesMode;
  startedAt: number;
  elapsedSec: number;
  segments: SegmentEntry[];
  notes: SessionNote[];
  closed: boolean;
  transcript?: unknown[];
  decisions?: unknown[];
  homework?: unknown[];
}

export const segment_seconds = 30;

export function isMinutesMode(value: unknown): value is MinutesMode {
  return value === 'quick' || value === 'meeting';
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** A manifest, or null when the text is not one: recovery then never offers its folder. */
export function parseManifest(text: string): SessionManifest | null {
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(raw) || typeof raw.id !== 'string' || !isMinutesMode(raw.mode)) return null;
  if (!Array.isArray(raw.segments) || !Array.isArray(raw.notes)) return null;
  const segments = raw.segments.filter((s): s is SegmentEntry => isRecord(s) && typeof s.file === 'string' && finite(s.seconds) && finite(s.samples));
  const notes = raw.notes.filter((n): n is SessionNote => isRecord(n) && typeof n.text === 'string' && Number.isInteger(n.atSec));
  const manifest: SessionManifest = {
    id: raw.id,
    mode: raw.mode,
    startedAt: finite(raw.startedAt) ? raw.startedAt : 0,
    elapsedSec: finite(raw.elapsedSec) ? raw.elapsedSec : 0,
    segments: segments.map(({ file, seconds, samples }) => ({ file, seconds, samples })),
    notes: notes.map(({ text: noteText, atSec }) => ({ text: noteText, atSec })),
    closed: raw.closed === true,
  };
  for (const key of ['transcript', 'decisions', 'homework'] as const) {
    const list = raw[key];
    if (Array.isArray(list)) manifest[key] = list;
  }
  return manifest;
}

export function serializeManifest(manifest: SessionManifest): string {
  return JSON.stringify(manifest, null, 2);
}

/** The number after the highest segment named in the manifest, so a resumed session never reuses one. */
export function nextSegmentIndex(segments: readonly SegmentEntry[]): number {
  let next = segments.length;
  for (const segment of segments) {
    const match = /^seg-(\d+)\.wav$/.exec(segment.file);
    if (match) next = Math.max(next, Number(match[1]) + 1);
  }
  return next;
}

export function segmentFileName(index: number): string {
  return `seg-${String(index).padStart(3, '0')}.wav`;
}

/**
 * Hands out segment numbers in flush order and chains the writes in that order. A number is taken when
 * the flush is requested, not when its write ends, so a flush made while another is still writing can
 * never reuse its name.
 */
export class SegmentWriter {
  private next: number;
  private chain: Promise<void> = Promise.resolve();

  constructor(firstIndex = 0) {
    this.next = firstIndex;
  }

  /** Queues `write` with the next file name; the answer settles once this write has run. */
  enqueue(write: (file: string) => Promise<void>): Promise<void> {
    const file = segmentFileName(this.next++);
    // The chain stops at the first failure: a later segment written after a lost one would leave a gap.
    this.chain = this.chain.then(() => write(file));
    return this.chain;
  }

  /** Queues a write that takes no segment number, such as the manifest's. */
  run(write: () => Promise<void>): Promise<void> {
    this.chain = this.chain.then(write);
    return this.chain;
  }

  /** Settles when every queued write has run; rejects with the first failure. */
  drain(): Promise<void> {
    return this.chain;
  }
}

/** Session id: the time in milliseconds in base 36, "-", five random base-36 characters. */
export function newSessionId(now: number, random: () => number = Math.random): string {
  let tail = '';
  for (let i = 0; i < 5; i++) tail += Math.floor(random() * 36).toString(36);
  return `${now.toString(36)}-${tail}`;
}
