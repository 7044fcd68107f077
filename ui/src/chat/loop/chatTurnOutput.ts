// The result of one chat step, read strictly: a field out of shape fails the turn with a
// message naming it, because a loosely read output could run a tool the model never asked for
// or spin without end.

import { isRecord } from '../capabilities';

export interface ToolRequest {
  readonly call_id: string;
  readonly capability_id: string;
  readonly arguments: Record<string, unknown>;
}

export interface ChatTurnOutput {
  readonly outcome: 'completed' | 'requires_action';
  readonly response_text: string;
  readonly tool_requests: readonly ToolRequest[];
  readonly context_continuity_plan?: unknown;
  readonly terminal?: unknown;
  readonly task_id?: string;
}

export class ChatTurnOutputError extends Error {
  override readonly name = 'ChatTurnOutputError';
  constructor(detail: string) {
    super(`[chat.turn/output] ${detail}`);
  }
}

export function parseChatTurnOutput(value: unknown): ChatTurnOutput {
  if (!isRecord(value)) throw new ChatTurnOutputError('output is not an object');
  if (value.outcome !== 'completed' && value.outcome !== 'requires_action') throw new ChatTurnOutputError('outcome must be "completed" or "requires_action"');
  if (typeof value.response_text !== 'string') throw new ChatTurnOutputError('response_text must be text');
  if (!Array.isArray(value.tool_requests)) throw new ChatTurnOutputError('tool_requests must be a list');
  const requests = value.tool_requests.map((entry, index): ToolRequest => {
    if (!isRecord(entry)) throw new ChatTurnOutputError(`tool_requests[${index}] is not an object`);
    if (typeof entry.call_id !== 'string' || entry.call_id === '') throw new ChatTurnOutputError(`tool_requests[${index}].call_id must be non-empty text`);
    if (typeof entry.capability_id !== 'string' || entry.capability_id === '' || !entry.capability_id.includes('.')) {
      throw new ChatTurnOutputError(`tool_requests[${index}].capability_id must be a capability id; old tool names are refused`);
    }
    if (!isRecord(entry.arguments)) throw new ChatTurnOutputError(`tool_requests[${index}].arguments must be an object`);
    return { call_id: entry.call_id, capability_id: entry.capability_id, arguments: entry.arguments };
  });
  if (value.outcome === 'requires_action' && requests.length === 0) {
    throw new ChatTurnOutputError('outcome "requires_action" without a tool request');
  }
  const output: ChatTurnOutput = { outcome: value.outcome, response_text: value.response_text, tool_requests: requests };
  return {
    ...output,
    ...(value.context_continuity_plan !== undefined ? { context_continuity_plan: value.context_continuity_plan } : {}),
    ...(value.terminal !== undefined ? { terminal: value.terminal } : {}),
    ...(typeof value.task_id === 'string' ? { task_id: value.task_id } : {}),
  };
}
