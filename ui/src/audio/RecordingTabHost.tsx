// The recording tab: the recording view while capturing, the transcription view while the pipeline
// runs or has failed, else a single "New recording" button. When the note is written it opens in a
// tab of its own and this tab closes.

import './minutes.css';
import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { useAppStore } from '../shell';
import { noteTimeText } from './minutesNote';
import { minutesErrorKey } from './minutesPipeline';
import { clockText, levelBars, timeLeftSec } from './minutesViewText';
import { useRecordingStore } from './minutesDevice';
import { MINUTES_RECORDING_TAB, type RecordingSession } from './recordingStore';

type T = ReturnType<typeof useT>;

export function RecordingTabHost() {
  const t = useT();
  const session = useRecordingStore((s) => s.session);
  useEffect(() => {
    if (session?.state === 'done' && session.archivePath) openFinishedRecord(session.archivePath);
  }, [session?.state, session?.archivePath]);
  return <RecordingTabView session={session} t={t} />;
}

/** The written note takes the recording tab's place. */
export function openFinishedRecord(notePath: string): void {
  const app = useAppStore.getState();
  app.openTab(notePath);
  app.closeTab(MINUTES_RECORDING_TAB);
}

/** The view for one session record; the host feeds it from the store. */
export function RecordingTabView({ session, t }: { session: RecordingSession | null; t: T }) {
  if (session && (session.state === 'recording' || session.state === 'paused')) return <RecordingView session={session} t={t} />;
  if (session && (session.state === 'transcribing' || session.state === 'sealing' || session.state === 'error'))
    return <TranscriptionView session={session} t={t} />;
  // A finished session shows its last step until the note replaces the tab.
  if (session?.state === 'done' && session.archivePath) return <TranscriptionView session={session} t={t} />;
  return (
    <div className="minutes-tab minutes-tab--idle">
      <button
        type="button"
        onClick={() =>
          void useRecordingStore
            .getState()
            .start('quick')
            .catch((e) => console.error('[Minutes] start failed:', e))
        }
      >
        {t('minutes.new_recording')}
      </button>
    </div>
  );
}

function RecordingView({ session, t }: { session: RecordingSession; t: T }) {
  const store = useRecordingStore.getState();
  const [notice, setNotice] = useState<string | null>(t('minutes.recording_private'));
  const [draft, setDraft] = useState('');
  const strip = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (notice === null) return;
    const timer = setTimeout(() => setNotice(null), 4000);
    return () => clearTimeout(timer);
  }, [notice]);
  const chooseMode = (mode: 'quick' | 'meeting') => {
    if (mode === session.mode) return;
    store.setMode(mode);
    if (mode === 'meeting') setNotice(t('minutes.switched_meeting'));
  };
  const width = strip.current?.clientWidth ?? 240;
  return (
    <div className="minutes-tab minutes-recording">
      <div className="minutes-recording__modes" role="radiogroup">
        <button type="button" aria-pressed={session.mode === 'meeting'} onClick={() => chooseMode('meeting')}>
          {t('minutes.mode_meeting')}
        </button>
        <button type="button" aria-pressed={session.mode === 'quick'} onClick={() => chooseMode('quick')}>
          {t('minutes.mode_quick')}
        </button>
      </div>
      {notice ? <p className="minutes-recording__notice">{notice}</p> : null}
      <div className="minutes-recording__clock">
        {clockText(session.elapsedSec)}
        {session.state === 'paused' ? <span> {t('minutes.paused')}</span> : null}
      </div>
      <span className="minutes-badge">{t('minutes.on_device_badge')}</span>
      <div className="minutes-recording__levels" ref={strip}>
        {levelBars(session.levels, width).map((height, index) => (
          <span key={index} style={{ height: `${height}px` }} />
        ))}
      </div>
      <section className="minutes-recording__transcript">
        <header>
          {t('minutes.transcript_heading')} <small>{t('minutes.local')}</small> <span className="minutes-badge">{t('minutes.on_device')}</span>
        </header>
        {session.notes.length === 0 ? (
          <p>{t('minutes.listening')}</p>
        ) : (
          <ul>
            {[...session.notes]
              .sort((a, b) => a.atSec - b.atSec)
              .map((note, index) => (
                <li key={index}>
                  <small>{t('minutes.note_at', { t: clockText(note.atSec) })}</small> {note.text}
                </li>
              ))}
          </ul>
        )}
      </section>
      {session.mode === 'meeting' ? (
        <section className="minutes-recording__insight">
          <header>
            {t('minutes.insight_heading')} <small>{t('minutes.cloud_optional')}</small>
          </header>
        </section>
      ) : null}
      <input
        value={draft}
        placeholder={t('minutes.note_hint', { t: clockText(session.elapsedSec) })}
        onChange={(event) => setDraft(event.target.value)}
        onKeyDown={(event) => {
          if (event.key !== 'Enter') return;
          store.addNote(draft);
          setDraft('');
        }}
      />
      <div className="minutes-recording__actions">
        {session.state === 'paused' ? (
          <button type="button" disabled={session.ending} onClick={() => void store.resume()}>
            {t('minutes.resume')}
          </button>
        ) : (
          <button type="button" disabled={session.ending} onClick={() => void store.pause()}>
            {t('minutes.pause')}
          </button>
        )}
        <button type="button" disabled={session.ending} onClick={() => void store.stop()}>
          {t('minutes.stop')}
        </button>
      </div>
    </div>
  );
}

