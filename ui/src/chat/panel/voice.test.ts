// @vitest-environment jsdom
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { useAppStore } from '../../shell';
import { useChatStore } from '../conversation';
import { INTERACTION_PROTOCOL, sendVoiceMessage } from '../turn';
import type { AttachmentFiles } from '../turn/attachments';
import { ChatPanel } from './ChatPanel';
import { fakeTurnPorts, listConversation, recordingLoop, storeConversation } from './testTurnPorts';
import { micErrorOf, withVoiceAssets, type VoiceRecorderPort } from './voice';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function harness(options: { failWrite?: boolean; taken?: string[] } = {}) {
  const { port, messages } = listConversation();
  const payloads: Record<string, unknown>[] = [];
  const written = new Map<string, Uint8Array>();
  for (const path of options.taken ?? []) written.set(path, new Uint8Array());
  let recalls = 0;
  const ports = fakeTurnPorts(port, recordingLoop(payloads, 'heard you'), {
    recall: async () => {
      recalls += 1;
      return { context: '<memory_context>x</memory_context>', fromPrivate: false, emptyBoundary: false };
    },
    promptParts: () => ({
      mode: 'auto',
      selection: { model: 'gemini-3.5-flash', effort: 'medium' },
      productKnowledge: '',
      scopeBlock: '',
      personaPrompt: 'persona',
    }),
  });
  const files: AttachmentFiles = {
    exists: async (path) => written.has(path),
    mkdir: async () => undefined,
    writeBytes: async (path, bytes) => {
      if (options.failWrite) throw new Error('disk full');
      written.set(path, bytes);
    },
  };
  return { ports, messages, payloads, written, files, recalls: () => recalls };
}

describe('microphone errors', () => {
  it.each([
    { error: Object.assign(new Error('no'), { name: 'NotAllowedError' }), key: 'mic_denied' },
    { error: Object.assign(new Error('none'), { name: 'NotFoundError' }), key: 'mic_not_found' },
    { error: new Error('busy'), key: 'mic_generic_error' },
  ])('$key', ({ error, key }) => {
    expect(micErrorOf(error)).toEqual({ key, message: error.message });
  });
});

describe('voice turns from the panel', () => {
  const send = (h: ReturnType<typeof harness>, recording: { bytes: Uint8Array; mimeType: string; durationMs: number }, at: number) =>
    sendVoiceMessage({ ...withVoiceAssets(h.ports, h.files, '/v/'), now: () => at }, recording).done;

  it.each([
    { name: 'a fresh name', taken: [], mime: 'audio/webm', kept: 'audio_99.webm' },
    { name: 'a taken name gets _2', taken: ['/v/QUORVANTIS/history/assets/audio_99.webm'], mime: 'audio/webm', kept: 'audio_99_2.webm' },
    { name: 'wav is kept as webm', taken: [], mime: 'audio/wav', kept: 'audio_99.webm' },
  ])('sends the recording as the one file in omni mode, without recall or narration: $name', async ({ taken, mime, kept }) => {
    const h = harness({ taken });
    await send(h, { bytes: new Uint8Array([1, 2, 3]), mimeType: mime, durationMs: 3200 }, 99);
    expect(h.messages[0]!.content).toBe(`[🎙 Voice (0:03)](assets/${kept})`);
    expect(h.written.get(`/v/QUORVANTIS/history/assets/${kept}`)).toEqual(new Uint8Array([1, 2, 3]));
    const payload = h.payloads[0]!;
    expect(payload.message).toBe('Please listen to my voice message and respond.');
    expect(payload.mode).toBe('omni_context');
    expect(payload.files).toEqual([{ name: 'voice_99.webm', type: 'audio', mimeType: mime, data: 'AQID' }]);
    expect(String(payload.system_prompt)).not.toContain(INTERACTION_PROTOCOL);
    expect(String(payload.system_prompt)).toContain('persona');
    expect(h.recalls()).toBe(0);
  });

  it('a recording that could not be saved still goes, named by its duration', async () => {
    const h = harness({ failWrite: true });
    await send(h, { bytes: new Uint8Array([1]), mimeType: 'audio/ogg', durationMs: 65_000 }, 5);
    expect(h.messages[0]!.content).toBe('Voice message (1:05)');
    expect((h.payloads[0]!.files as { name: string }[])[0]!.name).toBe('voice_5.ogg');
  });

  it('the panel records, discards without sending, sends through [Send →] and shows the voice placeholder until the answer', async () => {
    const h = harness();
    let release: () => void = () => undefined;
    const held = new Promise<void>((done) => (release = done));
    const answering = recordingLoop(h.payloads, 'heard you');
    const heldLoop: typeof answering = async (callbacks) => {
      await held;
      return answering(callbacks);
    };
    let discarded = 0;
    const recorder: VoiceRecorderPort = {
      start: async () => ({ mimeType: 'audio/mp4', stop: async () => new Uint8Array([7]), discard: () => void (discarded += 1) }),
    };
    useChatStore.getState().startNewChat();
    useChatStore.getState().clearMessages();
    useAppStore.setState({ vaultPath: '/v', fileManifest: [] });
    const container = document.createElement('div');
    document.body.appendChild(container);
    const root = createRoot(container);
    const chat = useChatStore;
    act(() =>
      root.render(
        createElement(ChatPanel, {
          ports: () => fakeTurnPorts(storeConversation(), heldLoop),
          sendPorts: () => ({
            context: { vaultPath: '/v', manifest: [], isPrivate: () => false, readText: async () => '', readBytes: async () => new Uint8Array() },
            attachments: { files: h.files, encodeJpeg: async () => new Uint8Array() },
          }),
          recorder,
        }),
      ),
    );
    const click = async (label: string) => {
      const button = [...container.querySelectorAll('button')].find((entry) => entry.textContent === label || entry.getAttribute('aria-label') === label)!;
      expect(button, label).toBeTruthy();
      await act(async () => button.click());
    };
    await click('Record voice');
    expect(container.textContent).toContain('Recording…');
    await click('Discard recording');
    expect(discarded).toBe(1);
    expect(container.textContent).not.toContain('Recording…');
    await click('Record voice');
    await click('[Send →]');
    const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    await settle();
    await settle();
    expect(container.querySelector('.chat-message--assistant')?.textContent).toContain('Processing voice...');
    release();
    await settle();
    await settle();
    expect(container.querySelector('.chat-message--assistant')?.textContent).toContain('heard you');
    expect(container.textContent).not.toContain('Processing voice...');
    expect(h.payloads).toHaveLength(1);
    expect(h.payloads[0]!.mode).toBe('omni_context');
    expect(chat.getState().messages[0]!.content).toMatch(/^\[🎙 Voice \(0:00\)\]\(assets\/audio_\d+\.m4a\)$/);
    act(() => root.unmount());
    container.remove();
  });
});
