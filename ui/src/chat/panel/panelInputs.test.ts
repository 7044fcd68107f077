// @vitest-environment jsdom
import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAppStore } from '../../shell';
import { pageDropRouter } from '../../windows';
import { clearSanctumRoots, setSanctumRoots } from '../../memory';
import { useChatStore, type ChatMessage } from '../conversation';
import { ChatPanel } from './ChatPanel';
import type { ContextSendPorts } from './sendWithContext';
import { fakeTurnPorts, recordingLoop, storeConversation } from './testTurnPorts';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
const reads: string[] = [];
const isPrivate = (path: string) => path === '/v/keep' || path.startsWith('/v/keep/');

const manifest = [
  { path: '/v/keep', relativePath: 'keep', name: 'keep', nameWithExt: 'keep', ext: '', isDir: true },
  { path: '/v/keep/secret.md', relativePath: 'keep/secret.md', name: 'secret', nameWithExt: 'secret.md', ext: 'md', isDir: false },
  { path: '/v/a.md', relativePath: 'a.md', name: 'a', nameWithExt: 'a.md', ext: 'md', isDir: false },
];

beforeEach(() => {
  reads.length = 0;
  useChatStore.getState().startNewChat();
  useChatStore.getState().clearMessages();
  useChatStore.setState({ drafts: {} });
  useAppStore.setState({ vaultPath: '/v', fileManifest: manifest, activeFile: null });
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  clearSanctumRoots();
  act(() => root.unmount());
  container.remove();
});

const sendPorts = (): ContextSendPorts => ({
  context: {
    vaultPath: '/v',
    manifest,
    isPrivate,
    readText: async (path) => (reads.push(path), 'alpha'),
    readBytes: async (path) => (reads.push(path), new Uint8Array()),
  },
  attachments: {
    files: { exists: async () => false, mkdir: async () => undefined, writeBytes: async () => undefined },
    encodeJpeg: async () => new Uint8Array(),
  },
});

function render(sent: Record<string, unknown>[] = []) {
  act(() =>
    root.render(
      createElement(ChatPanel, {
        ports: () => fakeTurnPorts(storeConversation(), recordingLoop(sent, 'done')),
        sendPorts,
        dropPorts: () => ({
          isPrivate,
          readText: async (path) => (reads.push(path), 'dropped'),
          readBytes: async (path) => (reads.push(path), new Uint8Array()),
          sizeOf: async () => 1,
        }),
      }),
    ),
  );
}

const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const buttons = () => [...container.querySelectorAll('button')];

