import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../conversation';
import { RecoverableChatTaskError, type TaskFrame } from '../../remote';
import { formatMemoryContext, getVaultContextBlock, SYSTEM_PRODUCT_KNOWLEDGE } from '../memory';
import { HTML_ARTIFACT_METHOD_CONTEXT } from '../titles';
import { applyDisplayFrame, createAnswerSlots, type FrameScheduler } from './answerSlots';
import {
  buildChatPayload,
  CURRENT_MODE_WITH_TOOLS,
  CURRENT_MODE_WITHOUT_TOOLS,
  INTERACTION_PROTOCOL,
  USER_CONTEXT_HEADER,
  type ChatPayloadInput,
} from './chatPayload';
import {
  answerAfterOutcome,
  BUDGET_EXHAUSTED_TEXT,
  errorFrameText,
  gateInstruction,
  memoryNoticeFor,
  repairInstruction,
  resolveTurnFailure,
  SOVEREIGNTY_BLOCKED_TEXT,
} from './turnTexts';

const base: ChatPayloadInput = {
  message: 'hi',
  mode: 'auto',
  selection: { model: 'gemini-3.5-flash', effort: 'medium' },
  history: [],
  productKnowledge: '<product>P</product>',
  scopeBlock: '<vault_context>V</vault_context>',
  personaPrompt: 'Be kind.',
  offerTools: true,
  narrate: true,
  billingEventId: 'chat_x',
};

describe('turn parameters', () => {
  it.each([
    {
      name: 'tools and narration: blocks in their order',
      input: { isotopeInjection: 'ISO', memoryContext: '<memory_context>M</memory_context>' },
      blocks: [
        '<product>P</product>',
        CURRENT_MODE_WITH_TOOLS,
        INTERACTION_PROTOCOL,
        '<vault_context>V</vault_context>',
        'Be kind.',
        'ISO',
        '<memory_context>M</memory_context>',
      ],
    },
    {
      name: 'no tools: no narration even when asked',
      input: { offerTools: false },
      blocks: ['<product>P</product>', CURRENT_MODE_WITHOUT_TOOLS, '<vault_context>V</vault_context>', 'Be kind.'],
    },
    {
      name: 'an HTML artifact brings the method after the mode line',
      input: { narrate: false, html: { activeArtifact: true }, personaPrompt: '  ' },
      blocks: ['<product>P</product>', CURRENT_MODE_WITH_TOOLS, HTML_ARTIFACT_METHOD_CONTEXT, '<vault_context>V</vault_context>'],
    },
  ])('$name', ({ input, blocks }) => {
    const payload = buildChatPayload({ ...base, ...input });
    expect(payload.system_prompt).toBe(blocks.join('\n\n'));
  });

  it.each([
    {
      name: 'with tools: knowledge, mode, narration, vault, persona, memory last with its blank line',
      offerTools: true,
      memory: true,
      expected: ['K', 'WITH', 'NARRATE', 'VAULT', 'PERSONA', 'MEMORY'],
    },
    { name: 'with tools and no memory: the persona ends the prompt', offerTools: true, memory: false, expected: ['K', 'WITH', 'NARRATE', 'VAULT', 'PERSONA'] },
    { name: 'without tools: no narration, memory still last', offerTools: false, memory: true, expected: ['K', 'WITHOUT', 'VAULT', 'PERSONA', 'MEMORY'] },
  ])("the panel's real blocks $name", ({ offerTools, memory, expected }) => {
    const vault = getVaultContextBlock([{ isDir: false, relativePath: 'notes/a.md', name: 'a.md', ext: 'md' }]);
    const block = formatMemoryContext([
      {
        hit: { file_path: '/v/notes/a.md', snippet: 's' },
        semanticScore: 1,
        earnedConfidence: 1,
        recency: 1,
        score: 1,
        tokenCost: 1,
        isRawOre: true,
        body: 'the body',
      },
    ]);
    const named: Record<string, string> = {
      K: SYSTEM_PRODUCT_KNOWLEDGE,
      WITH: CURRENT_MODE_WITH_TOOLS,
      WITHOUT: CURRENT_MODE_WITHOUT_TOOLS,
      NARRATE: INTERACTION_PROTOCOL,
      VAULT: vault,
      PERSONA: 'Be kind.',
      MEMORY: block,
    };
    const payload = buildChatPayload({
      ...base,
      productKnowledge: SYSTEM_PRODUCT_KNOWLEDGE,
      scopeBlock: vault,
      offerTools,
      memoryContext: memory ? block : '',
    });
    expect(payload.system_prompt).toBe(expected.map((key) => named[key]).join('\n\n'));
    if (memory) expect(String(payload.system_prompt).endsWith('</memory_context>\n\n')).toBe(true);
  });

  it("leaves out empty fields and keeps the turn's metering id", () => {
    const payload = buildChatPayload(base);
    expect(payload).toEqual({
      billing_event_id: 'chat_x',
      message: 'hi',
      mode: expect.any(String),
      requested_model: 'gemini-3.5-flash',
      requested_effort: 'medium',
      system_prompt: expect.any(String),
      vault_context: { namespace: 'master' },
    });
    expect(Object.keys(payload)).not.toContain('tools');
  });

  it('sends history as role and content only, the context under its header, and a private recall as sanctum', () => {
    const payload = buildChatPayload({
      ...base,
      history: [{ role: 'user', content: 'a', id: '1' } as never, { role: 'assistant', content: 'b' }],
      context: '[x.md]\nbody',
      outputLanguage: 'fr',
      files: [{ name: 'a.png', type: 'image', mimeType: 'image/png', data: 'AA==' }],
      memoryFromPrivate: true,
    });
    expect(payload.history).toEqual([
      { role: 'user', content: 'a' },
      { role: 'assistant', content: 'b' },
    ]);
    expect(payload.context).toBe(`${USER_CONTEXT_HEADER}\n\n[x.md]\nbody`);
    expect(payload.output_language).toBe('fr');
    expect(payload.files).toEqual([{ name: 'a.png', type: 'image', mimeType: 'image/png', data: 'AA==' }]);
    expect(payload.vault_context).toEqual({ namespace: 'sanctum' });
  });

  it('gives each turn a fresh chat metering id when none is given', () => {
    const { billingEventId: _omit, ...rest } = base;
    const first = buildChatPayload(rest).billing_event_id as string;
    expect(first.startsWith('chat_')).toBe(true);
    expect(buildChatPayload(rest).billing_event_id).not.toBe(first);
  });
});

