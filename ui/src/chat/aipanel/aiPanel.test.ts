// @vitest-environment jsdom
import { act, createElement, lazy, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAppStore, type ActivePanel } from '../../shell';
import { AIPanel, panelSlotFor, type PanelSlot } from './AIPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('panel slot', () => {
  const all = new Set<PanelSlot>(['chat', 'core', 'calibration', 'gamma', 'audio']);
  const chatAndCore = new Set<PanelSlot>(['chat', 'core']);
  it.each<[ActivePanel, ReadonlySet<PanelSlot>, PanelSlot]>([
    ['chat', all, 'chat'],
    ['facet', all, 'chat'],
    ['core', all, 'core'],
    ['calibration', all, 'calibration'],
    ['gamma', all, 'gamma'],
    ['audio', all, 'audio'],
    ['audio', chatAndCore, 'chat'],
    ['prism', all, 'chat'],
  ])('%s with %o shows %s', (active, available, expected) => {
    expect(panelSlotFor(active, available)).toBe(expected);
  });
});

describe('AIPanel', () => {
  let container: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    act(() => useAppStore.getState().setActivePanel('chat'));
  });

  // A chat with state of its own: it survives only while the panel keeps it mounted.
  function Chat() {
    const [count, setCount] = useState(0);
    return createElement('button', { type: 'button', 'data-testid': 'chat', onClick: () => setCount(count + 1) }, `chat ${count}`);
  }
  let releaseCore: () => void = () => {};
  const Core = lazy(
    () =>
      new Promise<{ default: () => ReturnType<typeof createElement> }>((resolve) => {
        releaseCore = () => resolve({ default: () => createElement('p', { 'data-testid': 'core' }, 'core') });
      }),
  );

  it('keeps the chat mounted but hidden behind another panel, which loads behind "⬡"', async () => {
    act(() => useAppStore.getState().setActivePanel('chat'));
    act(() => root.render(createElement(AIPanel, { panels: { chat: Chat, core: Core } })));
    const chat = () => container.querySelector<HTMLButtonElement>('[data-testid="chat"]')!;
    act(() => chat().click());
    expect(chat().textContent).toBe('chat 1');

    act(() => useAppStore.getState().setActivePanel('core'));
    expect(container.querySelector('[aria-busy="true"]')?.textContent).toBe('⬡');
    expect(chat().closest('[data-panel="chat"]')!.hasAttribute('hidden')).toBe(true);
    await act(async () => releaseCore());
    expect(container.querySelector('[data-testid="core"]')).not.toBeNull();

    act(() => useAppStore.getState().setActivePanel('facet'));
    expect(container.querySelector('[data-testid="core"]')).toBeNull();
    expect(chat().closest('[data-panel="chat"]')!.hasAttribute('hidden')).toBe(false);
    expect(chat().textContent).toBe('chat 1');
  });

  it('loads the chat only once it is first asked for', () => {
    act(() => useAppStore.getState().setActivePanel('core'));
    act(() => root.render(createElement(AIPanel, { panels: { chat: Chat, core: () => createElement('p', null, 'core') } })));
    expect(container.querySelector('[data-testid="chat"]')).toBeNull();
    act(() => useAppStore.getState().setActivePanel('chat'));
    expect(container.querySelector('[data-testid="chat"]')).not.toBeNull();
  });
});
