// Archive, restore and new domains for the crystal a detail shows. Each action installs the gate
// of the current settings, rewrites the note, updates the crystal store at once and refreshes the
// crystal's index entry; one action runs at a time.

import { useRef, useState } from 'react';
import { useAppStore } from '../../../shell';
import { failureText } from '../crystalCards';
import { useCrystalStore } from '../CrystalSnapshotService';
import { crystalFilesFor, refreshCrystalIndexPath, vaultRelativeCrystal } from './crystalFiles';
import { archiveCrystal, restoreCrystal, setCrystalDomain, type ConfidenceFiles } from './UpdateConfidence';
import { useGateSettings } from './useCrystalConfidence';

export interface ArchiveCrystalActions {
  readonly archive: () => Promise<boolean>;
  readonly restore: () => Promise<boolean>;
  readonly setDomain: (domains: readonly string[]) => Promise<boolean>;
  readonly busy: boolean;
  readonly error: string | null;
  readonly canArchive: boolean;
}

export function useArchiveCrystal(path: string): ArchiveCrystalActions {
  const vaultPath = useAppStore((s) => s.vaultPath);
  const installGate = useGateSettings();
  const relative = vaultRelativeCrystal(vaultPath, path);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);

  async function act<T>(work: (files: ConfidenceFiles, relative: string) => Promise<T>, done: (result: T) => void, refreshTag: string): Promise<boolean> {
    if (running.current || vaultPath === null || relative === null) return false;
    running.current = true;
    setBusy(true);
    setError(null);
    installGate();
    try {
      done(await work(crystalFilesFor(vaultPath), relative));
      refreshCrystalIndexPath(path).catch((err: unknown) => console.warn(refreshTag, err));
      return true;
    } catch (err) {
      setError(failureText(err));
      return false;
    } finally {
      running.current = false;
      setBusy(false);
    }
  }

  return {
    archive: () => act(archiveCrystal, () => useCrystalStore.getState().removeCrystals([path]), '[ArchiveCrystal] index refresh deferred:'),
    restore: () => act(restoreCrystal, () => useCrystalStore.getState().removeArchived(path), '[RestoreCrystal] index refresh deferred:'),
    setDomain: (domains) =>
      act(
        (files, rel) => setCrystalDomain(files, rel, domains),
        (result) => useCrystalStore.getState().reassignDomains(path, result.domain),
        '[SetDomain] index refresh deferred:',
      ),
    busy,
    error,
    canArchive: relative !== null && !busy,
  };
}
