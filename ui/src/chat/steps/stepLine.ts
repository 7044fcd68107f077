// One tool call as the user sees it afterwards: a step line (found, read, saved, ...) with the
// references of what it touched. Lines of the same kind that follow each other merge, so a run
// of reads reads as "Read 3"; writes and distillations never merge, each is its own event.

import type { CapabilityResult } from '../capabilities';
import {
  gateStepRefs,
  lastSegment,
  isChatFilename,
  sanitizeStepLocator,
  toTrustedVaultRelativePath,
  type ChatOrdinalStepRef,
  type StepRef,
  type VaultStepRef,
} from './stepRefs';

export const STEP_KINDS = ['searched', 'read', 'wrote', 'deck', 'ran', 'rehydrated', 'distilled', 'refreshed'] as const;
export type StepKind = (typeof STEP_KINDS)[number];

export const isStepKind = (value: unknown): value is StepKind => typeof value === 'string' && (STEP_KINDS as readonly string[]).includes(value);

export interface StepLine {
  readonly kind: StepKind;
  /** Items the step counted; a search counts what it found, even beyond the references it kept. */
  readonly count: number;
  readonly onDevice: boolean;
  readonly name?: string;
  readonly path?: string;
  /** Hits the projection withheld (private). */
  readonly dropped?: number;
  readonly failed?: boolean;
  readonly detail?: string;
  readonly refs?: readonly StepRef[];
}

/** The catalog key of a kind's label. */
export const stepLineKey = (kind: StepKind) => `chat.step_${kind}` as const;

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

const rehydration_schemas = ['quorvantis.conduit.context-rehydration/v1', 'quorvantis.conduit.context-atlas-rehydration/v1'];

function candidateList(output: Record<string, unknown>): unknown[] | null {
  for (const key of ['hits', 'results', 'entries']) if (Array.isArray(output[key])) return output[key] as unknown[];
  return null;
}

/** The step line of one tool call, before its references. */
export function deriveStepLine(descriptor: { readonly execution_locus?: unknown } | null | undefined, result: CapabilityResult): StepLine {
  const onDevice = descriptor?.execution_locus === 'client';
  if (result.status === 'failed') {
    const detail = [result.error?.code, result.error?.message].filter((part) => typeof part === 'string' && part !== '').join(': ');
    return { kind: 'ran', count: 1, onDevice, failed: true, ...(detail !== '' ? { detail } : {}) };
  }
  const output = result.output;
  if (!output) return { kind: 'ran', count: 1, onDevice };
  const list = candidateList(output);
  if (list) return { kind: 'searched', count: list.length, onDevice };
  if (Array.isArray(output.groups)) {
    const count = output.groups.reduce<number>((sum, group) => sum + (isRecord(group) && Array.isArray(group.hits) ? group.hits.length : 0), 0);
    const errors = Array.isArray(output.errors) ? output.errors : [];
    const dropped = errors.reduce<number>((sum, error) => {
      if (!isRecord(error) || error.error_code !== 'projection_rejected' || !isRecord(error.details)) return sum;
      const hits = error.details.dropped_hits;
      return typeof hits === 'number' && Number.isFinite(hits) && hits > 0 ? sum + hits : sum;
    }, 0);
    return { kind: 'searched', count, onDevice, ...(dropped > 0 ? { dropped } : {}) };
  }
  if (rehydration_schemas.includes(output.schema as string) && Array.isArray(output.messages) && output.history_unchanged === true) {
    return { kind: 'rehydrated', count: output.messages.length, onDevice };
  }
  if (typeof output.content === 'string') return { kind: 'read', count: 1, onDevice };
  if (typeof output.disposition === 'string' && typeof output.path === 'string') {
    return { kind: 'wrote', count: 1, onDevice, name: lastSegment(output.path), path: output.path };
  }
  if (output.deck_path !== undefined || output.deck_mode !== undefined) return { kind: 'deck', count: 1, onDevice };
  return { kind: 'ran', count: 1, onDevice };
}

const sha256_form = /^[0-9a-f]{64}$/;
const session_form = /^ctxs_[0-9a-f]{32}$/;
const entry_form = /^ctxe_[0-9a-f]{40}$/;

/** The conversation an atlas answer speaks of, when its identity is whole. */
function atlasOrigin(output: Record<string, unknown>): Pick<ChatOrdinalStepRef, 'chat_filename' | 'context_session_id' | 'conversation_ref_sha256'> | null {
  const { chat_filename, context_session_id, conversation_ref_sha256 } = output;
  if (!isChatFilename(chat_filename)) return null;
  if (typeof context_session_id !== 'string' || !session_form.test(context_session_id)) return null;
  if (typeof conversation_ref_sha256 !== 'string' || !sha256_form.test(conversation_ref_sha256)) return null;
  return { chat_filename, context_session_id, conversation_ref_sha256 };
}

