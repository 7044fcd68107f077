// One message of the conversation as the store and the history note hold it.

export type MessageRole = 'user' | 'assistant' | 'system';

export interface StatusPhase {
  phase: string;
  content: string;
  model?: string;
  mode?: string;
  fallback?: boolean;
  timestamp: number;
}

export interface PendingConfirm {
  run_id: string;
  settled: null | { decision: string; labelKey: string };
  replacedChars?: number;
  awaiting?: unknown;
  /**
   * Where the card stands in the answer: the length of the text, and the number of step lines,
   * when the run paused. What the run writes after the decision follows the card.
   */
  afterContent?: number;
  afterSteps?: number;
}

export interface PendingDecision {
  request: unknown;
  selection: unknown;
}

export interface ChatMessage {
  id: string;
  role: MessageRole;
  content: string;
  thinkingContent?: string;
  statusPhases?: StatusPhase[];
  currentPhase?: string;
  isStreaming?: boolean;
  narrativeActions?: unknown[];
  artifacts?: unknown[];
  htmlArtifactProgress?: { schema: 1; stage: 'preparing' };
  pendingConfirm?: PendingConfirm;
  pendingDecision?: PendingDecision;
  // The decision state as the note stores it; its shape belongs to the continuity decision.
  decisionState?: unknown;
}

export function newMessageId(now: number = Date.now()): string {
  return Math.random().toString(36).slice(2, 10) + now.toString(36);
}
