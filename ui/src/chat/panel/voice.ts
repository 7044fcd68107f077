// A voice message: the recorder behind a port (the page's microphone through MediaRecorder, or a
// stub in tests), the audio saved beside the history notes, and the turn it becomes — the text
// turn with the recording as its one file, the "omni" mode, no memory recall and no narration.

import type { ChatMessage } from "../conversation";
import { INTERACTION_PROTOCOL, sendChatMessage, type RunningTurn, type TurnPorts } from "../turn";
import { ASSETS_DIR, freeAssetName, type AttachmentFiles } from "../turn/attachments";

export const VOICE_MIME_TYPES = ["audio/webm", "audio/mp4", "audio/ogg", "audio/wav"] as const;
export const VOICE_CHUNK_MS = 100;
export const VOICE_TURN_MESSAGE = "Please listen to my voice message and respond.";

export interface VoiceRecording {
  readonly mimeType: string;
  /** Ends the recording and answers its bytes. */
  stop(): Promise<Uint8Array>;
  /** Ends the recording and drops it. */
  discard(): void;
}

export interface VoiceRecorderPort {
  start(): Promise<VoiceRecording>;
}

export type MicError = "mic_denied" | "mic_not_found" | "mic_generic_error";

export function micErrorOf(error: unknown): { key: MicError; message: string } {
  const name = (error as { name?: unknown })?.name;
  const message = error instanceof Error ? error.message : String(error);
  if (name === "NotAllowedError" || name === "SecurityError") return { key: "mic_denied", message };
  if (name === "NotFoundError" || name === "OverconstrainedError") return { key: "mic_not_found", message };
  return { key: "mic_generic_error", message };
}

/** Minutes and seconds of a recording, as the timer and the message show it. */
export function voiceDuration(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

export function voiceExtensionOf(mimeType: string): string {
  const base = mimeType.split(";")[0]!.trim().toLowerCase();
  if (base === "audio/mp4") return "m4a";
  if (base === "audio/ogg") return "ogg";
  if (base === "audio/wav") return "wav";
  return "webm";
}

export interface VoiceSendRequest {
  ports: TurnPorts;
  bytes: Uint8Array;
  mimeType: string;
  durationMs: number;
  vaultPath: string;
  files: AttachmentFiles;
  now?: () => number;
}

function base64Of(bytes: Uint8Array): string {
  let binary = "";
  for (let offset = 0; offset < bytes.length; offset += 0x8000) binary += String.fromCharCode(...bytes.subarray(offset, offset + 0x8000));
  return btoa(binary);
}

function withoutNarration(payload: Record<string, unknown>): Record<string, unknown> {
  if (typeof payload.system_prompt !== "string") return payload;
  const blocks = payload.system_prompt.split("\n\n").filter((block) => block !== INTERACTION_PROTOCOL);
  const next = { ...payload };
  if (blocks.length > 0) next.system_prompt = blocks.join("\n\n");
  else delete next.system_prompt;
  return next;
}

/** The user message of a voice turn: a reference to the saved audio, or its duration alone. */
export function voiceMessageText(assetName: string | null, durationMs: number): string {
  const duration = voiceDuration(durationMs);
  return assetName === null ? `Voice message (${duration})` : `[🎙 Voice (${duration})](assets/${assetName})`;
}

export function isVoiceUserMessage(message: ChatMessage | undefined): boolean {
  return message?.role === "user" && /^(?:\[🎙 Voice \(\d+:\d\d\)\]\(assets\/[^)]+\)|Voice message \(\d+:\d\d\))$/.test(message.content.trim());
}

export async function sendVoiceMessage(request: VoiceSendRequest): Promise<RunningTurn> {
  const { ports } = request;
  const stamp = (request.now ?? Date.now)();
  const ext = voiceExtensionOf(request.mimeType);
  let assetName: string | null = null;
  // What the turn would refuse at once is refused before anything is written.
  if (ports.hasApiKey() && !ports.conversation.messages().some((message) => message.isStreaming)) {
    try {
      const folder = `${request.vaultPath.replace(/\/+$/, "")}/${ASSETS_DIR}`;
      if (!(await request.files.exists(folder))) await request.files.mkdir(folder);
      assetName = await freeAssetName(request.files, folder, `audio_${stamp}`, ext);
      await request.files.writeBytes(`${folder}/${assetName}`, request.bytes);
    } catch (error) {
      console.warn("[chat] voice message not saved:", error);
      assetName = null;
    }
  }
  const shown = voiceMessageText(assetName, request.durationMs);
  let userMessagePending = true;
  const voicePorts: TurnPorts = {
    ...ports,
    conversation: {
      ...ports.conversation,
      add(message) {
        if (userMessagePending && message.role === "user") {
          userMessagePending = false;
          return ports.conversation.add({ ...message, content: shown });
        }
        return ports.conversation.add(message);
      },
    },
    recall: async () => ({ context: "", fromPrivate: false, emptyBoundary: false }),
    promptParts() {
      return {
        ...ports.promptParts(),
        mode: "omni",
        files: [{ name: `voice_${stamp}.${ext}`, type: "audio", mimeType: request.mimeType, data: base64Of(request.bytes) }],
      };
    },
    runLoop(callbacks) {
      return ports.runLoop({ ...callbacks, basePayload: () => withoutNarration(callbacks.basePayload()) });
    },
  };
  return sendChatMessage(voicePorts, VOICE_TURN_MESSAGE);
}

/** The page's microphone: the first type the recorder supports, in chunks of 100 ms. */
export const pageVoiceRecorder: VoiceRecorderPort = {
  async start() {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    const mimeType = VOICE_MIME_TYPES.find((type) => typeof MediaRecorder !== "undefined" && MediaRecorder.isTypeSupported(type)) ?? "";
    const recorder = new MediaRecorder(stream, mimeType ? { mimeType } : undefined);
    const chunks: Blob[] = [];
    recorder.ondataavailable = (event) => {
      if (event.data.size > 0) chunks.push(event.data);
    };
    recorder.start(VOICE_CHUNK_MS);
    const release = () => stream.getTracks().forEach((track) => track.stop());
    return {
      mimeType: recorder.mimeType || mimeType || "audio/webm",
      stop: () =>
        new Promise<Uint8Array>((done, fail) => {
          recorder.onstop = () => {
            release();
            void new Blob(chunks, { type: recorder.mimeType })
              .arrayBuffer()
              .then((buffer) => done(new Uint8Array(buffer)), fail);
          };
          recorder.stop();
        }),
      discard() {
        recorder.onstop = release;
        if (recorder.state !== "inactive") recorder.stop();
        else release();
      },
    };
  },
};
