// The voice row of the input: a microphone button, and while recording "Recording…", the timer,
// a stop button that discards the recording and "[Send →]".

import { useEffect, useState } from 'react';
import { useT } from '../../i18n';
import { formatVoiceDuration } from '../turn';
import { micErrorOf, type RecorderSession, type VoiceRecorderPort } from './voice';

export interface VoiceInputProps {
  recorder: VoiceRecorderPort;
  disabled: boolean;
  onRecordingChange(recording: boolean): void;
  onSend(recording: { bytes: Uint8Array; mimeType: string; durationMs: number }): void;
  onError(text: string): void;
}

export function VoiceInput(props: VoiceInputProps) {
  const t = useT();
  const [recording, setRecording] = useState<{ session: RecorderSession; startedAt: number } | null>(null);
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!recording) return;
    const timer = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(timer);
  }, [recording]);

  const set = (next: typeof recording) => {
    setRecording(next);
    props.onRecordingChange(next !== null);
  };
  const start = async () => {
    try {
      const session = await props.recorder.start();
      setNow(Date.now());
      set({ session, startedAt: Date.now() });
    } catch (error) {
      const { key, message } = micErrorOf(error);
      props.onError(t(`chat.${key}`, { message }));
    }
  };

  if (!recording) {
    return (
      <button type="button" className="chat-panel__mic" aria-label={t('chat.voice_record')} disabled={props.disabled} onClick={() => void start()}>
        🎙
      </button>
    );
  }
  const elapsed = Math.max(0, now - recording.startedAt);
  return (
    <div className="chat-panel__recording" role="status">
      <span>{t('chat.voice_recording')}</span>
      <span className="chat-panel__timer">{formatVoiceDuration(elapsed)}</span>
      <button
        type="button"
        aria-label={t('chat.voice_discard')}
        onClick={() => {
          recording.session.discard();
          set(null);
        }}
      >
        ■
      </button>
      <button
        type="button"
        onClick={() => {
          const { session, startedAt } = recording;
          const durationMs = Date.now() - startedAt;
          set(null);
          void session
            .stop()
            .then((bytes) => props.onSend({ bytes, mimeType: session.mimeType, durationMs }))
            .catch((error: unknown) => props.onError(t('chat.mic_generic_error', { message: error instanceof Error ? error.message : String(error) })));
        }}
      >
        {t('chat.voice_send')}
      </button>
    </div>
  );
}
