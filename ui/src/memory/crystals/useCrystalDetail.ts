// The detail of the crystal a pane shows, read from its note when the pane opens and again when
// `version` changes (after the pane rewrote the note).

import { useEffect, useState } from 'react';
import { loadCrystalDetail, type CrystalDetail } from './crystalDetail';

export function useCrystalDetail(path: string, version: number): CrystalDetail | null {
  const [detail, setDetail] = useState<CrystalDetail | null>(null);
  useEffect(() => {
    let live = true;
    void loadCrystalDetail(path).then((next) => {
      if (live) setDetail(next);
    });
    return () => {
      live = false;
    };
  }, [path, version]);
  return detail;
}
