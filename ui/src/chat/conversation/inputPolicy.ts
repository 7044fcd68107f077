// When the user may send: a turn waiting on the user's OK, or one still answering, holds the draft.

import type { ChatMessage } from './messageTypes';

export type ConversationActivity = 'waiting_confirmation' | 'streaming' | 'idle';
export type DraftState = 'held_for_confirmation' | 'held_for_response' | 'ready';

export interface ConversationInputPolicy {
  activity: ConversationActivity;
  canEdit: boolean;
  canSend: boolean;
  draft: DraftState;
}

export function deriveConversationInputPolicy(messages: readonly ChatMessage[]): ConversationInputPolicy {
  const waiting = messages.some(
    (message) =>
      (message.pendingConfirm !== undefined && message.pendingConfirm.settled === null) ||
      (message.pendingDecision !== undefined && message.pendingDecision.selection == null),
  );
  if (waiting) return { activity: 'waiting_confirmation', canEdit: true, canSend: false, draft: 'held_for_confirmation' };
  if (messages.some((message) => message.isStreaming === true)) {
    return { activity: 'streaming', canEdit: true, canSend: false, draft: 'held_for_response' };
  }
  return { activity: 'idle', canEdit: true, canSend: true, draft: 'ready' };
}

export function isCurrentConversationStreaming(messages: readonly ChatMessage[]): boolean {
  return deriveConversationInputPolicy(messages).activity !== 'idle';
}

export function chatDraftKey(vaultPath: string, historyFile: string | null): string {
  const vault = vaultPath.replace(/\\/g, '/').replace(/\/+$/, '');
  return `${vault}\u0000${historyFile ?? '@new'}`;
}
