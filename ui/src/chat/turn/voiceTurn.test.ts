import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../conversation';
import type { LoopCallbacks } from './sendTurn';
import { recordingTurnPorts } from './testSupport';
import { CURRENT_MODE_WITH_TOOLS, CURRENT_MODE_WITHOUT_TOOLS, INTERACTION_PROTOCOL } from './chatPayload';
import { formatVoiceDuration, pickRecorderType, sendVoiceMessage, VOICE_TURN_MESSAGE, voiceExtension, type VoicePorts } from './voiceTurn';

describe('recordings', () => {
  it.each<[string[], string | null]>([
    [['audio/webm', 'audio/ogg'], 'audio/webm'],
    [['audio/ogg', 'audio/mp4'], 'audio/mp4'],
    [['audio/wav'], 'audio/wav'],
    [[], null],
  ])('the recorder supporting %j records as %s', (supported, picked) => {
    expect(pickRecorderType((type) => supported.includes(type))).toBe(picked);
  });

  it.each([
    ['audio/mp4', 'm4a'],
    ['audio/ogg;codecs=opus', 'ogg'],
    ['audio/webm;codecs=opus', 'webm'],
    ['audio/wav', 'webm'],
    ['', 'webm'],
  ])('%s is stored as .%s', (mime, extension) => expect(voiceExtension(mime)).toBe(extension));

  it.each([
    [0, '0:00'],
    [999, '0:00'],
    [3999, '0:03'],
    [61_000, '1:01'],
    [65_000, '1:05'],
    [600_000, '10:00'],
    [3_600_000, '60:00'],
  ])('%i ms reads %s', (ms, text) => expect(formatVoiceDuration(ms)).toBe(text));
});

describe('a voice message', () => {
  const recording = { bytes: new Uint8Array([1, 2, 3]), mimeType: 'audio/mp4', durationMs: 65_000 };

  it.each([
    { name: 'saved, outside a project', saved: true, projectOnly: false, user: '[🎙 Voice (1:05)](assets/audio_1700.m4a)', mode: CURRENT_MODE_WITH_TOOLS },
    { name: "not saved, in a project's own scope", saved: false, projectOnly: true, user: 'Voice message (1:05)', mode: CURRENT_MODE_WITHOUT_TOOLS },
  ])('$name', async ({ saved, projectOnly, user, mode }) => {
    const messages: ChatMessage[] = [];
    const log: string[] = [];
    let callbacks: LoopCallbacks | null = null;
    let placeholder: ChatMessage | null = null;
    const ports: VoicePorts = {
      ...recordingTurnPorts(messages, log, {
        async runLoop(given) {
          log.push('loop');
          callbacks = given;
          placeholder = messages.at(-1)!;
          given.beginStepText(1).append('Heard you.');
          return { outcome: { kind: 'completed', steps: 1, response_text: 'Heard you.' }, lastTaskId: 't1' };
        },
      }),
      saveVoiceAsset: async (name) => {
        log.push(`asset:${name}`);
        if (!saved) throw new Error('disk full');
        return `assets/${name}`;
      },
      projectScopeOnly: () => projectOnly,
      now: () => 1700,
    };
    expect(await sendVoiceMessage(ports, recording, 'run-v').done).toEqual({ kind: 'settled', outcome: 'completed' });
    const payload = callbacks!.basePayload();
    expect(payload).toMatchObject({
      message: VOICE_TURN_MESSAGE,
      mode: 'omni_context',
      files: [{ name: 'voice_1700.m4a', type: 'audio', mimeType: 'audio/mp4', data: 'AQID' }],
    });
    expect(String(payload.system_prompt)).toContain(mode);
    expect(String(payload.system_prompt)).not.toContain(INTERACTION_PROTOCOL);
    // The answer waits empty and streaming, which the panel shows as the voice placeholder.
    expect(placeholder).toMatchObject({ role: 'assistant', content: '', isStreaming: true });
    // The recording is kept first, the new note is saved before the loop, and no memory is recalled.
    expect(log).toEqual([
      'asset:audio_1700.m4a',
      'begin:Voice message (1:05)',
      `save:user:${user}`,
      'loop',
      `save:user:${user}|assistant:Heard you.`,
      'consume:t1',
    ]);
  });
});
