// The panel's side of a voice message: the recorder behind a port (the page's microphone through
// MediaRecorder, or a stub in tests) and the place its audio is kept. The turn it becomes is the
// turn side's voice turn.

import { useChatStore, type ChatMessage } from '../conversation';
import { pickRecorderType, RECORDER_CHUNK_MS, type TurnPorts, type VoicePorts } from '../turn';
import { ASSETS_DIR, freeAssetName, type AttachmentFiles } from '../turn/attachments';

export interface RecorderSession {
  readonly mimeType: string;
  /** Ends the recording and answers its bytes. */
  stop(): Promise<Uint8Array>;
  /** Ends the recording and drops it. */
  discard(): void;
}

export interface VoiceRecorderPort {
  start(): Promise<RecorderSession>;
}

export type MicError = 'mic_denied' | 'mic_not_found' | 'mic_generic_error';

export function micErrorOf(error: unknown): { key: MicError; message: string } {
  const name = (error as { name?: unknown })?.name;
  const message = error instanceof Error ? error.message : String(error);
  if (name === 'NotAllowedError' || name === 'SecurityError') return { key: 'mic_denied', message };
  if (name === 'NotFoundError' || name === 'OverconstrainedError') return { key: 'mic_not_found', message };
  return { key: 'mic_generic_error', message };
}

export function isVoiceUserMessage(message: ChatMessage | undefined): boolean {
  return message?.role === 'user' && /^(?:\[🎙 Voice \(\d+:\d\d\)\]\(assets\/[^)]+\)|Voice message \(\d+:\d\d\))$/.test(message.content.trim());
}

/**
 * The turn's ports with the recording kept under the history assets; a name already taken gets
 * "_2", "_3"… so no earlier recording is overwritten.
 */
export function withVoiceAssets(ports: TurnPorts, files: AttachmentFiles, vaultPath: string): VoicePorts {
  return {
    ...ports,
    async saveVoiceAsset(name, bytes) {
      const folder = `${vaultPath.replace(/\/+$/, '')}/${ASSETS_DIR}`;
      if (!(await files.exists(folder))) await files.mkdir(folder);
      const dot = name.lastIndexOf('.');
      const free = await freeAssetName(files, folder, name.slice(0, dot), name.slice(dot + 1));
      await files.writeBytes(`${folder}/${free}`, bytes);
      return `assets/${free}`;
    },
    // A conversation kept to its project's scope answers a voice message without tools.
    projectScopeOnly: () => {
      const chat = useChatStore.getState();
      return chat.boundProject !== null && chat.projectScope === 'only';
    },
  };
}

/** The page's microphone: the first type the recorder supports, in chunks of 100 ms. */
export const pageVoiceRecorder: VoiceRecorderPort = {
  async start() {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    const mimeType = (typeof MediaRecorder !== 'undefined' && pickRecorderType((type) => MediaRecorder.isTypeSupported(type))) || '';
    const recorder = new MediaRecorder(stream, mimeType ? { mimeType } : undefined);
    const chunks: Blob[] = [];
    recorder.ondataavailable = (event) => {
      if (event.data.size > 0) chunks.push(event.data);
    };
    recorder.start(RECORDER_CHUNK_MS);
    const release = () => stream.getTracks().forEach((track) => track.stop());
    return {
      mimeType: recorder.mimeType || mimeType || 'audio/webm',
      stop: () =>
        new Promise<Uint8Array>((done, fail) => {
          recorder.onstop = () => {
            release();
            void new Blob(chunks, { type: recorder.mimeType }).arrayBuffer().then((buffer) => done(new Uint8Array(buffer)), fail);
          };
          recorder.stop();
        }),
      discard() {
        recorder.onstop = release;
        if (recorder.state !== 'inactive') recorder.stop();
        else release();
      },
    };
  },
};
