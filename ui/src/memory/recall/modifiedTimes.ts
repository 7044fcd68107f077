// Modification times of recalled files, for the hits that carry no crystal date. Each path is
// asked once for the page's run (the answer, or its absence, is kept), and an answer slower than
// 1.5 s counts as none: a file on a sleeping cloud drive must not hold the timeline up.

import { fsService, type FileStat } from '../../shell';

export const modified_time_limit_ms = 1500;

type Stat = (path: string) => Promise<Pick<FileStat, 'mtimeMs'>>;

const asked = new Map<string, Promise<number | null>>();

export function modifiedTime(path: string, stat: Stat = fsService.stat): Promise<number | null> {
  const known = asked.get(path);
  if (known) return known;
  const answer = new Promise<number | null>((resolve) => {
    const timer = setTimeout(() => resolve(null), modified_time_limit_ms);
    stat(path).then(
      (found) => {
        clearTimeout(timer);
        resolve(Number.isFinite(found.mtimeMs) && found.mtimeMs > 0 ? found.mtimeMs : null);
      },
      () => {
        clearTimeout(timer);
        resolve(null);
      },
    );
  });
  asked.set(path, answer);
  return answer;
}

/** Forgets every answer (a new vault). */
export function forgetModifiedTimes(): void {
  asked.clear();
}
