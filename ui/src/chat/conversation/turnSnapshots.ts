// Running turns outlive the conversation on screen: switching away and back shows the live copy kept here.

import type { ChatMessage } from './messageTypes';
import { chatDraftKey } from './inputPolicy';

function copyMessage(message: ChatMessage): ChatMessage {
  return structuredClone(message);
}

export function snapshotMessages(messages: readonly ChatMessage[]): ChatMessage[] {
  return messages.map(copyMessage);
}

export const snapshotConversationTurn = snapshotMessages;

const activeTurns = new Map<string, ChatMessage[]>();

function activeTurnKey(vault: string | null, filename: string | null): string | null {
  return vault && filename ? chatDraftKey(vault, filename) : null;
}

export function setActiveConversationTurn(vault: string | null, filename: string | null, messages: readonly ChatMessage[]): void {
  const key = activeTurnKey(vault, filename);
  if (key) activeTurns.set(key, snapshotMessages(messages));
}

export function getActiveConversationTurn(vault: string | null, filename: string | null): ChatMessage[] | null {
  const key = activeTurnKey(vault, filename);
  const found = key ? activeTurns.get(key) : undefined;
  return found ? snapshotMessages(found) : null;
}

export function clearActiveConversationTurn(vault: string | null, filename: string | null): void {
  const key = activeTurnKey(vault, filename);
  if (key) activeTurns.delete(key);
}

export function settleConversationTurnSnapshot(messages: readonly ChatMessage[], id: string, content: string, extra: Partial<ChatMessage> = {}): ChatMessage[] {
  return snapshotMessages(messages).map((message) => {
    if (message.id !== id) return message;
    const settled: ChatMessage = { ...message, content, ...extra, isStreaming: false };
    delete settled.currentPhase;
    return settled;
  });
}

export function isLiveConversationTurn(messages: readonly ChatMessage[], currentFile: string | null, ownerFile: string | null, id: string): boolean {
  return ownerFile !== null && currentFile === ownerFile && messages.some((message) => message.id === id);
}

function lastTwoNonSystem(messages: readonly ChatMessage[]): ChatMessage[] {
  return messages.filter((message) => message.role !== 'system').slice(-2);
}

export function resumeNeedsUserMessage(messages: readonly ChatMessage[], displayText: string, sentText: string): boolean {
  const last = messages.filter((message) => message.role !== 'system').at(-1);
  if (!last || last.role !== 'user') return true;
  const content = last.content.trim();
  return content !== displayText.trim() && content !== sentText.trim();
}

export function resumeAssistantHostId(messages: readonly ChatMessage[]): string | null {
  const [userMessage, answer] = lastTwoNonSystem(messages);
  return userMessage?.role === 'user' && answer?.role === 'assistant' ? answer.id : null;
}

export function isNearChatTail(scrollHeight: number, scrollTop: number, clientHeight: number, threshold = 72): boolean {
  return scrollHeight - scrollTop - clientHeight <= threshold;
}
