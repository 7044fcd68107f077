// Work a person is watching (the media library discovering its files, the thumbnails of the tiles
// on screen) and background passes share one road to the core: the shell runs every synchronous
// command on one worker, in call order, and under `--serve` the browser's few connections to the
// shell. A background pass that goes on sending beside such work makes the person wait for it, so
// the pass asks, before each new item, whether foreground work is held, and waits until it has
// been quiet for a moment. Items already under way finish as they would.

/** How long the foreground must have been quiet before a waiting pass takes its next item. */
export const FOREGROUND_QUIET_MS = 400;
/** How often a waiting pass looks again (and asks its own stop test). */
const look_again_ms = 100;

let holds = 0;
let lastRelease = Number.NEGATIVE_INFINITY;

/** Marks foreground work as under way; answers its release, which acts once. */
export function holdForegroundWork(): () => void {
  holds += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holds -= 1;
    lastRelease = Date.now();
  };
}

/** Whether a pass may take its next item now. */
export function foregroundQuiet(): boolean {
  return holds === 0 && Date.now() - lastRelease >= FOREGROUND_QUIET_MS;
}

/**
 * Settles once the foreground is quiet, or as soon as `stopped` answers true (the pass then ends
 * by its own test); at once when nothing is held.
 */
export async function untilForegroundQuiet(stopped: () => boolean = () => false): Promise<void> {
  while (!foregroundQuiet() && !stopped()) {
    const wait = holds > 0 ? look_again_ms : Math.max(1, Math.min(look_again_ms, lastRelease + FOREGROUND_QUIET_MS - Date.now()));
    await new Promise((done) => setTimeout(done, wait));
  }
}

/** Test seam: nothing held, nothing released lately. */
export function resetForegroundWorkForTests(): void {
  holds = 0;
  lastRelease = Number.NEGATIVE_INFINITY;
}