async function typeInto(area: HTMLTextAreaElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
  await act(async () => {
    setter.call(area, text);
    area.selectionStart = area.selectionEnd = text.length;
    area.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('panel inputs', () => {
  it('a private row of the picker says it stays on the device and cannot be picked', async () => {
    setSanctumRoots(['/v/keep'], '/v');
    render();
    await typeInto(container.querySelector('textarea')!, '@');
    expect(container.querySelector('textarea')!.value).toBe('');
    const rows = [...container.querySelectorAll<HTMLButtonElement>('[data-testid="chat-picker-row"]')];
    const secret = rows.find((row) => row.dataset.path === 'keep/secret.md')!;
    expect(secret.textContent).toContain('Stays on this device — not shown here');
    expect(secret.disabled).toBe(true);
    await act(async () => secret.click());
    const plain = rows.find((row) => row.dataset.path === 'a.md')!;
    await act(async () => plain.click());
    expect(useChatStore.getState().selectedItems.map((item) => item.path)).toEqual(['a.md']);
  });

  it('a dropped private file is refused by name and never read; a public one becomes context', async () => {
    render();
    const original = document.elementFromPoint;
    document.elementFromPoint = () => container.querySelector('textarea');
    try {
      await act(async () => pageDropRouter.handle({ type: 'drop', paths: ['/v/keep/secret.md', '/v/b.md'], x: 1, y: 1 }));
      await flush();
    } finally {
      document.elementFromPoint = original;
    }
    expect(container.querySelector('[role="alert"]')!.textContent).toBe('Private files were not sent to the AI: secret.md');
    expect(reads).toEqual(['/v/b.md']);
    expect(useChatStore.getState().selectedItems.map((item) => item.name)).toEqual(['b.md']);
  });

  it('a sent message names what it withheld; editing the last question cuts the conversation there', async () => {
    const sent: Record<string, unknown>[] = [];
    render(sent);
    useChatStore.getState().addSelectedItem({ type: 'folder', path: 'keep', name: 'keep', fileType: 'other' });
    useChatStore.getState().addSelectedItem({ type: 'file', path: 'a.md', name: 'a.md', fileType: 'md' });
    await typeInto(container.querySelector('textarea')!, 'read these');
    await act(async () =>
      buttons()
        .find((button) => button.textContent === 'Send')!
        .click(),
    );
    await flush();
    await flush();
    const user = container.querySelector('.chat-message--user')!;
    expect(user.querySelector('.chat-message__text')!.textContent).toBe('read these');
    expect(user.querySelector('[role="note"]')!.textContent).toBe(
      '1 private file(s) were not sent — private content never leaves this device, so the AI has not seen them.',
    );
    expect(reads.some((path) => path.includes('keep'))).toBe(false);
    expect(sent[0]!.context).toContain('[a.md]\nalpha');
    expect(useChatStore.getState().selectedItems).toEqual([]);

    await act(async () =>
      buttons()
        .find((button) => button.textContent === 'Edit')!
        .click(),
    );
    expect(container.querySelector('textarea')!.value).toBe('read these');
    expect(container.textContent).toContain('Editing — sending will restart from this point.');
    await typeInto(container.querySelector('textarea')!, 'only this');
    await act(async () =>
      buttons()
        .find((button) => button.textContent === 'Send')!
        .click(),
    );
    await flush();
    await flush();
    const shown = useChatStore.getState().messages.map((message: ChatMessage) => [message.role, message.content]);
    expect(shown).toEqual([
      ['user', 'only this'],
      ['assistant', 'done'],
    ]);
    expect(sent[1]!.history).toBeUndefined();
  });
});

describe('attach button', () => {
  const renderWith = (pickFiles: () => Promise<string | readonly string[] | null>) =>
    act(() =>
      root.render(
        createElement(ChatPanel, {
          ports: () => fakeTurnPorts(storeConversation(), recordingLoop([], 'x')),
          sendPorts,
          pickFiles,
          dropPorts: () => ({
            isPrivate,
            readText: async (path) => (reads.push(path), 'picked'),
            readBytes: async (path) => (reads.push(path), new Uint8Array()),
            sizeOf: async () => 1,
          }),
        }),
      ),
    );

  it("files picked in the system dialog take the drop's road: a private one is refused unread", async () => {
    renderWith(async () => ['/v/keep/secret.md', '/out/notes.md']);
    await act(async () => container.querySelector<HTMLButtonElement>('[aria-label="Attach file"]')!.click());
    await flush();
    expect(container.querySelector('[role="alert"]')!.textContent).toBe('Private files were not sent to the AI: secret.md');
    expect(reads).toEqual(['/out/notes.md']);
    expect(useChatStore.getState().selectedItems.map((item) => item.name)).toEqual(['notes.md']);
  });

  it("without a system dialog the page's file input opens", async () => {
    renderWith(async () => Promise.reject(new Error('no dialog')));
    const input = container.querySelector<HTMLInputElement>('[data-testid="chat-file-input"]')!;
    let opened = 0;
    input.click = () => void (opened += 1);
    await act(async () => container.querySelector<HTMLButtonElement>('[aria-label="Attach file"]')!.click());
    await flush();
    expect(opened).toBe(1);
  });
});

describe('controls', () => {
  it('a model without the chosen effort falls back to its default and says so', async () => {
    render();
    const select = container.querySelector<HTMLSelectElement>('[data-testid="chat-model"]')!;
    const choose = async (value: string) =>
      act(async () => {
        select.value = value;
        select.dispatchEvent(new Event('change', { bubbles: true }));
      });
    await choose('gpt-5.6-sol');
    await act(async () =>
      buttons()
        .find((button) => button.textContent === 'XHigh')!
        .click(),
    );
    expect(useChatStore.getState().selectedEffort).toBe('xhigh');
    await choose('grok-4.5');
    expect([useChatStore.getState().selectedModel, useChatStore.getState().selectedEffort]).toEqual(['grok-4.5', 'high']);
    expect(container.querySelector('[role="alert"]')!.textContent).toBe('Grok 4.5 的档位到 High 为止 —— 已回到它的默认档。');
    expect([...container.querySelectorAll('[role="radio"]')].map((radio) => radio.textContent)).toEqual(['Low', 'Medium', 'High']);
  });
});

describe('message extras', () => {
  it('each message gets what the extras slot gives it, and a turn handed back is tracked', async () => {
    useChatStore.getState().addMessage({ role: 'user', content: 'q' });
    const answerId = useChatStore.getState().addMessage({ role: 'assistant', content: 'a' });
    let track: ((turn: { stop(): void; done: Promise<never> }) => void) | null = null;
    let stopped = 0;
    act(() =>
      root.render(
        createElement(ChatPanel, {
          ports: () => fakeTurnPorts(storeConversation(), recordingLoop([], 'x')),
          sendPorts,
          messageExtras: (message, handBack) => {
            track = handBack;
            return createElement('i', { 'data-extra': message.id });
          },
        }),
      ),
    );
    expect([...container.querySelectorAll('[data-extra]')].map((element) => element.getAttribute('data-extra'))).toContain(answerId);
    await act(async () => {
      useChatStore.getState().updateMessage(answerId, { isStreaming: true });
      track!({ stop: () => void (stopped += 1), done: new Promise<never>(() => undefined) });
    });
    await act(async () =>
      buttons()
        .find((button) => button.textContent === 'Stop')!
        .click(),
    );
    expect(stopped).toBe(1);
  });
});

describe('edit without a key', () => {
  it('a resend refused for want of a key leaves the conversation whole', async () => {
    useChatStore.getState().addMessage({ role: 'user', content: 'first' });
    useChatStore.getState().addMessage({ role: 'assistant', content: 'reply' });
    act(() =>
      root.render(createElement(ChatPanel, { ports: () => fakeTurnPorts(storeConversation(), recordingLoop([], 'x'), { hasApiKey: () => false }), sendPorts })),
    );
    await act(async () =>
      buttons()
        .find((button) => button.textContent === 'Edit')!
        .click(),
    );
    await typeInto(container.querySelector('textarea')!, 'changed');
    await act(async () =>
      buttons()
        .find((button) => button.textContent === 'Send')!
        .click(),
    );
    await flush();
    expect(useChatStore.getState().messages.map((message) => message.content)).toEqual(['first', 'reply']);
  });
});

describe('history drawer key', () => {
  it('Ctrl+F inside the chat opens the drawer with its search; outside the chat it does nothing', async () => {
    render();
    const outside = document.createElement('input');
    document.body.appendChild(outside);
    await act(async () => outside.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true })));
    expect(useChatStore.getState().historyDrawerOpen).toBe(false);
    const event = new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true, cancelable: true });
    await act(async () => container.querySelector('textarea')!.dispatchEvent(event));
    expect(event.defaultPrevented).toBe(true);
    expect(useChatStore.getState().historyDrawerOpen).toBe(true);
    expect(container.querySelector<HTMLInputElement>('.chat-drawer__search')!.placeholder).toBe('Search conversations');
    outside.remove();
  });
});

