// @vitest-environment jsdom
import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAppStore } from '../../shell';
import { useChatStore } from '../conversation';
import type { LoopCallbacks, TurnPorts } from '../turn';
import { ChatPanel } from './ChatPanel';
import { noticeText } from './turnNotices';
import { fakeTurnPorts, storeConversation } from './testTurnPorts';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  useChatStore.getState().startNewChat();
  useChatStore.getState().clearMessages();
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

function ports(runLoop: (callbacks: LoopCallbacks) => Promise<never> | ReturnType<TurnPorts['runLoop']>): () => TurnPorts {
  return () => fakeTurnPorts(storeConversation(), runLoop);
}

async function type(text: string) {
  const area = container.querySelector('textarea')!;
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
  await act(async () => {
    setter.call(area, text);
    area.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function clickButton(label: string) {
  const button = [...container.querySelectorAll('button')].find((entry) => entry.textContent === label)!;
  expect(button, label).toBeTruthy();
  await act(async () => {
    button.click();
  });
}

const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

describe('chat panel', () => {
  it.each([
    {
      name: 'a preparation that fails says so',
      answer: 'Short answer.',
      fails: true,
      asked: ['\n\nShort answer.\n'],
      notice: 'Could not safely prepare the write confirmation. Reopen the document and try again.',
    },
    {
      name: 'an answer above the single-insert limit is refused before anything is prepared',
      answer: 'x'.repeat(262_144),
      fails: false,
      asked: [],
      notice: 'This response exceeds the single-insert limit. Split it before writing.',
    },
    { name: 'a prepared insertion leaves no notice', answer: '  Fine.  ', fails: false, asked: ['\n\nFine.\n'], notice: null },
  ])('inserting into the current document: $name', async ({ answer, fails, asked, notice }) => {
    useAppStore.setState({ vaultPath: '/v', activeFile: '/v/notes/doc.md', fileManifest: [] });
    act(() => useChatStore.getState().replaceMessages([{ id: 'a1', role: 'assistant', content: answer }]));
    const prepared: string[] = [];
    act(() =>
      root.render(
        createElement(ChatPanel, {
          ports: ports(async () => ({ outcome: { kind: 'completed', steps: 1, response_text: '' }, lastTaskId: null })),
          insertAnswer: async (_message, text) => {
            prepared.push(text);
            if (fails) throw new Error('no vault context');
          },
        }),
      ),
    );
    await clickButton('More');
    await clickButton('Insert into current document');
    await flush();
    expect(prepared).toEqual(asked);
    const alert = container.querySelector('.chat-panel__notice--panel');
    if (notice === null) expect(alert).toBeNull();
    else expect(alert?.textContent).toBe(notice);
    useAppStore.setState({ activeFile: null });
  });

  it('offers the context picker through its hint while nothing is picked, and shows the picked items instead', async () => {
    useChatStore.getState().clearSelectedItems();
    useChatStore.getState().closeAllMenus();
    act(() =>
      root.render(createElement(ChatPanel, { ports: ports(async () => ({ outcome: { kind: 'completed', steps: 1, response_text: '' }, lastTaskId: null })) })),
    );
    const hint = 'Add notes, folders or files as context — or type @';
    await clickButton(hint);
    expect(useChatStore.getState().fileSearchOpen).toBe(true);
    expect(container.textContent).not.toContain(hint);
    act(() => {
      useChatStore.getState().closeAllMenus();
      useChatStore.getState().addSelectedItem({ type: 'file', path: 'a.md', name: 'a.md', fileType: 'md' });
    });
    expect(container.textContent).not.toContain(hint);
    expect(container.querySelector('[data-testid=chat-context]')?.textContent).toContain('a.md');
    act(() => useChatStore.getState().clearSelectedItems());
    expect(container.textContent).toContain(hint);
  });

  it('sends the typed message and renders the answer as Markdown without its raw HTML', async () => {
    act(() =>
      root.render(
        createElement(ChatPanel, {
          ports: ports(async ({ beginStepText }) => {
            beginStepText(0).append('**Hello!** <img src=x onerror=alert(1)>');
            return { outcome: { kind: 'completed', steps: 1, response_text: '' }, lastTaskId: 't' };
          }),
        }),
      ),
    );
    expect(container.textContent).toContain('The Quorvant awaits your command.');
    await type('Say hello');
    await clickButton('Send');
    await flush();
    expect(container.querySelector('.chat-message--user .chat-message__text')!.textContent).toBe('Say hello');
    const answer = container.querySelector('.chat-message--assistant')!;
    expect(answer.querySelector('strong')!.textContent).toBe('Hello!');
    expect(answer.querySelector('img')).toBeNull();
    expect(container.querySelector('textarea')!.value).toBe('');
  });

  it('turns send into stop while streaming, and stopping leaves the stopped mark', async () => {
    act(() =>
      root.render(
        createElement(ChatPanel, {
          ports: ports(
            ({ signal }) =>
              new Promise((_resolve, reject) => {
                signal.addEventListener('abort', () => reject(Object.assign(new Error('aborted'), { name: 'AbortError' })));
              }),
          ),
        }),
      ),
    );
    await type('long task');
    await clickButton('Send');
    await flush();
    expect([...container.querySelectorAll('button')].map((button) => button.textContent)).toContain('Stop');
    await clickButton('Stop');
    await flush();
    expect(container.querySelector('.chat-message--assistant')!.textContent).toContain('(stopped)');
    expect([...container.querySelectorAll('button')].map((button) => button.textContent)).toContain('Send');
  });
});

describe('turn notices', () => {
  it.each([
    { notice: { key: 'no_api_key' }, text: 'Please configure your API Key in Settings.' },
    { notice: { key: 'memory_crystals', count: 3 }, text: '⬡ Radiza Devu → 3 crystals loaded' },
    { notice: { key: 'memory_loaded' }, text: '⬡ Radiza Devu → context loaded' },
    { notice: { key: 'memory_project_empty' }, text: 'No relevant memory in this project · Switch to “All memory” to search beyond it' },
  ] as const)('$notice.key', ({ notice, text }) => {
    expect(noticeText(notice)).toBe(text);
  });
});
