// View hooks over the recall views' slow reads: the thumbnail of a media hit and the dates of hits
// without a crystal date (their files' modification times). Each asks its service once per path
// and renders again when the answer arrives; an answer for a hit no longer shown is ignored.

import { useEffect, useMemo, useState } from 'react';
import type { RecallHit } from '../../shell';
import { modifiedTime } from './modifiedTimes';
import { crystalHitDate, modifiedHitDate, type HitDate } from './recallGroups';
import { absoluteHitPath } from './recallHits';
import { thumbnailFor } from './thumbnails';

/** The thumbnail URL of `path`: null while it is made, "" when there is none. */
export function useThumbnail(path: string, width: number): string | null {
  const [shown, setShown] = useState<{ readonly key: string; readonly url: string } | null>(null);
  const key = `${width}:${path}`;
  useEffect(() => {
    let live = true;
    void thumbnailFor(path, width).then((url) => {
      if (live) setShown({ key, url });
    });
    return () => {
      live = false;
    };
  }, [path, width, key]);
  return shown?.key === key ? shown.url : null;
}

/** The date of each hit: its crystal date, else its file's modification time once read (approximate). */
export function useHitDates(hits: readonly RecallHit[], vaultPath: string): (hit: RecallHit) => HitDate | null {
  const [mtimes, setMtimes] = useState<ReadonlyMap<string, number | null>>(new Map());
  const undated = useMemo(() => hits.filter((hit) => crystalHitDate(hit) === null).map((hit) => absoluteHitPath(vaultPath, hit.file_path)), [hits, vaultPath]);
  useEffect(() => {
    let live = true;
    for (const path of undated) {
      void modifiedTime(path).then((mtime) => {
        if (live) setMtimes((known) => new Map(known).set(path, mtime));
      });
    }
    return () => {
      live = false;
    };
  }, [undated]);
  return (hit) => {
    const crystalDate = crystalHitDate(hit);
    if (crystalDate !== null) return crystalDate;
    const mtime = mtimes.get(absoluteHitPath(vaultPath, hit.file_path));
    return mtime === undefined || mtime === null ? null : modifiedHitDate(mtime);
  };
}
