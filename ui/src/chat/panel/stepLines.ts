// Step lines inside an answer: each recorded step is shown at its anchor, the length of the
// answer's text after which it happened. Steps are ordered by that offset, then as recorded; a
// record out of shape is left out rather than guessed at.

export interface StepLine {
  readonly id: string;
  readonly status: "success" | "error";
  readonly afterContent: number;
  readonly label?: string;
  readonly meta?: string;
  readonly detail?: string;
}

export type AnswerFragment = { readonly kind: "text"; readonly text: string } | { readonly kind: "step"; readonly step: StepLine };

const optionalText = (value: unknown) => value === undefined || typeof value === "string";

function readStep(value: unknown): StepLine | null {
  if (typeof value !== "object" || value === null) return null;
  const entry = value as Record<string, unknown>;
  if (typeof entry.id !== "string" || (entry.status !== "success" && entry.status !== "error")) return null;
  if (typeof entry.afterContent !== "number" || !Number.isFinite(entry.afterContent) || entry.afterContent < 0) return null;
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

/** The answer's text cut at its steps' anchors, with the steps in between. */
export function placeStepLines(content: string, actions: readonly unknown[] | undefined): AnswerFragment[] {
  const steps = (actions ?? [])
    .map(readStep)
    .map((step, order) => ({ step, order }))
    .filter((entry): entry is { step: StepLine; order: number } => entry.step !== null)
    // An anchor past the text (the text was cut since) sits at its end.
    .map((entry) => ({ ...entry, at: Math.min(entry.step.afterContent, content.length) }))
    .sort((a, b) => a.at - b.at || a.order - b.order);
  const fragments: AnswerFragment[] = [];
  let from = 0;
  for (const { step, at } of steps) {
    if (at > from) fragments.push({ kind: "text", text: content.slice(from, at) });
    from = Math.max(from, at);
    fragments.push({ kind: "step", step });
  }
  if (from < content.length || fragments.length === 0) fragments.push({ kind: "text", text: content.slice(from) });
  return fragments;
}