export function failureReason(t: T, error: string): string {
  const key = minutesErrorKey(error);
  return key ? t(key) : error;
}

function TranscriptionView({ session, t }: { session: RecordingSession; t: T }) {
  const progress = session.transcribeProgress ?? { pct: 0, segDone: 0, segTotal: 0 };
  const began = useRef<number | null>(null);
  const [now, setNow] = useState(() => Date.now());
  if (began.current === null && session.state === 'transcribing') began.current = Date.now();
  // The time spent counts only while the pipeline works: a failed or finished run keeps its figure.
  const working = session.state === 'transcribing' || session.state === 'sealing';
  useEffect(() => {
    if (!working) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [working]);
  const elapsed = began.current === null ? 0 : (now - began.current) / 1000;
  const left = timeLeftSec(elapsed, progress.segDone, progress.segTotal);
  const step = (active: boolean, done: boolean) => (done ? 'done' : active ? 'active' : 'waiting');
  const openTabs = useAppStore((s) => s.openTabs);
  const notePath = session.state === 'done' ? session.archivePath : null;
  const runInBackground = () => {
    const other = openTabs.find((tab) => tab !== MINUTES_RECORDING_TAB);
    if (other) useAppStore.getState().setActiveFile(other);
  };
  return (
    <div className="minutes-tab minutes-transcription">
      <div className="minutes-transcription__pct">{progress.pct}%</div>
      <p>{t('minutes.segments_progress', { done: progress.segDone, total: progress.segTotal })}</p>
      <p>
        {clockText(elapsed)}
        {left !== null ? ` · ${t('minutes.time_left', { t: noteTimeText(left) })}` : ''}
      </p>
      <ol>
        <li data-step={step(session.state === 'transcribing', session.state === 'sealing' || session.state === 'done')}>
          {t('minutes.step_transcribe')} <small>{t('minutes.step_transcribe_scope', { engine: 'whisper.cpp' })}</small>
        </li>
        <li data-step="skipped">
          {t('minutes.step_draft')} <small>{t('minutes.step_draft_skipped')}</small>
        </li>
        <li data-step={step(session.state === 'sealing', session.state === 'done')}>{t('minutes.step_keep')}</li>
      </ol>
      {session.state === 'error' && session.error ? (
        <div role="alert">
          <p>{t('minutes.failed', { reason: failureReason(t, session.error) })}</p>
          <button type="button" onClick={() => void useRecordingStore.getState().retry()}>
            {t('minutes.retry_later')}
          </button>
        </div>
      ) : null}
      <footer>
        {t('minutes.footer_leave')}
        {notePath ? (
          <button type="button" onClick={() => openFinishedRecord(notePath)}>
            {t('minutes.open_record')}
          </button>
        ) : (
          <button type="button" onClick={runInBackground}>
            {t('minutes.run_in_background')}
          </button>
        )}
      </footer>
    </div>
  );
}
