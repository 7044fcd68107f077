// A brief's script as the Now Playing view shows it: speaker blocks, section dividers and,
// when no speaker is found, plain paragraphs; and which block the playback is in.

export type ScriptBlock =
  | { readonly kind: 'speaker'; readonly speaker: string; readonly text: string }
  | { readonly kind: 'paragraph'; readonly text: string }
  | { readonly kind: 'divider'; readonly label: string };

// A name begins with a letter or a CJK ideograph and holds letters, digits, "_", spaces and
// CJK ideographs.
const name = String.raw`[\p{L}\u4e00-\u9fa5][\p{L}\p{N}_ \u4e00-\u9fa5]*`;
const bold_speaker = new RegExp(String.raw`^\*\*(${name})\*\*\s*[:：]\s*(.*)$|^\*\*(${name})[:：]\*\*\s*(.*)$`, 'u');
const bracket_speaker = new RegExp(String.raw`^\[(${name})\]\s*[:：]?\s*(.*)$`, 'u');
const plain_speaker = new RegExp(String.raw`^([A-Z][\p{L}\p{N}_ \u4e00-\u9fa5]{0,20})[:：]\s+(.*)$`, 'u');
const rule_line = /^[-—]{3,}$/;
const dashed_title = /^—(.*)—$/;
const heading = /^#{1,3}\s+(.+)$/;

function speakerOf(line: string): { speaker: string; text: string } | null {
  const bold = bold_speaker.exec(line);
  if (bold) return { speaker: (bold[1] ?? bold[3] ?? '').trim(), text: (bold[2] ?? bold[4] ?? '').trim() };
  const bracket = bracket_speaker.exec(line);
  if (bracket) return { speaker: (bracket[1] ?? '').trim(), text: (bracket[2] ?? '').trim() };
  const plain = plain_speaker.exec(line);
  if (plain) return { speaker: (plain[1] ?? '').trim(), text: (plain[2] ?? '').trim() };
  return null;
}

/** The text after a front-matter block at the very start, or the whole text. */
export function withoutFrontMatter(text: string): string {
  const normalised = text.replace(/\r\n?/g, '\n');
  if (!normalised.startsWith('---\n')) return normalised;
  const end = normalised.indexOf('\n---', 3);
  if (end < 0) return normalised;
  const after = normalised.indexOf('\n', end + 1);
  return after < 0 ? '' : normalised.slice(after + 1);
}

export function parseScript(text: string): ScriptBlock[] {
  const lines = withoutFrontMatter(text).split('\n');
  const blocks: ScriptBlock[] = [];
  let current: { speaker: string; text: string } | null = null;
  const close = () => {
    if (current) blocks.push({ kind: 'speaker', speaker: current.speaker, text: current.text });
    current = null;
  };
  for (const raw of lines) {
    const line = raw.trim();
    if (line === '') continue;
    if (rule_line.test(line)) {
      close();
      continue;
    }
    const dashed = dashed_title.exec(line);
    if (dashed) {
      close();
      blocks.push({ kind: 'divider', label: (dashed[1] ?? '').trim() });
      continue;
    }
    const title = heading.exec(line);
    if (title) {
      close();
      blocks.push({ kind: 'divider', label: (title[1] ?? '').trim() });
      continue;
    }
    const speaker = speakerOf(line);
    if (speaker) {
      close();
      current = speaker;
      continue;
    }
    if (current) current.text = current.text === '' ? line : `${current.text} ${line}`;
  }
  close();
  if (blocks.some((block) => block.kind === 'speaker')) return blocks;
  return withoutFrontMatter(text)
    .split(/\n\s*\n/)
    .map((part) => part.trim())
    .filter((part) => part !== '')
    .map((part) => ({ kind: 'paragraph', text: part.replace(/\s*\n\s*/g, ' ') }));
}

/**
 * The index of the block playing at `fraction` (0 to 1) of the track: each non-divider block
 * owns a share proportional to its text length. -1 when no block has text.
 */
export function blockAt(blocks: readonly ScriptBlock[], fraction: number): number {
  const weights = blocks.map((block) => (block.kind === 'divider' ? 0 : block.text.length));
  const total = weights.reduce((sum, weight) => sum + weight, 0);
  if (total === 0) return -1;
  const target = Math.max(0, Math.min(1, fraction)) * total;
  let passed = 0;
  let last = -1;
  for (let i = 0; i < blocks.length; i += 1) {
    const weight = weights[i] ?? 0;
    if (weight === 0) continue;
    last = i;
    if (target < passed + weight) return i;
    passed += weight;
  }
  return last;
}

/** The decoration's 140 bar heights for a title. */
export function waveformBars(title: string | null): number[] {
  const seed = title ? 100 * title.charCodeAt(0) + (title.length > 1 ? title.charCodeAt(1) : 0) : 42;
  return Array.from({ length: 140 }, (_, i) => Math.min(1, Math.max(0.08, Math.sin((i / 140) * Math.PI) * 0.5 + 0.3 + Math.sin(seed * 1000 + i * 7.3) * 0.3)));
}

export const playback_speeds = [0.5, 0.75, 1, 1.25, 1.5, 2] as const;

export function nextSpeed(current: number): number {
  const at = playback_speeds.indexOf(current as (typeof playback_speeds)[number]);
  return playback_speeds[(at + 1) % playback_speeds.length] ?? 1;
}

export interface LibrarySummary {
  readonly count: number;
  readonly hours: number;
  readonly minutes: number;
}

export function librarySummary(durations: readonly number[]): LibrarySummary {
  const total = durations.reduce((sum, seconds) => sum + (Number.isFinite(seconds) && seconds > 0 ? seconds : 0), 0);
  const minutes = Math.floor(total / 60);
  return { count: durations.length, hours: Math.floor(minutes / 60), minutes: minutes % 60 };
}

export type LibraryFilter = 'all' | 'podcasts' | 'voice' | 'meetings' | 'imported';
const podcast_modes = new Set(['deep', 'boardroom', 'roast', 'brief', 'briefing']);

export function matchesFilter(mode: string, filter: LibraryFilter): boolean {
  if (filter === 'all') return true;
  if (filter === 'podcasts') return podcast_modes.has(mode);
  if (filter === 'voice') return mode === 'voice';
  if (filter === 'meetings') return mode === 'meeting';
  return mode === 'imported';
}

/** The previous or next item in history order; null at either end. */
export function neighbour<T extends { readonly id: string }>(items: readonly T[], currentId: string | null, step: -1 | 1): T | null {
  const at = items.findIndex((item) => item.id === currentId);
  if (at < 0) return null;
  return items[at + step] ?? null;
}

/** Where the context menu opens: inside the window, at most 250 px from its right and 420 px from its bottom. */
export function menuPosition(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return { left: Math.max(0, Math.min(x, width - 250)), top: Math.max(0, Math.min(y, height - 420)) };
}
