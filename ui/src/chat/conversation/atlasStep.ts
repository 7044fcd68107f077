// The step that says a conversation's earlier part now lives in its Context Atlas: one
// "distilled" step on the last finished answer per atlas revision, never twice.

import type { ChatMessage } from './messageTypes';

export const CONTEXT_ATLAS_CHANGED_EVENT = 'quorvantis:context-atlas-changed';

export function atlasActiveStepId(conversationRefSha256: string, revision: number | string): string {
  return `context_atlas_active_${conversationRefSha256.slice(0, 16)}_${revision}`;
}

/** The messages with the atlas step on the last finished answer; unchanged when it is there already or there is no such answer. */
export function withAtlasActiveStep(messages: readonly ChatMessage[], stepId: string): readonly ChatMessage[] {
  let at = messages.length - 1;
  while (at >= 0 && !(messages[at]!.role === 'assistant' && messages[at]!.isStreaming !== true)) at -= 1;
  const answer = messages[at];
  if (!answer) return messages;
  const steps = answer.narrativeActions ?? [];
  if (steps.some((step) => (step as { id?: unknown }).id === stepId)) return messages;
  const step = { id: stepId, status: 'success', afterContent: answer.content.length, semantic: { kind: 'distilled', onDevice: false } };
  return messages.map((message, index) => (index === at ? { ...message, narrativeActions: [...steps, step] } : message));
}
