// A conversation opened from its note while one of its runs waits on a card: the card comes back
// on its last answer (an empty answer is added when the last message is not one), so the decision
// survives a restart as long as the run's pending record does.

import type { ChatMessage } from './messageTypes';
import { newMessageId } from './messageTypes';

export interface WaitingRun {
  readonly run_id: string;
  readonly awaiting: unknown;
}

export function attachPendingConfirmation(messages: readonly ChatMessage[], run: WaitingRun, replacedChars?: number): ChatMessage[] {
  const pendingConfirm = { run_id: run.run_id, settled: null, awaiting: run.awaiting, ...(replacedChars !== undefined ? { replacedChars } : {}) };
  const last = messages[messages.length - 1];
  if (last?.role === 'assistant') return [...messages.slice(0, -1), { ...last, pendingConfirm }];
  return [...messages, { id: newMessageId(), role: 'assistant', content: '', pendingConfirm }];
}

/** The file an awaited write would replace, vault-relative, or null when it replaces nothing. */
export function replacedTargetOf(awaiting: unknown): string | null {
  if (typeof awaiting !== 'object' || awaiting === null) return null;
  const args = (awaiting as { arguments?: unknown }).arguments;
  if (typeof args !== 'object' || args === null) return null;
  const { operation, path } = args as { operation?: unknown; path?: unknown };
  return operation === 'replace_existing' && typeof path === 'string' && path !== '' ? path : null;
}
