// A voice message: the recording is kept beside the history note and sent as the turn's one file,
// with a fixed instruction as its text. No memory is recalled for it and no narration is asked
// for; tools are offered unless the conversation is bound to a project's own scope. Everything
// after the submit (loop, confirmations, outcomes, saving) is the text turn's.

import { bytesToBase64 } from '../../shell';
import { generateOrchestrationRunId } from '../../remote';
import { buildChatPayload } from './chatPayload';
import { addUserMessage, driveFreshAnswer, historyBefore, refusalFor, withContinuity, type RunningTurn, type TurnEnd, type TurnPorts } from './sendTurn';

export const VOICE_TURN_MESSAGE = 'Please listen to my voice message and respond.';

/** The recorder's types in the order of preference; the first one it supports is used. */
export const RECORDER_TYPES = ['audio/webm', 'audio/mp4', 'audio/ogg', 'audio/wav'] as const;
export const RECORDER_CHUNK_MS = 100;

export function pickRecorderType(isSupported: (type: string) => boolean): string | null {
  return RECORDER_TYPES.find((type) => isSupported(type)) ?? null;
}

/** The extension a recording of `mimeType` is stored under. */
export function voiceExtension(mimeType: string): 'm4a' | 'ogg' | 'webm' {
  const base = mimeType.split(';')[0]!.trim().toLowerCase();
  if (base === 'audio/mp4') return 'm4a';
  if (base === 'audio/ogg') return 'ogg';
  return 'webm';
}

/** Minutes and seconds, as the timer and the message show them. */
export function formatVoiceDuration(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

export interface VoiceRecording {
  readonly bytes: Uint8Array;
  readonly mimeType: string;
  readonly durationMs: number;
}

export interface VoicePorts extends TurnPorts {
  /** Stores the audio under `QUORVANTIS/history/assets` and answers its note-relative path. */
  saveVoiceAsset(name: string, bytes: Uint8Array): Promise<string>;
  /** True for a project conversation whose scope is the project only. */
  projectScopeOnly?(): boolean;
  now?(): number;
}

/** The user message of a recording: its reference, or a plain line when the audio could not be kept. */
export function voiceMessageText(duration: string, savedPath: string | null): string {
  return savedPath === null ? `Voice message (${duration})` : `[🎙 Voice (${duration})](${savedPath})`;
}

export function sendVoiceMessage(ports: VoicePorts, recording: VoiceRecording, runId: string = generateOrchestrationRunId()): RunningTurn {
  const controller = new AbortController();
  const done = runVoiceTurn(ports, recording, runId, controller.signal);
  return { stop: () => controller.abort(), done };
}

async function runVoiceTurn(ports: VoicePorts, recording: VoiceRecording, runId: string, signal: AbortSignal): Promise<TurnEnd> {
  const refused = refusalFor(ports);
  if (refused) return refused;
  const at = ports.now?.() ?? Date.now();
  const extension = voiceExtension(recording.mimeType);
  const duration = formatVoiceDuration(recording.durationMs);
  const saved = await ports.saveVoiceAsset(`audio_${at}.${extension}`, recording.bytes).catch((error: unknown) => {
    console.warn('[chat] voice recording not saved:', error);
    return null;
  });
  const history = historyBefore(ports.conversation.messages()).slice(Math.max(0, ports.historyEpoch?.() ?? 0));
  const text = voiceMessageText(duration, saved);
  const unsent = await addUserMessage(ports, text, `Voice message (${duration})`);
  if (unsent) return unsent;

  await ports.prepareScope?.();
  const parts = ports.promptParts();
  const payload = buildChatPayload({
    ...parts,
    mode: 'omni',
    message: VOICE_TURN_MESSAGE,
    history,
    files: [{ name: `voice_${at}.${extension}`, type: 'audio', mimeType: recording.mimeType, data: bytesToBase64(recording.bytes) }],
    offerTools: !(ports.projectScopeOnly?.() ?? false),
    narrate: false,
  });
  const sent = await withContinuity(ports, payload);
  if (!sent) return { kind: 'failed', resolution: 'failed' };
  // Until its first text the answer is empty; the panel shows "Processing voice..." in the
  // interface's language under a voice message meanwhile.
  const answerId = ports.conversation.add({ role: 'assistant', content: '', isStreaming: true });
  return driveFreshAnswer({ ports, runId, answerId, payload: sent, signal, repairBudget: 1 });
}
