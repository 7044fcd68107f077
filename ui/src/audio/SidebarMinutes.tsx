// The Minutes sidebar: start a recording, recover an unfinished one, and browse the vault's notes
// grouped by day.

import './minutes.css';
import { useEffect, useState } from 'react';
import { useT } from '../i18n';
import { useAppStore } from '../shell';
import { localModelService } from './LocalModelService';
import { durationText, groupMinutes, type MinutesEntry, type MinutesGroupId } from './minutesList';
import { useMinutesListStore } from './minutesListStore';
import { MinutesSeal } from './MinutesSeal';
import { clockText } from './minutesViewText';
import { useRecordingStore } from './minutesDevice';
import { MINUTES_RECORDING_TAB } from './recordingStore';

type T = ReturnType<typeof useT>;

const group_headings: Record<MinutesGroupId, 'minutes.group_today' | 'minutes.group_week' | 'minutes.group_earlier'> = {
  today: 'minutes.group_today',
  week: 'minutes.group_week',
  earlier: 'minutes.group_earlier',
};

export function SidebarMinutes() {
  const t = useT();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const list = useMinutesListStore();
  const session = useRecordingStore((s) => s.session);
  const recoverable = useRecordingStore((s) => s.recoverable);
  const [startError, setStartError] = useState<string | null>(null);
  const [confirmDiscard, setConfirmDiscard] = useState(false);

  useEffect(() => {
    void useMinutesListStore.getState().load(vaultPath);
    void useRecordingStore.getState().detectUnfinished();
    void localModelService.refresh();
  }, [vaultPath]);
  useEffect(() => {
    if (session?.state === 'done') void useMinutesListStore.getState().load(vaultPath);
  }, [session?.state, vaultPath]);
  useEffect(() => {
    if (startError === null) return;
    const timer = setTimeout(() => setStartError(null), 6000);
    return () => clearTimeout(timer);
  }, [startError]);

  const start = async (mode: 'quick' | 'meeting') => {
    try {
      await useRecordingStore.getState().start(mode);
      useAppStore.getState().openTab(MINUTES_RECORDING_TAB);
    } catch (error) {
      setStartError(error instanceof Error ? error.message : String(error));
    }
  };
  const newRecording = (
    <button type="button" onClick={() => void start('quick')}>
      {t('minutes.new_recording')}
    </button>
  );
  const live = session && (session.state === 'recording' || session.state === 'paused');

  return (
    <div className="sidebar-minutes" data-testid="sidebar-minutes">
      <header>
        {newRecording}
        <details>
          <summary>⋯</summary>
          <button type="button" onClick={() => void start('meeting')}>
            {t('minutes.start_meeting')}
          </button>
          <button type="button" disabled>
            {t('minutes.import_audio')} <small>{t('minutes.coming_soon')}</small>
          </button>
        </details>
      </header>
      {startError ? <p role="alert">{`${t('minutes.start_failed')}：${startError}`}</p> : null}
      <p className="sidebar-minutes__stats">
        {[t('minutes.stats_today', { n: list.stats.today }), t('minutes.stats_pending', { n: list.stats.pending })].join(' · ')}
      </p>
      {recoverable ? (
        <div className="sidebar-minutes__recovery" role="status">
          <p>{t('minutes.recovery_notice')}</p>
          <button
            type="button"
            onClick={() =>
              void useRecordingStore
                .getState()
                .recoverAndTranscribe()
                .then(() => undefined)
            }
          >
            {t('minutes.recovery_transcribe')}
          </button>
          <button
            type="button"
            onClick={() =>
              void useRecordingStore
                .getState()
                .resumeRecording()
                .then(() => useAppStore.getState().openTab(MINUTES_RECORDING_TAB))
                .catch((error) => setStartError(error instanceof Error ? error.message : String(error)))
            }
          >
            {t('minutes.recovery_resume')}
          </button>
          <button type="button" onClick={() => setConfirmDiscard(true)}>
            {t('minutes.recovery_discard')}
          </button>
          {confirmDiscard ? (
            <div role="alertdialog" aria-label={t('minutes.discard_title')}>
              <h4>{t('minutes.discard_title')}</h4>
              <p>{t('minutes.discard_body')}</p>
              <button type="button" onClick={() => setConfirmDiscard(false)}>
                {t('minutes.cancel')}
              </button>
              <button
                type="button"
                onClick={() => {
                  setConfirmDiscard(false);
                  void useRecordingStore.getState().discardRecoverable();
                }}
              >
                {t('minutes.recovery_discard')}
              </button>
            </div>
          ) : null}
        </div>
      ) : null}
      {live ? (
        <button type="button" className="sidebar-minutes__live" onClick={() => useAppStore.getState().openTab(MINUTES_RECORDING_TAB)}>
          ● {clockText(session.elapsedSec)} · {t(session.mode === 'meeting' ? 'minutes.mode_meeting' : 'minutes.mode_quick')}
        </button>
      ) : null}
      {list.status === 'loading' ? <p>{t('minutes.list_loading')}</p> : null}
      {list.status === 'error' ? <p role="alert">{t('minutes.list_error')}</p> : null}
      {list.status === 'ready' && list.entries.length === 0 ? <div className="sidebar-minutes__empty">{newRecording}</div> : null}
      {groupMinutes(list.entries, Date.now()).map((group) => (
        <section key={group.id}>
          <h4>{t(group_headings[group.id])}</h4>
          {group.entries.map((entry) => (
            <EntryRow key={entry.filePath} entry={entry} t={t} />
          ))}
        </section>
      ))}
    </div>
  );
}

function EntryRow({ entry, t }: { entry: MinutesEntry; t: T }) {
  const open = () => useAppStore.getState().openFile(entry.filePath);
  const dots = Math.min(4, entry.speakerCount);
  return (
    <div
      className="sidebar-minutes__entry"
      role="button"
      tabIndex={0}
      onClick={open}
      onKeyDown={(event) => {
        if (event.key !== 'Enter' && event.key !== ' ') return;
        event.preventDefault();
        open();
      }}
    >
      <span className="sidebar-minutes__title">{entry.title}</span>
      <span>{durationText(entry.durationSec)}</span>
      {entry.mode ? <span>{t(entry.mode === 'meeting' ? 'minutes.mode_meeting' : 'minutes.mode_quick')}</span> : null}
      <span className="sidebar-minutes__speakers">
        {'●'.repeat(dots)}
        {entry.speakerCount > 4 ? `+${entry.speakerCount - 4}` : ''}
      </span>
      {entry.status === 'sealed' ? (
        <MinutesSeal size="mini" />
      ) : entry.status === 'transcribing' ? (
        <span className="minutes-badge">{t('minutes.badge_transcribing')}</span>
      ) : (
        <span className="minutes-badge">{t('minutes.badge_draft')}</span>
      )}
    </div>
  );
}
