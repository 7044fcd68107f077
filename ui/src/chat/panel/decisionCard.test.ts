// @vitest-environment jsdom
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../conversation';
import { conversationInMemory } from '../turn/testSupport';
import { DecisionCard } from './DecisionCard';
import { chooseDecision, readDecisionRequest, type DecisionChoicePorts } from './decisionCard';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const request = {
  schema: 'quorvantis.conduit.decision/v1',
  decision_id: `decision_${'a'.repeat(40)}`,
  kind: 'context_continuity',
  options: [
    {
      id: 'recent_only',
      title: 'Continue with the recent part',
      consequence: 'Continue now.',
      available: false,
      unavailable_reason: 'No complete recent conversation segment fits in this model window.',
    },
    { id: 'atlas', title: 'Enable a long-term index', consequence: 'Build an index.', available: true, recommended: true, cost_hint: 'About 2 credits' },
  ],
  default_option_id: 'atlas',
  requires_explicit_continue: true,
};

type Options = typeof request.options;
const withOptions = (options: unknown[]) => ({ ...request, options: options as Options });

describe('reading a decision request', () => {
  it.each([
    { name: 'the request as sent', value: request, ok: true },
    { name: 'without its schema key', value: (({ schema: _schema, ...rest }) => rest)(request), ok: true },
    { name: 'one option only', value: withOptions([request.options[1]]), ok: false },
    { name: 'two options with one id', value: withOptions([request.options[1], request.options[1]]), ok: false },
    { name: 'two recommended options', value: withOptions([{ ...request.options[1], id: 'other' }, request.options[1]]), ok: false },
    { name: 'a default that cannot be chosen', value: { ...request, default_option_id: 'recent_only' }, ok: false },
    {
      name: 'an unavailable option without its reason',
      value: withOptions([{ ...request.options[0], unavailable_reason: undefined }, request.options[1]]),
      ok: false,
    },
    { name: 'an available option with a reason', value: withOptions([request.options[0], { ...request.options[1], unavailable_reason: 'x' }]), ok: false },
    { name: 'a blank title', value: withOptions([request.options[0], { ...request.options[1], title: '  ' }]), ok: false },
    { name: 'a title of 81 code points', value: withOptions([request.options[0], { ...request.options[1], title: '界'.repeat(81) }]), ok: false },
    { name: 'a key of its own', value: { ...request, extra: 1 }, ok: false },
    { name: 'a short decision id', value: { ...request, decision_id: 'decision_abc' }, ok: false },
    { name: 'no explicit continue', value: { ...request, requires_explicit_continue: false }, ok: false },
  ])('$name', ({ value, ok }) => {
    const read = readDecisionRequest(JSON.parse(JSON.stringify(value)));
    if (ok) expect(read).toMatchObject({ decision_id: request.decision_id, default_option_id: 'atlas' });
    else expect(read).toBeNull();
  });
});

function waiting() {
  const messages: ChatMessage[] = [{ id: 'a1', role: 'assistant', content: 'I need your choice.', pendingDecision: { request, selection: null } }];
  const log: string[] = [];
  const ports = (continuation?: DecisionChoicePorts['continuation']): DecisionChoicePorts => ({
    conversation: conversationInMemory(messages),
    saveConversation: async () => void log.push(`save:${JSON.stringify(messages[0]!.pendingDecision!.selection)}`),
    ...(continuation ? { continuation } : {}),
    now: () => new Date('2026-12-15T10:00:00.000Z'),
  });
  return { messages, log, ports };
}

