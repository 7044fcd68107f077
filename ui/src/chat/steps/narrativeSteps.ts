// The steps of an answer as its message keeps them (`narrativeActions`): each step line anchored
// after the text the user had seen when it happened, with its semantics, so the label is written
// in the reader's language when shown rather than frozen in the writer's.
//
// A step is valid only with a text `id` and either a text `label` (older notes) or a valid
// `semantic`; a list holding one invalid step is not read at all, since a half-read list would
// put the surviving steps at places they were never shown.

import type { MessageKey, MessageParams } from '../../i18n';
import { isStepKind, mergeAdjacentSteps, stepLineKey, type StepKind, type StepLine } from './stepLine';
import { sanitizePersistedStepRefs, type StepRef } from './stepRefs';

export type StepScope = 'current_project' | 'previous_project';

export interface NarrativeSemantic {
  readonly kind: StepKind;
  readonly count?: number;
  readonly dropped?: number;
  readonly name?: string;
  readonly onDevice: boolean;
  readonly scope?: StepScope;
  readonly refs?: readonly StepRef[];
}

export interface NarrativeStep {
  readonly id: string;
  readonly status: 'success' | 'error';
  /** Length of the message text after which the step is shown. */
  readonly afterContent: number;
  readonly label?: string;
  readonly meta?: string;
  readonly detail?: string;
  readonly semantic?: NarrativeSemantic;
}

/** A step line and where it stands in the answer. */
export interface AnchoredStepLine {
  readonly line: StepLine;
  readonly afterContent: number;
}

/** The detail a failed step shows when its call said nothing of why. */
export const STEP_FAILED_TEXT = "This step didn't go through";

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const optionalText = (value: unknown) => value === undefined || typeof value === 'string';
const optionalNumber = (value: unknown) => value === undefined || (typeof value === 'number' && Number.isFinite(value));

export function sanitizeNarrativeSemantic(value: unknown): NarrativeSemantic | null {
  if (!isRecord(value) || !isStepKind(value.kind) || typeof value.onDevice !== 'boolean') return null;
  if (!optionalNumber(value.count) || !optionalNumber(value.dropped) || !optionalText(value.name)) return null;
  if (value.scope !== undefined && value.scope !== 'current_project' && value.scope !== 'previous_project') return null;
  const refs = value.refs === undefined ? undefined : sanitizePersistedStepRefs(value.refs);
  if (refs === null) return null;
  return {
    kind: value.kind,
    ...(value.count !== undefined ? { count: value.count as number } : {}),
    ...(value.dropped !== undefined ? { dropped: value.dropped as number } : {}),
    ...(value.name !== undefined ? { name: value.name as string } : {}),
    onDevice: value.onDevice,
    ...(value.scope !== undefined ? { scope: value.scope } : {}),
    ...(refs !== undefined && refs.length > 0 ? { refs } : {}),
  };
}

export function sanitizeNarrativeStep(value: unknown): NarrativeStep | null {
  if (!isRecord(value) || typeof value.id !== 'string') return null;
  if (value.status !== 'success' && value.status !== 'error') return null;
  if (typeof value.afterContent !== 'number' || !Number.isFinite(value.afterContent) || value.afterContent < 0) return null;
  if (!optionalText(value.label) || !optionalText(value.meta) || !optionalText(value.detail)) return null;
  const semantic = value.semantic === undefined ? undefined : sanitizeNarrativeSemantic(value.semantic);
  if (semantic === null) return null;
  if (typeof value.label !== 'string' && semantic === undefined) return null;
  return {
    id: value.id,
    status: value.status,
    afterContent: Math.trunc(value.afterContent),
    ...(value.label !== undefined ? { label: value.label as string } : {}),
    ...(value.meta !== undefined ? { meta: value.meta as string } : {}),
    ...(value.detail !== undefined ? { detail: value.detail as string } : {}),
    ...(semantic ? { semantic } : {}),
  };
}

