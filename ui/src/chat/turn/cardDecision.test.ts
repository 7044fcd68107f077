import { describe, expect, it } from 'vitest';
import type { Confirmation } from '../capabilities';
import type { ChatMessage } from '../conversation';
import { createMemoryPendingRuns, pendingRunOf, type LoopOutcome, type PausedState } from '../loop';
import { CARD_EXPIRED_TEXT, cardFor, decideOnCard } from './cardDecision';
import { conversationInMemory } from './testSupport';
import { sendChatMessage, type LoopCallbacks, type TurnPorts } from './sendTurn';

const replace: Confirmation = {
  required: true,
  reason: 'write_side_effect',
  capability_id: 'quor.vault.write',
  call_id: 'call-1',
  arguments: { path: 'notes/a.md', content: 'new text', operation: 'replace_existing', expected_revision: 'sha256:0' },
  arguments_fingerprint: 'f',
};

const paused: PausedState = {
  step_n: 1,
  settled: [],
  carried: [],
  remaining: [{ call_id: 'call-1', capability_id: 'quor.vault.write', arguments: replace.arguments, provenance: { origin: 'provider', step_n: 1 } }],
  awaiting: replace,
  finalize_without_tools: false,
};

/** A turn whose first loop run pauses on `replace`; later runs answer `resumed`. */
function pausingTurn(resumed: (callbacks: LoopCallbacks) => LoopOutcome) {
  const messages: ChatMessage[] = [];
  const runs: LoopCallbacks[] = [];
  const log: string[] = [];
  const ports: TurnPorts = {
    hasApiKey: () => true,
    conversation: conversationInMemory(messages),
    isNewConversation: () => false,
    beginConversation: () => undefined,
    async saveConversation() {
      log.push(`save:${messages.at(-1)!.content}`);
      return 'n.md';
    },
    recall: async () => ({ context: '', fromPrivate: false, emptyBoundary: false }),
    promptParts: () => ({ mode: 'auto', selection: { model: 'gemini-3.5-flash', effort: 'medium' }, productKnowledge: '', scopeBlock: '', personaPrompt: '' }),
    showNotice: () => undefined,
    async runLoop(callbacks) {
      runs.push(callbacks);
      if (runs.length === 1) {
        callbacks.beginStepText(1).append('I will replace it.');
        return { outcome: { kind: 'paused', paused }, lastTaskId: 't-paused' };
      }
      callbacks.beginStepText(2).append('Saved.');
      return { outcome: resumed(callbacks), lastTaskId: 't-last' };
    },
    async consumeDelivered(taskId) {
      log.push(`consume:${taskId}`);
    },
    frames: { request: (callback) => queueMicrotask(callback) },
  };
  return { ports, messages, runs, log };
}

const completed: LoopOutcome = { kind: 'completed', steps: 2, response_text: 'Saved.' };

