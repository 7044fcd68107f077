// The audio card of the sidebar home: it opens the audio engine's tab, and counts the tracks of
// the library (loaded for the open vault when the card first shows).

import { useEffect, type ReactNode } from 'react';
import { useT } from '../../i18n';
import { audio_engine_tab, useAppStore } from '../../shell';
import { useAudioStore } from '../brief/audioStore';
import { openAudioVault } from './libraryLoad';

const week_ms = 7 * 24 * 3600 * 1000;

/** Items whose id is their creation time (briefs) made in the last seven days. */
export function tracksThisWeek(ids: readonly string[], nowMs: number): number {
  return ids.filter((id) => {
    const made = Number(/^\d{12,}/.exec(id)?.[0] ?? Number.NaN);
    return Number.isFinite(made) && nowMs - made >= 0 && nowMs - made < week_ms;
  }).length;
}

export function openAudioEngineTab(): void {
  const app = useAppStore.getState();
  app.openTab(audio_engine_tab);
  app.setActiveFile(audio_engine_tab);
}

export function AudioCard({ name, renderStats }: { name: ReactNode; renderStats: (tracks: number | null, week: number | null) => ReactNode }) {
  const t = useT();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const loadedFor = useAudioStore((s) => s.historyVault);
  const history = useAudioStore((s) => s.history);
  useEffect(() => {
    if (vaultPath) void openAudioVault(vaultPath, useAppStore.getState().settings);
  }, [vaultPath]);
  const ready = vaultPath !== null && loadedFor === vaultPath;
  return (
    <button type="button" className="card card--engine card--audio" data-testid="card-audio" onClick={openAudioEngineTab}>
      {name}
      <span className="card__line">{t('sidebar.card_audio_tagline')}</span>
      <span className="card__description">{t('sidebar.card_audio_description')}</span>
      {renderStats(
        ready ? history.length : null,
        ready
          ? tracksThisWeek(
              history.map((item) => item.id),
              Date.now(),
            )
          : null,
      )}
    </button>
  );
}
