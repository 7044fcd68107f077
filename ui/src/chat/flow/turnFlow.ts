// What a chat turn tells the Flow: one presentation record per run (capability "chat.turn",
// titled by the message), its activity as it goes, its steps and outputs, and how it ended; and,
// when its loop pauses on a card, the pending run that lets the decision outlive the page.
// The texts written into records are the reader's words at the time of writing.

import { t as currentT, type MessageKey, type MessageParams } from '../../i18n';
import type { LoopOutcome, PendingRunPort, ScopeSnapshot } from '../loop';
import { formatNarrativeAction, type NarrativeStep } from '../steps/narrativeSteps';
import { sanitizeFlowPresentationArtifacts, type FlowCompletionKind, type FlowRecordPatch, type FlowStep } from './flowRecords';

export const TURN_FLOW_CAPABILITY = 'chat.turn';

type Translate = (key: MessageKey, params?: MessageParams) => string;

/** What the turn needs of the Flow; the page's writes into the open vault. */
export interface TurnFlowPorts {
  readonly pendingRuns: PendingRunPort;
  /** The note of the conversation on screen, or null for a new one. */
  chatFilename(): string | null;
  /** The project boundary of this turn; null when it was not kept. */
  scopeSnapshot(): ScopeSnapshot | null;
  /** The project the conversation belongs to now. */
  currentProjectId(): string | null;
  /** Writes into the run's record; never fails the turn. */
  record(runId: string, title: string, patch: FlowRecordPatch): void;
}

export function flowStepOf(step: NarrativeStep): FlowStep | null {
  const semantic = step.semantic;
  if (!semantic) return null;
  return {
    kind: semantic.kind,
    ...(semantic.count !== undefined ? { count: semantic.count } : {}),
    ...(semantic.dropped !== undefined ? { dropped: semantic.dropped } : {}),
    ...(semantic.name !== undefined ? { name: semantic.name } : {}),
    onDevice: semantic.onDevice,
    ...(semantic.scope !== undefined ? { scope: semantic.scope } : {}),
    ...(semantic.refs !== undefined ? { refs: semantic.refs } : {}),
    status: step.status,
    ...(step.detail !== undefined ? { detail: step.detail } : {}),
  };
}

/** The record's steps and activity after a step: the last step's label and meta line. */
export function turnStepPatch(steps: readonly NarrativeStep[], stepN: number, t: Translate = currentT): FlowRecordPatch {
  const last = steps[steps.length - 1];
  const shown = last ? formatNarrativeAction(last, t) : null;
  return {
    steps: steps.map(flowStepOf).filter((step): step is FlowStep => step !== null),
    orchestration_step: stepN,
    ...(shown ? { current_activity: [shown.label, shown.meta].filter((part) => part !== '').join(' · ') } : {}),
  };
}

export function turnStartPatch(chatFilename: string | null, scope: ScopeSnapshot | null, t: Translate = currentT): FlowRecordPatch {
  return {
    current_activity: t('chat.flow_activity_understanding'),
    chat_filename: chatFilename,
    uses_project_boundary_snapshot: (scope?.boundProjectId ?? null) !== null,
    orchestration_state: 'active',
    orchestration_step: 0,
  };
}

export const turnWaitingPatch = (chatFilename: string | null, t: Translate = currentT): FlowRecordPatch => ({
  current_activity: t('chat.flow_activity_waiting'),
  orchestration_state: 'waiting_confirmation',
  ...(chatFilename ? { chat_filename: chatFilename } : {}),
});

/** The outputs the answer shows, as the record keeps them; the summary counts them. */
export function turnArtifactsPatch(cards: readonly unknown[], t: Translate = currentT): FlowRecordPatch {
  const artifacts = sanitizeFlowPresentationArtifacts(cards);
  if (!artifacts) return {};
  return { artifacts, result_summary: t('chat.flow_summary_artifacts', { count: artifacts.length }) };
}

export function completionOf(outcome: LoopOutcome): FlowCompletionKind | null {
  switch (outcome.kind) {
    case 'completed':
      return outcome.host_completion === 'cancelled' ? 'cancelled' : 'completed';
    case 'budget_exhausted':
    case 'sovereignty_blocked':
      return outcome.kind;
    case 'capability_failed':
      return 'failed';
    case 'paused':
      return null;
  }
}

/** The settled record of a run that ended: how it ended, what it did and how many steps it ran. */
export function turnSettledPatch(completion: FlowCompletionKind, artifactCount: number, steps: number | null, t: Translate = currentT): FlowRecordPatch {
  const summary =
    completion === 'cancelled'
      ? t('chat.flow_summary_stopped')
      : completion === 'completed'
        ? artifactCount > 0
          ? t('chat.flow_summary_artifacts', { count: artifactCount })
          : t('chat.flow_summary_complete')
        : null;
  return { completion_kind: completion, ...(summary !== null ? { result_summary: summary } : {}), ...(steps !== null ? { orchestration_step: steps } : {}) };
}

const progress_keys = ['type', 'schema', 'phase', 'completed_segments', 'total_segments', 'verified_evidence'];

/** The activity a context-index progress frame shows, or null for any other frame. */
export function indexProgressActivity(frame: Record<string, unknown>, t: Translate = currentT): string | null {
  if (frame.type !== 'context_index_progress' || frame.schema !== 'quorvantis.conduit.context-index-progress/v1') return null;
  // Exactly its six keys (the numbering aside): anything more or less is another frame.
  const keys = Object.keys(frame).filter((key) => key !== 'seq');
  if (keys.length !== 6 || !progress_keys.every((key) => keys.includes(key))) return null;
  const whole = (value: unknown) => typeof value === 'number' && Number.isSafeInteger(value);
  const { phase, completed_segments: completed, total_segments: total, verified_evidence: verified } = frame;
  if (!whole(completed) || !whole(total) || !whole(verified)) return null;
  const [done, of, seen] = [completed as number, total as number, verified as number];
  if (of < 1 || done < 0 || done > of || seen < 0 || (phase !== 'segments' && done !== of)) return null;
  if (phase === 'segments') return t('chat.flow_activity_index_segments', { current: done, total: of });
  if (phase === 'verified') return t('chat.flow_activity_index_verified', { count: seen });
  if (phase === 'restoring') return t('chat.flow_activity_index_restoring');
  return null;
}