describe('a decision on the confirmation card', () => {
  it.each([
    {
      name: '“Save as a new file” resumes with the full-width (2) path and its approval',
      choice: 'save_as_new' as const,
      outcome: completed,
      decision: { approved: true, effective_arguments: { ...replace.arguments, path: 'notes/a（2）.md', operation: 'create_new', expected_revision: null } },
      approvals: 1,
      answer: 'I will replace it.\n\nSaved.',
    },
    {
      name: '“Overwrite” approves the arguments as they were',
      choice: 'approve' as const,
      outcome: completed,
      decision: { approved: true, effective_arguments: replace.arguments },
      approvals: 1,
      answer: 'I will replace it.\n\nSaved.',
    },
    {
      name: '“Append instead” sends the model back to replan',
      choice: 'decline_use_append' as const,
      outcome: completed,
      decision: { approved: false, resolution: 'replan' },
      approvals: 0,
      answer: 'I will replace it.\n\nSaved.',
    },
    {
      name: '“Not yet” keeps the generated content in the answer',
      choice: 'decline' as const,
      outcome: { kind: 'completed', steps: 1, response_text: 'new text', host_completion: 'declined_content' } as LoopOutcome,
      decision: { approved: false, resolution: 'present_content' },
      approvals: 0,
      answer: 'I will replace it.\n\nSaved.\n\nnew text',
    },
  ])('$name', async ({ choice, outcome, decision, approvals, answer }) => {
    const h = pausingTurn(() => outcome);
    const end = await sendChatMessage(h.ports, 'rewrite a', 'run-1').done;
    expect(end).toMatchObject({ kind: 'paused', runId: 'run-1' });
    const waiting = h.messages.at(-1)!;
    expect(waiting.pendingConfirm).toMatchObject({ run_id: 'run-1', settled: null });
    const card = await cardFor(waiting, { currentLength: async () => 42 })!;
    expect(card.options.map((option) => option.label)).toEqual([
      'chat.confirm_opt_replace',
      'chat.confirm_opt_saveas',
      'chat.confirm_opt_append_instead',
      'chat.confirm_opt_no',
    ]);
    expect(card.facts[0]).toEqual({ key: 'chat.confirm_fact_replace', params: { count: 42 }, warning: true });

    const resumed = await decideOnCard({ conversation: h.ports.conversation, saveConversation: h.ports.saveConversation }, waiting, card, choice);
    expect(resumed).not.toBeNull();
    expect(h.messages.at(-1)!.pendingConfirm!.settled).toMatchObject({ decision: choice });
    expect(await resumed!.done).toEqual({ kind: 'settled', outcome: 'completed' });

    const second = h.runs[1]!;
    expect(second.runId).toBe('run-1');
    expect(second.start).toMatchObject({ kind: 'resume', paused: { step_n: 1 }, decision });
    expect(second.approvals).toHaveLength(approvals);
    expect(h.messages.at(-1)!).toMatchObject({ content: answer, isStreaming: false });
    // The paused step's kept result is consumed too, once the resumed answer is saved.
    expect(h.log.slice(-3)).toEqual([`save:${answer}`, 'consume:t-paused', 'consume:t-last']);
  });

  it('a card whose run is gone settles, says nothing was written and never runs the loop again', async () => {
    const h = pausingTurn(() => completed);
    const message: ChatMessage = { id: 'old', role: 'assistant', content: 'Earlier.', pendingConfirm: { run_id: 'gone', settled: null, awaiting: replace } };
    h.messages.push(message);
    const card = (await cardFor(message))!;
    expect(await decideOnCard({ conversation: h.ports.conversation, saveConversation: h.ports.saveConversation }, message, card, 'approve')).toBeNull();
    expect(h.messages.at(-1)!.content).toBe(`Earlier.\n\n${CARD_EXPIRED_TEXT}`);
    expect(h.messages.at(-1)!.pendingConfirm!.settled).toEqual({ decision: 'approve', labelKey: 'chat.confirm_opt_replace' });
    expect(h.runs).toHaveLength(0);
    expect(h.log).toEqual([`save:Earlier.\n\n${CARD_EXPIRED_TEXT}`]);
  });

  it.each([
    {
      name: '“Not yet” keeps what the model meant to write and settles the run completed',
      choice: 'decline' as const,
      tail: 'new text',
      completion: 'completed',
    },
    {
      name: '“Append instead” cannot replan without its run and settles it failed',
      choice: 'decline_use_append' as const,
      tail: CARD_EXPIRED_TEXT,
      completion: 'failed',
    },
  ])('after a restart, $name', async ({ choice, tail, completion }) => {
    const h = pausingTurn(() => completed);
    const runs = createMemoryPendingRuns();
    await runs.write(pendingRunOf({ runId: 'c'.repeat(32), chatFilename: 'n.md', paused, scope: null }));
    const message: ChatMessage = {
      id: 'old',
      role: 'assistant',
      content: 'Earlier.',
      pendingConfirm: { run_id: 'c'.repeat(32), settled: null, awaiting: replace },
    };
    h.messages.push(message);
    const recorded: unknown[] = [];
    const restored = { pendingRuns: runs, environment: () => ({}) as never, capabilities: () => [], allowlist: () => [] };
    const ports = {
      conversation: h.ports.conversation,
      saveConversation: h.ports.saveConversation,
      restored,
      flow: { record: (...args: unknown[]) => void recorded.push(args) },
    };
    expect(await decideOnCard(ports, message, (await cardFor(message))!, choice)).toBeNull();
    expect(h.messages.at(-1)!.content).toBe(`Earlier.\n\n${tail}`);
    expect(await runs.read('c'.repeat(32))).toBeNull();
    expect(recorded).toEqual([
      ['c'.repeat(32), '', { completion_kind: completion, ...(completion === 'completed' ? { result_summary: 'This work is complete' } : {}) }],
    ]);
  });
});
