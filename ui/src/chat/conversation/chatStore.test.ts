import { beforeEach, describe, expect, it } from 'vitest';
import { useChatStore } from './chatStore';
import type { ChatMessage } from './messageTypes';
import {
  getActiveConversationTurn,
  resumeAssistantHostId,
  resumeNeedsUserMessage,
  setActiveConversationTurn,
  settleConversationTurnSnapshot,
} from './turnSnapshots';

const initial = useChatStore.getState();
beforeEach(() => useChatStore.setState(initial, true));

describe('chat store', () => {
  it('keeps an effort across models only when the new model offers it', () => {
    const store = useChatStore.getState();
    store.selectModel('gpt-5.6-sol');
    store.selectEffort('xhigh');
    store.selectModel('claude-opus-5');
    expect(useChatStore.getState().selectedEffort).toBe('xhigh');
    store.selectModel('grok-4.5');
    expect(useChatStore.getState().selectedEffort).toBe('high');
    store.selectEffort('none');
    expect(useChatStore.getState().selectedEffort).toBe('high');
  });

  it('keeps selected items unique, menus exclusive and drops empty drafts', () => {
    const store = useChatStore.getState();
    store.addSelectedItem({ type: 'file', path: 'a.md', name: 'a', fileType: 'md' });
    store.addSelectedItem({ type: 'file', path: 'a.md', name: 'a again', fileType: 'md' });
    store.setMenuOpen('historyDrawer', true);
    store.setMenuOpen('modeMenu', true);
    store.setDraft('k', 'text');
    store.setDraft('k', '');
    const state = useChatStore.getState();
    expect(state.selectedItems.map((item) => item.name)).toEqual(['a']);
    expect([state.historyDrawerOpen, state.modeMenuOpen, state.fileSearchOpen]).toEqual([false, true, false]);
    expect(state.drafts).toEqual({});
  });

  it('replaced messages and turn snapshots are copies the caller cannot reach into', () => {
    const messages: ChatMessage[] = [{ id: 'a', role: 'assistant', content: 'x', statusPhases: [{ phase: 'p', content: 'c', timestamp: 1 }] }];
    useChatStore.getState().replaceMessages(messages);
    setActiveConversationTurn('/v', 'n.md', messages);
    messages[0]?.statusPhases?.push({ phase: 'late', content: '', timestamp: 2 });
    expect(useChatStore.getState().messages[0]?.statusPhases).toHaveLength(1);
    expect(getActiveConversationTurn('/v', 'n.md')?.[0]?.statusPhases).toHaveLength(1);
    expect(getActiveConversationTurn('/v', null)).toBeNull();
  });

  it('settles one message of a snapshot', () => {
    const messages: ChatMessage[] = [
      { id: 'u', role: 'user', content: 'q' },
      { id: 'a', role: 'assistant', content: 'par', isStreaming: true, currentPhase: 'answering' },
    ];
    const settled = settleConversationTurnSnapshot(messages, 'a', 'full', { thinkingContent: 't' });
    expect(settled[1]).toEqual({ id: 'a', role: 'assistant', content: 'full', isStreaming: false, thinkingContent: 't' });
    expect(messages[1]?.content).toBe('par');
  });

  it.each<[string, ChatMessage[], boolean, string | null]>([
    ['empty', [], true, null],
    ['user message matches the display text', [{ id: 'u', role: 'user', content: ' hi ' }], false, null],
    [
      'answer already hosted',
      [
        { id: 'u', role: 'user', content: 'hi' },
        { id: 'a', role: 'assistant', content: '' },
      ],
      true,
      'a',
    ],
    ['a different question', [{ id: 'u', role: 'user', content: 'other' }], true, null],
  ])('resume: %s', (_label, messages, needsUser, host) => {
    expect(resumeNeedsUserMessage(messages, 'hi', 'hi (sent)')).toBe(needsUser);
    expect(resumeAssistantHostId(messages)).toBe(host);
  });
});