/** The steps of a list whose every entry is valid; null otherwise. */
export function sanitizeNarrativeSteps(value: unknown): NarrativeStep[] | null {
  if (!Array.isArray(value)) return null;
  const steps = value.map(sanitizeNarrativeStep);
  return steps.every((step): step is NarrativeStep => step !== null) ? steps : null;
}

type Translate = (key: MessageKey, params?: MessageParams) => string;

/** The label and the line below it, in the reader's language. */
export function formatNarrativeAction(step: NarrativeStep, t: Translate): { label: string; meta: string } {
  const semantic = step.semantic;
  if (!semantic) return { label: step.label ?? '', meta: step.meta ?? '' };
  const params: Record<string, unknown> = {};
  if (semantic.count !== undefined) params.count = semantic.count;
  if (semantic.name !== undefined) params.name = semantic.name;
  let label = t(stepLineKey(semantic.kind), params);
  if (semantic.dropped !== undefined && semantic.dropped > 0) label += ` · ${t('chat.step_withheld', { count: semantic.dropped })}`;
  const meta: string[] = [];
  if (semantic.scope === 'current_project') meta.push(t('chat.step_project_scope'));
  if (semantic.scope === 'previous_project') meta.push(t('chat.step_previous_project_scope'));
  if (semantic.onDevice) meta.push(t('chat.step_local'));
  return { label, meta: meta.join(' · ') };
}

/**
 * Anchors `line` after the visible text: the text is flushed first, so the step lands after what
 * the user has seen rather than in the middle of a word still being typed.
 */
export function appendNarrativeStepAfterVisibleText(
  line: StepLine,
  visibleLength: number,
  flush: () => void,
  append: (anchored: AnchoredStepLine) => void,
): void {
  flush();
  append({ line, afterContent: Math.max(0, Math.trunc(Number.isFinite(visibleLength) ? visibleLength : 0)) });
}

/** Consecutive lines at one anchor merge as adjacent steps do; each group keeps its anchor. */
export function mergeAnchoredSteps(anchored: readonly AnchoredStepLine[]): AnchoredStepLine[] {
  const merged: AnchoredStepLine[] = [];
  let group: AnchoredStepLine[] = [];
  const close = () => {
    if (group.length === 0) return;
    const at = group[0]!.afterContent;
    for (const line of mergeAdjacentSteps(group.map((entry) => entry.line))) merged.push({ line, afterContent: at });
    group = [];
  };
  for (const entry of anchored) {
    if (group.length > 0 && group[0]!.afterContent !== entry.afterContent) close();
    group.push(entry);
  }
  close();
  return merged;
}

/** The message's steps for anchored lines; `firstIndex` continues the numbering of steps kept before. */
export function narrativeStepsOf(anchored: readonly AnchoredStepLine[], scope?: StepScope, firstIndex = 0): NarrativeStep[] {
  return anchored.map(({ line, afterContent }, at) => {
    const semantic: NarrativeSemantic = {
      kind: line.kind,
      count: line.count,
      ...(line.dropped !== undefined && line.dropped > 0 ? { dropped: line.dropped } : {}),
      ...(line.name !== undefined ? { name: line.name } : {}),
      onDevice: line.onDevice,
      ...(scope ? { scope } : {}),
      ...(line.refs && line.refs.length > 0 ? { refs: line.refs } : {}),
    };
    return {
      id: `narrative_${afterContent}_${firstIndex + at}`,
      status: line.failed ? 'error' : 'success',
      afterContent,
      ...(line.failed ? { detail: line.detail ?? STEP_FAILED_TEXT } : {}),
      semantic,
    };
  });
}

/** The step's scope from the run's boundary and the conversation's project now. */
export function stepScopeFor(boundProjectId: string | null | undefined, currentProjectId: string | null | undefined): StepScope | undefined {
  if (!boundProjectId) return undefined;
  return boundProjectId === currentProjectId ? 'current_project' : 'previous_project';
}
