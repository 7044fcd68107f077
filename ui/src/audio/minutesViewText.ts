// Small computations the Minutes views show: clock texts, the time-left estimate and the record
// view's sections.

const pad2 = (n: number) => String(n).padStart(2, '0');

export function clockText(sec: number): string {
  const whole = Math.max(0, Math.floor(sec));
  return `${pad2(Math.floor(whole / 3600))}:${pad2(Math.floor((whole % 3600) / 60))}:${pad2(whole % 60)}`;
}

/** round(elapsed ÷ done × (total − done)) seconds; null before the first segment is done. */
export function timeLeftSec(elapsedSec: number, done: number, total: number): number | null {
  if (done < 1) return null;
  return Math.max(0, Math.round((elapsedSec / done) * (total - done)));
}

export interface RecordSection {
  heading: string | null;
  body: string;
}

/** Cuts a body at every line starting with "## "; text before the first heading has none. */
export function recordSections(body: string): RecordSection[] {
  const sections: RecordSection[] = [];
  let current: RecordSection = { heading: null, body: '' };
  const lines: string[] = [];
  const close = () => {
    current.body = lines.join('\n').trim();
    lines.length = 0;
    if (current.heading !== null || current.body !== '') sections.push(current);
  };
  for (const line of body.split('\n')) {
    if (line.startsWith('## ')) {
      close();
      current = { heading: line.slice(3).trim(), body: '' };
    } else lines.push(line);
  }
  close();
  return sections;
}

/** Level strip bars: one per 5 px of width, at least 12, each max(2, √level × 26) px high. */
export function levelBars(levels: readonly number[], widthPx: number): number[] {
  const count = Math.max(12, Math.floor(widthPx / 5));
  const newest = levels.slice(-count);
  const padded = [...new Array<number>(Math.max(0, count - newest.length)).fill(0), ...newest];
  return padded.map((level) => Math.max(2, Math.sqrt(level) * 26));
}
