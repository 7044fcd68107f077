// Step lines inside an answer: each recorded step is shown at its anchor, the length of the
// answer's text after which it happened. Steps are ordered by that offset, then as recorded; a
// record out of shape is left out rather than guessed at.

export interface StepLine {
  readonly id: string;
  readonly status: 'success' | 'error';
  readonly afterContent: number;
  readonly label?: string;
  readonly meta?: string;
  readonly detail?: string;
}

export type AnswerFragment = { readonly kind: 'text'; readonly text: string } | { readonly kind: 'step'; readonly step: StepLine } | { readonly kind: 'card' };

/** Where a confirmation card stands: after this much of the text and this many of the steps. */
export interface CardAnchor {
  readonly afterContent: number;
  readonly afterSteps: number;
}

const optionalText = (value: unknown) => value === undefined || typeof value === 'string';

function readStep(value: unknown): StepLine | null {
  if (typeof value !== 'object' || value === null) return null;
  const entry = value as Record<string, unknown>;
  if (typeof entry.id !== 'string' || (entry.status !== 'success' && entry.status !== 'error')) return null;
  if (typeof entry.afterContent !== 'number' || !Number.isFinite(entry.afterContent) || entry.afterContent < 0) return null;
  if (!optionalText(entry.label) || !optionalText(entry.meta) || !optionalText(entry.detail)) return null;
  return {
    id: entry.id,
    status: entry.status,
    afterContent: Math.trunc(entry.afterContent),
    ...(entry.label !== undefined ? { label: entry.label as string } : {}),
    ...(entry.meta !== undefined ? { meta: entry.meta as string } : {}),
    ...(entry.detail !== undefined ? { detail: entry.detail as string } : {}),
  };
}

/**
 * The answer's text cut at its steps' anchors, with the steps in between; with `card`, the
 * confirmation card at its own place among them (a step recorded at the same offset before the
 * pause comes first).
 */
export function placeStepLines(content: string, actions: readonly unknown[] | undefined, card?: CardAnchor): AnswerFragment[] {
  type Placed = { fragment: AnswerFragment; at: number; order: number };
  const placed: Placed[] = (actions ?? [])
    .map(readStep)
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