describe('choosing on a decision card', () => {
  it('runs the continuation first, then keeps the selection on the message and saves it', async () => {
    const h = waiting();
    const selection = await chooseDecision(
      h.ports(async (_request, optionId) => void h.log.push(`continue:${optionId}:${JSON.stringify(h.messages[0]!.pendingDecision!.selection)}`)),
      h.messages[0]!,
      'atlas',
    );
    const kept = {
      schema: 'quorvantis.conduit.decision-selection/v1',
      decision_id: request.decision_id,
      option_id: 'atlas',
      selected_at: '2026-12-15T10:00:00.000Z',
    };
    expect(selection).toEqual(kept);
    expect(h.messages[0]!.pendingDecision!.selection).toEqual(kept);
    expect(h.log).toEqual(['continue:atlas:null', `save:${JSON.stringify(kept)}`]);
  });

  it.each([
    { name: 'without a continuation', option: 'atlas', continued: false, error: 'Decision continuation is unavailable; reopen the task and retry' },
    { name: 'an option that cannot be chosen', option: 'recent_only', continued: true, error: 'Decision selection is unavailable' },
    { name: 'an option the request does not hold', option: 'switch_model_x', continued: true, error: 'Decision selection is unavailable' },
  ])('$name keeps nothing and runs nothing', async ({ option, continued, error }) => {
    const h = waiting();
    await expect(chooseDecision(h.ports(continued ? async () => void h.log.push('continue') : undefined), h.messages[0]!, option)).rejects.toThrow(error);
    expect(h.messages[0]!.pendingDecision!.selection).toBeNull();
    expect(h.log).toEqual([]);
  });

  it('a second choice while the first is being applied starts nothing; the turn goes on once the selection is kept', async () => {
    const h = waiting();
    let release = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    const ports = h.ports(async (_request, optionId) => {
      h.log.push(`continue:${optionId}`);
      await gate;
      return () => void h.log.push('turn goes on');
    });
    const first = chooseDecision(ports, h.messages[0]!, 'atlas');
    expect(await chooseDecision(ports, h.messages[0]!, 'atlas')).toBeNull();
    release();
    await first;
    expect(h.log).toEqual(['continue:atlas', expect.stringMatching(/^save:.*"option_id":"atlas"/), 'turn goes on']);
  });

  it('two quick clicks on the card run one choice, and its options stay disabled while it runs', async () => {
    const h = waiting();
    let release = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    let runs = 0;
    const container = document.createElement('div');
    document.body.appendChild(container);
    const root = createRoot(container);
    const ports = () =>
      h.ports(async () => {
        runs += 1;
        await gate;
      });
    act(() => root.render(createElement(DecisionCard, { message: h.messages[0]!, ports })));
    const atlas = () => container.querySelector<HTMLInputElement>('input[value=atlas]')!;
    await act(async () => {
      atlas().click();
      atlas().click();
    });
    expect(runs).toBe(1);
    expect(atlas().disabled).toBe(true);
    await act(async () => release());
    expect(runs).toBe(1);
    expect(h.messages[0]!.pendingDecision!.selection).toMatchObject({ option_id: 'atlas' });
    act(() => root.unmount());
    container.remove();
  });

  it('the card marks the recommended option, disables the unavailable one and says why a choice could not continue', async () => {
    const h = waiting();
    const container = document.createElement('div');
    document.body.appendChild(container);
    const root = createRoot(container);
    const render = () => act(() => root.render(createElement(DecisionCard, { message: h.messages[0]!, ports: () => h.ports() })));
    render();
    expect(container.textContent).toContain('Your choice');
    expect(container.textContent).toContain('Nothing continues until you choose. Leaving this chat keeps this decision here.');
    const [recent, atlas] = [...container.querySelectorAll<HTMLInputElement>('input[type=radio]')];
    expect(recent!.disabled).toBe(true);
    expect(recent!.closest('label')!.textContent).toContain('No complete recent conversation segment fits in this model window.');
    expect(atlas!.closest('label')!.textContent).toContain('Recommended');
    expect(atlas!.closest('label')!.textContent).toContain('About 2 credits');
    expect(recent!.closest('label')!.textContent).not.toContain('Recommended');
    await act(async () => atlas!.click());
    expect(container.querySelector('[role=alert]')?.textContent).toBe('Decision continuation is unavailable; reopen the task and retry');
    expect(h.messages[0]!.pendingDecision!.selection).toBeNull();

    // A settled card shows the choice, drops the hint and takes no other.
    h.messages[0] = { ...h.messages[0]!, pendingDecision: { request, selection: { decision_id: request.decision_id, option_id: 'atlas' } } };
    render();
    expect(container.querySelector<HTMLFieldSetElement>('fieldset')!.disabled).toBe(true);
    expect(container.querySelector<HTMLInputElement>('input[value=atlas]')!.checked).toBe(true);
    expect(container.textContent).not.toContain('Nothing continues until you choose.');
    act(() => root.unmount());
    container.remove();
  });
});