function ordinalRef(origin: NonNullable<ReturnType<typeof atlasOrigin>>, entry: unknown, withEntry: boolean): ChatOrdinalStepRef | null {
  if (!isRecord(entry)) return null;
  const { ordinal, message_content_sha256: content, source_prefix_sha256_through_ordinal: prefix } = entry;
  if (typeof ordinal !== 'number' || !Number.isSafeInteger(ordinal) || ordinal < 1) return null;
  if (typeof content !== 'string' || !sha256_form.test(content) || typeof prefix !== 'string' || !sha256_form.test(prefix)) return null;
  return {
    kind: 'chat_ordinal',
    ...origin,
    ordinal,
    message_content_sha256: content,
    source_prefix_sha256_through_ordinal: prefix,
    ...(withEntry && typeof entry.entry_id === 'string' && entry_form.test(entry.entry_id) ? { entry_id: entry.entry_id } : {}),
    ...(withEntry && typeof entry.label === 'string' && entry.label !== '' ? { label: entry.label } : {}),
  };
}

function vaultRef(vaultRoot: string, candidate: unknown, pathKey?: string): VaultStepRef | null {
  if (!isRecord(candidate)) return null;
  const raw = pathKey !== undefined ? candidate[pathKey] : (text(candidate.file_path) ?? candidate.path);
  const path = toTrustedVaultRelativePath(vaultRoot, raw);
  if (path === null) return null;
  const label = text(candidate.title) ?? text(candidate.filename) ?? text(candidate.name) ?? lastSegment(path);
  const locator = sanitizeStepLocator(candidate.locator);
  const revision = ['revision_marker', 'revision', 'entry_revision', 'new_revision', 'content_sha256']
    .map((key) => text(candidate[key]))
    .find((value) => value !== null);
  return { path, label, ...(locator ? { locator } : {}), ...(revision ? { revision } : {}) };
}

function referencesOf(output: Record<string, unknown>, vaultRoot: string): StepRef[] {
  if (output.schema === 'quorvantis.conduit.context-lookup/v1' && Array.isArray(output.hits)) {
    const origin = atlasOrigin(output);
    if (origin) return output.hits.map((hit) => ordinalRef(origin, hit, true)).filter((ref): ref is ChatOrdinalStepRef => ref !== null);
  }
  if (output.schema === 'quorvantis.conduit.context-atlas-rehydration/v1' && Array.isArray(output.message_refs)) {
    const origin = atlasOrigin(output);
    if (origin) return output.message_refs.map((entry) => ordinalRef(origin, entry, false)).filter((ref): ref is ChatOrdinalStepRef => ref !== null);
  }
  const list = candidateList(output);
  const groups = Array.isArray(output.groups) ? output.groups.flatMap((group) => (isRecord(group) && Array.isArray(group.hits) ? group.hits : [])) : null;
  const candidates = list ?? groups;
  if (candidates) return candidates.map((candidate) => vaultRef(vaultRoot, candidate)).filter((ref): ref is VaultStepRef => ref !== null);
  if (output.path !== undefined) return [vaultRef(vaultRoot, output)].filter((ref): ref is VaultStepRef => ref !== null);
  if (output.deck_path !== undefined) return [vaultRef(vaultRoot, output, 'deck_path')].filter((ref): ref is VaultStepRef => ref !== null);
  return [];
}

/** The line with the references of what the call touched (only an "ok" result with an output has any). */
export function attachStepRefs(line: StepLine, result: CapabilityResult, vaultRoot: string): StepLine {
  if (result.status !== 'ok' || !result.output) return line;
  const found = referencesOf(result.output, vaultRoot);
  if (found.length === 0) return line.kind === 'searched' ? { ...line, count: 0 } : line;
  return { ...line, refs: gateStepRefs(found), ...(line.kind === 'searched' ? { count: found.length } : {}) };
}

const never_merged: ReadonlySet<StepKind> = new Set(['wrote', 'distilled']);

function mergeable(previous: StepLine, next: StepLine): boolean {
  return (
    previous.kind === next.kind &&
    (previous.failed === true) === (next.failed === true) &&
    previous.onDevice === next.onDevice &&
    typeof previous.count === 'number' &&
    typeof next.count === 'number' &&
    !never_merged.has(next.kind)
  );
}

/** Lines where each one of the same kind, state and place as the one before joins it. */
export function mergeAdjacentSteps(lines: readonly StepLine[]): StepLine[] {
  const merged: StepLine[] = [];
  for (const line of lines) {
    const previous = merged[merged.length - 1];
    if (!previous || !mergeable(previous, line)) {
      merged.push(line);
      continue;
    }
    const dropped = (previous.dropped ?? 0) + (line.dropped ?? 0);
    const refs = [...(previous.refs ?? []), ...(line.refs ?? [])];
    const { dropped: _dropped, refs: _refs, ...rest } = previous;
    merged[merged.length - 1] = {
      ...rest,
      count: previous.count + line.count,
      ...(dropped > 0 ? { dropped } : {}),
      ...(refs.length > 0 ? { refs: gateStepRefs(refs) } : {}),
    };
  }
  return merged;
}
