// The confidence of the crystal a detail shows, and its endorsement. The value shown moves to
// the endorsement's result at once and back if the rewrite fails; after a write the crystal store
// and the crystal's index entry follow.

import { useEffect, useRef, useState } from 'react';
import { useAppStore } from '../../../shell';
import { buildValidateCrystalClient } from '../../crystalGate';
import { failureText } from '../crystalCards';
import { useCrystalStore } from '../CrystalSnapshotService';
import { crystalFilesFor, refreshCrystalIndexPath, vaultRelativeCrystal } from './crystalFiles';
import {
  configureConfidenceValidator,
  ENDORSE_CAP,
  MAX_SIGNALS_PER_TYPE,
  previewConfidenceUpdate,
  readConfidenceState,
  updateConfidence,
  type ConfidenceBand,
  type ConfidenceSignal,
} from './UpdateConfidence';

export interface CrystalConfidence {
  readonly confidence: number;
  readonly band: ConfidenceBand;
  readonly busy: boolean;
  readonly error: string | null;
  readonly endorse: () => Promise<void>;
  readonly canEndorse: boolean;
  readonly capReached: boolean;
  /** What an endorsement would make of the confidence; null when none can be made. */
  readonly next: number | null;
}

interface Shown {
  readonly confidence: number;
  readonly band: ConfidenceBand;
  readonly log: readonly ConfidenceSignal[];
  readonly busy: boolean;
  readonly error: string | null;
}

/** The gate of the settings in use, installed for the module's next rewrite. */
export function useGateSettings(): () => void {
  const serverUrl = useAppStore((s) => s.settings.serverUrl);
  const apiKey = useAppStore((s) => s.settings.apiKey);
  return () => configureConfidenceValidator(buildValidateCrystalClient(serverUrl ?? '', apiKey ?? ''));
}

function previewOrNull(confidence: number, log: readonly ConfidenceSignal[]): number | null {
  try {
    return previewConfidenceUpdate(confidence, log, 'endorse');
  } catch {
    return null;
  }
}

export function useCrystalConfidence(path: string, initialConfidence: number): CrystalConfidence {
  const vaultPath = useAppStore((s) => s.vaultPath);
  const serverUrl = useAppStore((s) => s.settings.serverUrl);
  const apiKey = useAppStore((s) => s.settings.apiKey);
  const installGate = useGateSettings();
  const relative = vaultRelativeCrystal(vaultPath, path);
  const [shown, setShown] = useState<Shown>({ confidence: initialConfidence, band: 'born', log: [], busy: false, error: null });
  const running = useRef(false);

  useEffect(() => {
    let live = true;
    setShown({ confidence: initialConfidence, band: 'born', log: [], busy: false, error: null });
    installGate();
    if (vaultPath === null || relative === null) return;
    readConfidenceState(crystalFilesFor(vaultPath), relative).then(
      (state) => live && setShown((prev) => ({ ...prev, confidence: state.confidence, band: state.band, log: state.log })),
      (err: unknown) => live && setShown((prev) => ({ ...prev, error: failureText(err) })),
    );
    return () => {
      live = false;
    };
    // The initial value only seeds a new crystal; a store patch of the same crystal must not reset it.
  }, [path, vaultPath, relative, serverUrl, apiKey]);

  const endorsements = shown.log.filter((signal) => signal.type === 'endorse').length;
  const belowCap = shown.confidence < ENDORSE_CAP && endorsements < MAX_SIGNALS_PER_TYPE;
  const next = belowCap ? previewOrNull(shown.confidence, shown.log) : null;

  const endorse = async () => {
    if (running.current || vaultPath === null || relative === null || !belowCap) return;
    const previous = shown.confidence;
    let preview: number;
    try {
      preview = previewConfidenceUpdate(previous, shown.log, 'endorse');
    } catch (err) {
      setShown((prev) => ({ ...prev, error: failureText(err) }));
      return;
    }
    running.current = true;
    setShown((prev) => ({ ...prev, confidence: preview, busy: true, error: null }));
    installGate();
    try {
      const answer = await updateConfidence(crystalFilesFor(vaultPath), relative, 'endorse', { from: 'detail' });
      setShown((prev) => ({ ...prev, confidence: answer.to, band: answer.band, log: answer.log, busy: false }));
      useCrystalStore.getState().patchConfidence(path, answer.to);
      refreshCrystalIndexPath(path).catch((err: unknown) => console.warn('[CrystalConfidence] index refresh deferred:', err));
    } catch (err) {
      setShown((prev) => ({ ...prev, confidence: previous, busy: false, error: failureText(err) }));
    } finally {
      running.current = false;
    }
  };

  return {
    confidence: shown.confidence,
    band: shown.band,
    busy: shown.busy,
    error: shown.error,
    endorse,
    canEndorse: relative !== null && belowCap && !shown.busy,
    capReached: !belowCap,
    next,
  };
}