describe('drafts', () => {
  it('a draft stays with its conversation', async () => {
    render();
    const area = () => container.querySelector('textarea')!;
    await typeInto(area(), 'half a thought');
    await act(async () => useChatStore.getState().setCurrentChat('20260101_000000.md', 'Other'));
    expect(area().value).toBe('');
    await typeInto(area(), 'other words');
    await act(async () => useChatStore.getState().setCurrentChat(null, 'New Chat'));
    expect(area().value).toBe('half a thought');
    await act(async () => useChatStore.getState().setCurrentChat('20260101_000000.md', 'Other'));
    expect(area().value).toBe('other words');
  });
});

describe('ordinal rail', () => {
  it('appears with the fourth question, and opening an ordinal marks its message', async () => {
    const store = useChatStore.getState();
    for (const n of [1, 2, 3]) {
      store.addMessage({ role: 'user', content: `question ${n}` });
      store.addMessage({ role: 'assistant', content: `answer ${n}` });
    }
    render();
    expect(container.querySelector('[role="slider"]')).toBeNull();
    await act(async () => void useChatStore.getState().addMessage({ role: 'user', content: 'question **four**' }));
    const rail = container.querySelector<HTMLElement>('[role="slider"]')!;
    expect(rail).not.toBeNull();
    expect(rail.getAttribute('aria-valuemax')).toBe('7');

    await act(async () => rail.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true })));
    await act(async () => rail.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true })));
    expect(rail.querySelector('.chat-rail__preview')!.textContent).toBe('You · 03 / 07question 2');
    await act(async () => rail.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    const marked = [...container.querySelectorAll('[data-highlighted="true"]')];
    expect(marked.map((element) => element.textContent)).toEqual([expect.stringContaining('question 2')]);
  });
});
