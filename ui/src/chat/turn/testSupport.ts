// A conversation held in a plain list, for the turn's tests.

import type { ChatMessage } from '../conversation';
import type { ConversationPort, TurnPorts } from './sendTurn';

export function conversationInMemory(messages: ChatMessage[]): ConversationPort {
  let counter = 0;
  return {
    messages: () => messages,
    add(message) {
      const id = `m${(counter += 1)}`;
      messages.push({ ...message, id });
      return id;
    },
    update(id, patch) {
      const index = messages.findIndex((entry) => entry.id === id);
      messages[index] = { ...messages[index]!, ...patch };
    },
  };
}

/** Ports of a turn over `messages` that record what the turn did in `log`; `overrides` replace any of them. */
export function recordingTurnPorts(messages: ChatMessage[], log: string[], overrides: Partial<TurnPorts> = {}): TurnPorts {
  return {
    hasApiKey: () => true,
    conversation: conversationInMemory(messages),
    isNewConversation: () => messages.length === 0,
    beginConversation: (title) => void log.push(`begin:${title}`),
    async saveConversation() {
      log.push(`save:${messages.map((entry) => `${entry.role}:${entry.content}`).join('|')}`);
      return 'n.md';
    },
    async recall() {
      log.push('recall');
      return { context: '', fromPrivate: false, emptyBoundary: false };
    },
    promptParts: () => ({
      mode: 'auto',
      selection: { model: 'gemini-3.5-flash', effort: 'medium' },
      productKnowledge: 'K',
      scopeBlock: '',
      personaPrompt: 'P',
    }),
    showNotice: (notice) => void log.push(`notice:${notice.key}`),
    async runLoop() {
      log.push('loop');
      return { outcome: { kind: 'completed', steps: 1, response_text: '' }, lastTaskId: null };
    },
    async consumeDelivered(taskId) {
      log.push(`consume:${taskId}`);
    },
    frames: { request: (callback) => queueMicrotask(callback) },
    ...overrides,
  };
}
