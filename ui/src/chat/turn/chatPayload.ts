// The parameters of one chat turn. Every step of the turn re-reads them, so they hold nothing that
// changes per step (tools are set by the loop). Empty fields are left out rather than sent empty:
// the service treats a present-but-empty field as an explicit choice.

import type { ChatMessage } from '../conversation';
import { MODE_CONFIG, type ChatMode } from '../conversation';
import type { ChatSelection } from '../conversation';
import { generateChatBillingEventId } from '../../remote';
import { getHtmlArtifactMethodContext, type HtmlArtifactFlags } from '../titles';

export const CURRENT_MODE_WITH_TOOLS =
  '<current_mode>You have tool access. When the user asks you to do something, execute it directly via tools.</current_mode>';
export const CURRENT_MODE_WITHOUT_TOOLS =
  '<current_mode>No tool execution is available in this request. Answer only from the supplied conversation and context; do not claim to have searched, read, or written files.</current_mode>';
export const INTERACTION_PROTOCOL =
  '<interaction_protocol>Before each tool request, first tell the user in one brief, concrete sentence what you are about to do and why. This is public action narration, not hidden chain-of-thought. After the tool result, continue with the next useful finding or intended action before requesting another tool. Do not output numbered internal steps.</interaction_protocol>';
export const USER_CONTEXT_HEADER = '--- User-Provided Context (authorized for this turn; not project membership) ---';

export interface PayloadFile {
  name: string;
  type: string;
  mimeType: string;
  data: string;
}

export interface ChatPayloadInput {
  message: string;
  mode: ChatMode;
  selection: ChatSelection;
  /** The finished messages before this one, already cut at the project history epoch. */
  history: ReadonlyArray<Pick<ChatMessage, 'role' | 'content'>>;
  /** The text context of the attached items, without its header. */
  context?: string;
  outputLanguage?: string;
  /** The system prompt blocks in their fixed order; each may be empty. */
  productKnowledge: string;
  /** The vault or project context block for the conversation's scope. */
  scopeBlock: string;
  personaPrompt: string;
  isotopeInjection?: string;
  memoryContext?: string;
  html?: HtmlArtifactFlags;
  files?: readonly PayloadFile[];
  offerTools: boolean;
  narrate: boolean;
  /** True when any recalled memory path lies in a private folder. */
  memoryFromPrivate?: boolean;
  billingEventId?: string;
}

export function systemPromptBlocks(input: ChatPayloadInput): string[] {
  return [
    input.productKnowledge,
    input.offerTools ? CURRENT_MODE_WITH_TOOLS : CURRENT_MODE_WITHOUT_TOOLS,
    getHtmlArtifactMethodContext(input.html ?? {}),
    input.narrate && input.offerTools ? INTERACTION_PROTOCOL : '',
    input.scopeBlock,
    input.personaPrompt,
    input.isotopeInjection ?? '',
    input.memoryContext ?? '',
  ];
}

export function withUserContextHeader(context: string): string {
  return context.trim() === '' ? '' : `${USER_CONTEXT_HEADER}\n\n${context}`;
}

export function buildChatPayload(input: ChatPayloadInput): Record<string, unknown> {
  const payload: Record<string, unknown> = {
    billing_event_id: input.billingEventId ?? generateChatBillingEventId(),
    message: input.message,
    mode: MODE_CONFIG[input.mode].apiMode,
    requested_model: input.selection.model,
    requested_effort: input.selection.effort,
  };
  const history = input.history.filter((entry) => entry.role === 'user' || entry.role === 'assistant').map(({ role, content }) => ({ role, content }));
  if (history.length > 0) payload.history = history;
  const context = withUserContextHeader(input.context ?? '');
  if (context !== '') payload.context = context;
  if (input.outputLanguage) payload.output_language = input.outputLanguage;
  const systemPrompt = systemPromptBlocks(input)
    .filter((block) => block.trim() !== '')
    .join('\n\n');
  if (systemPrompt !== '') payload.system_prompt = systemPrompt;
  if (input.files && input.files.length > 0) payload.files = input.files.map((file) => ({ ...file }));
  payload.vault_context = { namespace: input.memoryFromPrivate ? 'sanctum' : 'master' };
  return payload;
}