describe('error frames', () => {
  it.each([
    { frame: { type: 'error', message: 'Key revoked', code: 'auth' }, tail: '\n\n⚠️ **Key revoked** (auth)' },
    { frame: { type: 'error', content: 'slow' }, tail: '\n\n⚠️ **slow**' },
    { frame: { type: 'error' }, tail: '\n\n⚠️ **Backend error**' },
    {
      frame: { type: 'error', message: 'gone', retried: true, retry_attempts: 2 },
      tail: '\n\n⚠️ **gone**\n\n_We tried 2 times before giving up. Tap to retry manually._',
    },
    { frame: { type: 'error', message: 'gone', retried: true }, tail: '\n\n⚠️ **gone**\n\n_We tried 3 times before giving up. Tap to retry manually._' },
    { frame: { type: 'error', code: 'context_state_expired', message: 'x' }, tail: null },
    { frame: { type: 'status', content: 'x' }, tail: null },
  ])('$frame → $tail', ({ frame, tail }) => {
    expect(errorFrameText(frame)).toBe(tail);
  });
});

describe('outcomes and failures', () => {
  it.each([
    { outcome: { kind: 'budget_exhausted', steps: 5, response_text: '' }, answer: 'Partial', result: `Partial\n\n${BUDGET_EXHAUSTED_TEXT}` },
    { outcome: { kind: 'sovereignty_blocked', steps: 1, response_text: '' }, answer: SOVEREIGNTY_BLOCKED_TEXT, result: SOVEREIGNTY_BLOCKED_TEXT },
    { outcome: { kind: 'sovereignty_blocked', steps: 1, response_text: '' }, answer: '', result: SOVEREIGNTY_BLOCKED_TEXT },
    { outcome: { kind: 'completed', steps: 1, response_text: '' }, answer: 'Hello!', result: 'Hello!' },
  ] as const)("$outcome.kind on '$answer'", ({ outcome, answer, result }) => {
    expect(answerAfterOutcome(answer, outcome as never)).toBe(result);
  });

  it.each([
    {
      name: 'kept delivered text',
      error: new RecoverableChatTaskError('cut', { taskId: 't', preserveDeliveredText: true }),
      delivered: 'Hel',
      kind: 'keep_delivered',
      text: 'Hel',
    },
    {
      name: 'preserve without text',
      error: new RecoverableChatTaskError('cut', { taskId: 't', preserveDeliveredText: true }),
      delivered: '',
      kind: 'recovery_failed',
      text: 'This response has not been recovered yet. Its recovery link is preserved; reopening the app will retry.',
    },
    {
      name: 'verified kept result',
      error: new RecoverableChatTaskError('quota', { taskId: 't', resultRef: 'r', terminalResultVerified: true }),
      delivered: '',
      kind: 'terminal_failed',
      text: 'This task did not complete: quota\nIts failure receipt is safely stored. You can resend your previous message.',
    },
    {
      name: 'unverified kept result',
      error: new RecoverableChatTaskError('quota', { taskId: 't', resultRef: 'r', cause: new Error('disk') }),
      delivered: '',
      kind: 'recovery_pending',
      text: 'This task has failed: quota\nIts failure receipt is not safely stored yet. The recovery binding is preserved and the app will retry automatically. Detail: disk',
    },
    { name: 'plain error', error: new Error('⚠️ Key revoked'), delivered: 'x', kind: 'failed', text: 'Error: ⚠️ Key revoked' },
    { name: 'no message', error: {}, delivered: '', kind: 'failed', text: 'Error: Unknown error' },
  ])('$name', ({ error, delivered, kind, text }) => {
    expect(resolveTurnFailure(error, delivered)).toMatchObject({ kind, text });
  });

  it('builds the repair and gate instructions around the path and issues', () => {
    expect(repairInstruction('a.html', ['overflow', 'contrast'])).toMatch(/^The landed HTML artifact a\.html has .* Blocking defects: overflow; contrast$/);
    expect(gateInstruction('pass', 'a.html', ['x'])).not.toContain('x.');
    expect(gateInstruction('fail', 'a.html', ['x', 'y'])).toMatch(/^POST_COMMIT_HTML_GATE: a\.html still has .*: x; y$/);
    expect(gateInstruction('error', 'a.html', ['gate_runtime'])).toMatch(/could not be verified.*: gate_runtime$/);
  });

  it.each([
    { context: '[Crystal: a] x [Crystal: b]', empty: false, notice: { key: 'memory_crystals', count: 2 } },
    { context: '<memory_context>m</memory_context>', empty: false, notice: { key: 'memory_loaded' } },
    { context: '  ', empty: false, notice: null },
    { context: '', empty: true, notice: { key: 'memory_project_empty' } },
  ])("memory indicator for '$context'", ({ context, empty, notice }) => {
    expect(memoryNoticeFor(context, empty)).toEqual(notice);
  });
});

