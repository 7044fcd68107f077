// @vitest-environment jsdom
import { act, createElement, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { useAppStore } from '../../shell';
import type { ChatMessage } from '../conversation';
import { MessageView } from './MessageView';
import { placeStepLines } from './stepLines';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const step = (id: string, afterContent: number, extra: Record<string, unknown> = {}) => ({ id, status: 'success', afterContent, label: id, ...extra });
const shape = (fragments: ReturnType<typeof placeStepLines>) =>
  fragments.map((fragment) => (fragment.kind === 'text' ? fragment.text : fragment.kind === 'card' ? '[card]' : `[${fragment.step.id}]`));

describe('step lines inside an answer', () => {
  it.each([
    { name: 'no steps leave the text whole', content: 'Hello', actions: undefined, shown: ['Hello'] },
    { name: 'an empty answer with a step', content: '', actions: [step('a', 0)], shown: ['[a]'] },
    {
      name: 'ordered by offset, then as recorded',
      content: 'abcdef',
      actions: [step('late', 4), step('first', 2), step('second', 2)],
      shown: ['ab', '[first]', '[second]', 'cd', '[late]', 'ef'],
    },
    { name: 'an anchor past the text sits at its end', content: 'abc', actions: [step('past', 99), step('mid', 1)], shown: ['a', '[mid]', 'bc', '[past]'] },
    { name: 'a fractional anchor is cut to a whole offset', content: 'abcd', actions: [step('x', 2.9)], shown: ['ab', '[x]', 'cd'] },
    {
      name: 'records out of shape are left out',
      content: 'abcd',
      actions: [step('neg', -1), step('nan', Number.NaN), { ...step('status', 1), status: 'done' }, step('label', 1, { label: 3 }), null, 'x', step('ok', 3)],
      shown: ['abc', '[ok]', 'd'],
    },
  ])('$name', ({ content, actions, shown }) => {
    expect(shape(placeStepLines(content, actions))).toEqual(shown);
  });

  it.each([
    {
      name: 'the card stands where the run paused, before the answer after it',
      content: 'Asking.\n\nDone.',
      actions: [],
      card: { afterContent: 7, afterSteps: 0 },
      shown: ['Asking.', '[card]', '\n\nDone.'],
    },
    {
      name: 'a step before the pause comes first, one after it follows',
      content: 'ab',
      actions: [step('read', 1), step('write', 1)],
      card: { afterContent: 1, afterSteps: 1 },
      shown: ['a', '[read]', '[card]', '[write]', 'b'],
    },
    { name: 'a card on an answer with no text yet', content: '', actions: [], card: { afterContent: 0, afterSteps: 0 }, shown: ['[card]'] },
    { name: 'a card anchored past the text sits at its end', content: 'abc', actions: [], card: { afterContent: 40, afterSteps: 0 }, shown: ['abc', '[card]'] },
  ])('$name', ({ content, actions, card, shown }) => {
    expect(shape(placeStepLines(content, actions, card))).toEqual(shown);
  });

  /** The parts of a rendered answer that match `selector`, in their order on screen. */
  function renderedParts(message: ChatMessage, selector: string, extras?: ReactNode): Element[] {
    useAppStore.setState({ vaultPath: '/v', fileManifest: [] });
    const container = document.createElement('div');
    document.body.appendChild(container);
    const root = createRoot(container);
    act(() => root.render(createElement(MessageView, { message, editable: false, actions: { onContinue: () => undefined }, extras })));
    const parts = [...container.querySelector('.chat-message--assistant')!.children]
      .filter((node) => node.matches(selector))
      .map((node) => node.cloneNode(true) as Element);
    act(() => root.unmount());
    container.remove();
    return parts;
  }

  it('an answer shows its steps between the parts of its text', () => {
    const message: ChatMessage = {
      id: 'a1',
      role: 'assistant',
      content: 'Looking.\n\nFound it.',
      narrativeActions: [
        step('s1', 8, { label: 'Searched the vault', meta: '3 notes' }),
        { id: 's2', status: 'error', afterContent: 20, label: 'Read failed' },
      ],
    };
    const parts = renderedParts(message, '.chat-answer, .chat-step');
    expect(parts.map((node) => `${node.className}:${node.textContent}`)).toEqual([
      'chat-answer:Looking.',
      'chat-step:Searched the vault · 3 notes',
      'chat-answer:Found it.',
      'chat-step:Read failed',
    ]);
    expect(parts.find((node) => node.matches('.chat-step[data-status=error]'))!.textContent).toBe('Read failed');
  });

  it('an answer shows its confirmation card where the run paused, before what the run wrote after the decision', () => {
    const message: ChatMessage = {
      id: 'a2',
      role: 'assistant',
      content: 'I will rewrite a.\n\nSaved it as a new file.',
      pendingConfirm: { run_id: 'r', settled: { decision: 'save_as_new', labelKey: 'chat.confirm_opt_saveas' }, afterContent: 17, afterSteps: 0 },
    };
    const parts = renderedParts(message, '.chat-answer, .card', createElement('section', { className: 'card' }, 'card'));
    expect(parts.map((node) => node.textContent)).toEqual(['I will rewrite a.', 'card', 'Saved it as a new file.']);
  });
});
