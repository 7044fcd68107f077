// The step lines continuity adds to an answer, and the card words of a continuity decision, in
// the interface locale. A step line carries its meaning (`semantic`) for the step rail and a
// label in the locale it was made in, which a rail that reads only labels shows as it is.

import { t } from '../../i18n';
import type { ChatMessage } from '../conversation';
import type { ContinuityDecisionLabels } from './decisionRecords';

export type ContinuityStepKind = 'distilled' | 'refreshed';

export interface ContinuityStepLine {
  readonly id: string;
  readonly status: 'success';
  readonly afterContent: number;
  readonly label: string;
  readonly semantic: { readonly kind: ContinuityStepKind; readonly onDevice: boolean };
}

export function continuityStepLine(kind: ContinuityStepKind, id: string, afterContent: number): ContinuityStepLine {
  return {
    id,
    status: 'success',
    afterContent: Math.max(0, Math.trunc(afterContent)),
    label: t(kind === 'distilled' ? 'chat.context_step_distilled' : 'chat.context_step_refreshed'),
    // A condensed context was made by the service; an expired one is resumed from this device.
    semantic: { kind, onDevice: kind === 'refreshed' },
  };
}

/** The id of the step that marks an atlas revision as active: one per conversation and revision. */
export function atlasActiveStepId(conversationRefSha256: string, revision: number): string {
  return `context_atlas_active_${conversationRefSha256.slice(0, 16)}_${revision}`;
}

/** The last finished assistant message of a conversation, where an atlas step belongs. */
export function lastFinishedAnswer(messages: readonly ChatMessage[]): ChatMessage | null {
  for (let index = messages.length - 1; index >= 0; index -= 1) {
    const message = messages[index]!;
    if (message.role === 'assistant' && !message.isStreaming) return message;
  }
  return null;
}

/** The answer's step lines with `line` added, or null when a step of that id is already there. */
export function withStepLine(message: ChatMessage, line: ContinuityStepLine): unknown[] | null {
  const steps = message.narrativeActions ?? [];
  if (steps.some((step) => typeof step === 'object' && step !== null && (step as { id?: unknown }).id === line.id)) return null;
  return [...steps, line];
}

export function continuityDecisionLabels(): ContinuityDecisionLabels {
  return {
    recentTitle: t('chat.context_continuity_recent_title'),
    recentConsequence: t('chat.context_continuity_recent_consequence'),
    recentUnavailable: t('chat.context_continuity_recent_unavailable'),
    switchTitle: (model) => t('chat.context_continuity_switch_title', { model }),
    switchConsequence: (provider) => t('chat.context_continuity_switch_consequence', { provider }),
    atlasTitle: t('chat.context_continuity_atlas_title'),
    atlasConsequence: t('chat.context_continuity_atlas_consequence'),
  };
}
