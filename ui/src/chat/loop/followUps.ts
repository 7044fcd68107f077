// What the host adds after a successful call: exact reads after a context lookup, the project
// stamp of a new text output, and the artifact a result produced for the chat to show.

import { isRecord, type CapabilityResult } from '../capabilities';
import type { ToolRequest } from './chatTurnOutput';
import { membershipPolicyFor } from './loopPolicy';

const max_exact_read = 64;

export function deriveAtlasExactReadFollowUps(lookup: ToolRequest, result: CapabilityResult, remaining: readonly ToolRequest[]): ToolRequest[] {
  if (lookup.capability_id !== 'conduit.context.lookup' || result.status !== 'ok' || !Array.isArray(result.output?.hits)) return [];
  const ordinals = [
    ...new Set(
      result.output.hits
        .map((hit) => (isRecord(hit) ? hit.ordinal : null))
        .filter((ordinal): ordinal is number => typeof ordinal === 'number' && Number.isSafeInteger(ordinal) && ordinal > 0),
    ),
  ].sort((a, b) => a - b);
  const ranges: Array<[number, number]> = [];
  for (const ordinal of ordinals) {
    const last = ranges[ranges.length - 1];
    if (last && ordinal === last[1] + 1 && ordinal - last[0] < max_exact_read) last[1] = ordinal;
    else ranges.push([ordinal, ordinal]);
  }
  const requested = new Set(
    remaining
      .filter((request) => request.capability_id === 'conduit.context.rehydrate' && isRecord(request.arguments.locator))
      .map((request) => {
        const locator = request.arguments.locator as Record<string, unknown>;
        return `${String(locator.start_ordinal)}-${String(locator.end_ordinal)}`;
      }),
  );
  return ranges
    .map(([start, end], index) => ({
      call_id: `${lookup.call_id}__exact_${index + 1}`,
      capability_id: 'conduit.context.rehydrate',
      arguments: { locator: { start_ordinal: start, end_ordinal: end } },
    }))
    .filter((request) => !requested.has(`${request.arguments.locator.start_ordinal}-${request.arguments.locator.end_ordinal}`));
}

export interface StampScope {
  readonly boundProjectId: string | null;
  readonly snapshotAvailable: boolean;
}

export function deriveProjectStampFollowUp(
  parent: ToolRequest,
  result: CapabilityResult,
  remaining: readonly ToolRequest[],
  scope: StampScope,
  takenCallIds: ReadonlySet<string>,
): ToolRequest[] {
  if (membershipPolicyFor(parent.capability_id) !== 'stamp_new_text_output') return [];
  if (!scope.boundProjectId || !scope.snapshotAvailable || result.status !== 'ok' || !result.output) return [];
  const { disposition, path, new_revision: revision } = result.output;
  if (
    (disposition !== 'created' && disposition !== 'created_unique') ||
    typeof path !== 'string' ||
    path === '' ||
    typeof revision !== 'string' ||
    revision === ''
  )
    return [];
  const already = remaining.some(
    (request) =>
      request.capability_id === 'quor.project.stamp' &&
      request.arguments.project_id === scope.boundProjectId &&
      Array.isArray(request.arguments.rel_paths) &&
      request.arguments.rel_paths.includes(path),
  );
  if (already) return [];
  let callId = `${parent.call_id}__host_project_stamp`;
  for (let suffix = 2; takenCallIds.has(callId); suffix += 1) callId = `${parent.call_id}__host_project_stamp_${suffix}`;
  return [{ call_id: callId, capability_id: 'quor.project.stamp', arguments: { project_id: scope.boundProjectId, rel_paths: [path], via: 'agent' } }];
}

export type ArtifactKind = 'document' | 'deck' | 'image' | 'audio' | 'other';

export interface ProducedArtifact {
  readonly path: string;
  readonly operation: string;
  readonly content?: string;
  readonly revision: string | null;
  readonly kind: ArtifactKind;
  readonly autoReveal: boolean;
  readonly pushCard: boolean;
}

const kind_by_extension: Record<string, ArtifactKind> = {};
for (const ext of ['png', 'jpg', 'jpeg', 'gif', 'webp', 'heic', 'svg']) kind_by_extension[ext] = 'image';
for (const ext of ['mp3', 'm4a', 'wav', 'aac', 'flac', 'ogg']) kind_by_extension[ext] = 'audio';
for (const ext of ['md', 'markdown', 'txt', 'pdf', 'doc', 'docx', 'html', 'htm']) kind_by_extension[ext] = 'document';

function kindOfPath(path: string): ArtifactKind {
  const dot = path.lastIndexOf('.');
  return (dot >= 0 ? kind_by_extension[path.slice(dot + 1).toLowerCase()] : undefined) ?? 'other';
}

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

export function deriveProducedArtifact(output: Record<string, unknown> | null, args: Record<string, unknown>): ProducedArtifact | null {
  if (!output) return null;
  const revision = text(output.new_revision);
  const writeLike = text(output.path) !== null && typeof output.disposition === 'string' && revision !== null;
  const patch = output.committed === true && revision !== null && typeof output.hunks_applied === 'number' && text(output.path) !== null;
  if (writeLike || patch) {
    const path = output.path as string;
    const disposition = String(output.disposition ?? '');
    const operation = patch
      ? 'patch_existing'
      : (text(args.operation) ?? (disposition === 'replaced' ? 'replace_existing' : disposition === 'appended' ? 'append_existing' : 'create_new'));
    return {
      path,
      operation,
      ...(writeLike && typeof args.content === 'string' ? { content: args.content } : {}),
      revision,
      kind: 'document',
      autoReveal: true,
      pushCard: patch ? false : disposition === 'created' || disposition === 'created_unique',
    };
  }
  const candidates: Array<[unknown, ArtifactKind | null]> = [
    [output.deck_path, 'deck'],
    [output.saved_path, null],
    [output.image_path, 'image'],
    [output.audio_path, 'audio'],
    [output.artifact_path, null],
  ];
  for (const [value, kind] of candidates) {
    const path = text(value);
    if (path === null) continue;
    return { path, operation: 'create_new', revision, kind: kind ?? kindOfPath(path), autoReveal: false, pushCard: true };
  }
  return null;
}
