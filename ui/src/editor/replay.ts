// Replay of text the assistant wrote, paced per line so long texts finish in bounded time.

export interface Replay {
  readonly path: string;
  readonly content: string;
  readonly mode: string;
}

/** The queued replay for `path`: a JSON record {path, content, mode}; null otherwise. */
export function readReplay(queue: string | null, path: string): Replay | null {
  if (queue === null) return null;
  try {
    const parsed = JSON.parse(queue) as Partial<Replay> | null;
    if (parsed && typeof parsed.path === 'string' && typeof parsed.content === 'string' && parsed.path === path) {
      return { path: parsed.path, content: parsed.content, mode: typeof parsed.mode === 'string' ? parsed.mode : 'append' };
    }
  } catch {
    // Not a replay record.
  }
  return null;
}

export function replayStartDelay(mode: string): number {
  return mode === 'new' ? 300 : 100;
}

export function replayDelay(lineCount: number): number {
  if (lineCount > 100) return 30;
  if (lineCount > 50) return 50;
  return 80;
}