function manualFrames() {
  const queue: Array<() => void> = [];
  const frames: FrameScheduler = { request: (callback) => queue.push(callback) };
  const run = (count = 1) => {
    for (let i = 0; i < count && queue.length > 0; i += 1) queue.shift()!();
  };
  return { frames, run, pending: () => queue.length };
}

describe('answer slots', () => {
  it('reveals three characters per frame and flushes at the larger stride', async () => {
    const shown: string[] = [];
    const { frames, run } = manualFrames();
    const slots = createAnswerSlots((text) => shown.push(text), frames);
    slots.beginStep(0).append('Hello, world! How are you doing today, friend?');
    run(2);
    expect(shown).toEqual(['Hel', 'Hello,']);
    const done = slots.flush();
    run(5);
    await done;
    expect(shown.at(-1)).toBe('Hello, world! How are you doing today, friend?');
    expect(shown[2]).toHaveLength(30);
  });

  it('keeps each step in its own slot and rewinds only to the slot of a canonical text', () => {
    const shown: string[] = [];
    const { frames, run } = manualFrames();
    const slots = createAnswerSlots((text) => shown.push(text), frames);
    const first = slots.beginStep(0);
    first.append('One.');
    const second = slots.beginStep(1);
    second.append('Tw');
    run(10);
    expect(slots.revealed()).toBe('One.Tw');
    second.replace('Two!');
    first.append(' more');
    expect(slots.text()).toBe('One. moreTwo!');
    run(1);
    // The replace rewound the reveal to the second slot's start (after "One."), not to zero.
    expect(shown.at(-1)).toBe('One. mo');
    run(10);
    expect(shown.at(-1)).toBe('One. moreTwo!');
  });

  it('shows an error tail after the step text', () => {
    const { frames, run } = manualFrames();
    const slots = createAnswerSlots(() => undefined, frames);
    slots.beginStep(0).append('Hi');
    slots.appendTail('\n\n⚠️ **x**');
    run(20);
    expect(slots.revealed()).toBe('Hi\n\n⚠️ **x**');
  });
});

describe('display frames', () => {
  const message: ChatMessage = { id: 'm', role: 'assistant', content: '' };
  it.each([
    {
      name: 'status defaults its phase',
      frames: [{ type: 'status', content: 'Routing' }],
      phases: [['status', 'Routing']],
      current: 'status',
      thinking: undefined,
    },
    {
      name: 'a repeated phase is not added twice but becomes current',
      frames: [
        { type: 'status', phase: 'routing', content: 'r' },
        { type: 'status', phase: 'thinking', content: 't' },
        { type: 'status', phase: 'routing', content: 'r' },
      ],
      phases: [
        ['routing', 'r'],
        ['thinking', 't'],
      ],
      current: 'routing',
      thinking: undefined,
    },
    {
      name: 'thinking appends',
      frames: [
        { type: 'thinking', content: 'a' },
        { type: 'thinking', content: 'b' },
      ],
      phases: undefined,
      current: undefined,
      thinking: 'ab',
    },
    { name: 'other frames change nothing', frames: [{ type: 'chunk', content: 'x' }], phases: undefined, current: undefined, thinking: undefined },
  ])('$name', ({ frames, phases, current, thinking }) => {
    let result: ChatMessage = message;
    for (const frame of frames as TaskFrame[]) result = applyDisplayFrame(result, frame, 1);
    expect(result.statusPhases?.map((p) => [p.phase, p.content])).toEqual(phases);
    expect(result.currentPhase).toBe(current);
    expect(result.thinkingContent).toBe(thinking);
  });
});
