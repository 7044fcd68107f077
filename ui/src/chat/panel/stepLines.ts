// Step lines inside an answer: each recorded step is shown at its anchor, the length of the
// answer's text after which it happened. Steps are ordered by that offset, then as recorded; a
// record out of shape is left out rather than guessed at. A step with semantics is labelled in
// the reader's language as it is placed.

import { t as currentT, type MessageKey, type MessageParams } from '../../i18n';
import { formatNarrativeAction, sanitizeNarrativeStep, type NarrativeSemantic } from '../steps/narrativeSteps';

/** A step as shown: its label and meta in the reader's language, and what it kept as evidence. */
export interface StepLine {
  readonly id: string;
  readonly status: 'success' | 'error';
  readonly afterContent: number;
  readonly label: string;
  readonly meta: string;
  readonly detail?: string;
  readonly semantic?: NarrativeSemantic;
}

export type AnswerFragment = { readonly kind: 'text'; readonly text: string } | { readonly kind: 'step'; readonly step: StepLine } | { readonly kind: 'card' };

/** Where a confirmation card stands: after this much of the text and this many of the steps. */
export interface CardAnchor {
  readonly afterContent: number;
  readonly afterSteps: number;
}

type Translate = (key: MessageKey, params?: MessageParams) => string;

function readStep(value: unknown, t: Translate): StepLine | null {
  const step = sanitizeNarrativeStep(value);
  if (!step) return null;
  const { label, meta } = formatNarrativeAction(step, t);
  return {
    id: step.id,
    status: step.status,
    afterContent: step.afterContent,
    label,
    meta,
    ...(step.detail !== undefined ? { detail: step.detail } : {}),
    ...(step.semantic ? { semantic: step.semantic } : {}),
  };
}

/**
 * The answer's text cut at its steps' anchors, with the steps in between; with `card`, the
 * confirmation card at its own place among them (a step recorded at the same offset before the
 * pause comes first).
 */
export function placeStepLines(content: string, actions: readonly unknown[] | undefined, card?: CardAnchor, t: Translate = currentT): AnswerFragment[] {
  type Placed = { fragment: AnswerFragment; at: number; order: number };
  const placed: Placed[] = (actions ?? [])
    .map((value) => readStep(value, t))
    .map((step, order) => ({ step, order }))
    .filter((entry): entry is { step: StepLine; order: number } => entry.step !== null)
    // An anchor past the text (the text was cut since) sits at its end.
    .map(({ step, order }) => ({ fragment: { kind: 'step', step }, at: Math.min(step.afterContent, content.length), order }));
  if (card) placed.push({ fragment: { kind: 'card' }, at: Math.min(Math.max(0, Math.trunc(card.afterContent)), content.length), order: card.afterSteps - 0.5 });
  placed.sort((a, b) => a.at - b.at || a.order - b.order);
  const fragments: AnswerFragment[] = [];
  let from = 0;
  for (const { fragment, at } of placed) {
    if (at > from) fragments.push({ kind: 'text', text: content.slice(from, at) });
    from = Math.max(from, at);
    fragments.push(fragment);
  }
  if (from < content.length || fragments.length === 0) fragments.push({ kind: 'text', text: content.slice(from) });
  return fragments;
}
