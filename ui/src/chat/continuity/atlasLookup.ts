// What the active atlas answers the assistant: lookup (find earlier messages by identifiers and
// topics, directly or through a semantic entry's evidence) and rehydration (read earlier
// messages back by ordinal, each proved unchanged against its stub), and the working view of
// the open state that goes with every turn. Labels are navigation hints, never evidence: the
// answers carry ordinals and hashes, and the chat follows every hit with an exact read.

import { canonicalContextMessagesSha256, canonicalJson, codePoints, messageRange, sha256Text, type ContextMessage } from './canonical';
import { ENTRY_KINDS, type ActiveAtlas, type AtlasEntry } from './atlasDelivery';
import { exactIdentifiers, normalizedTerms } from './atlasMessages';
import { stubPrefixSha256 } from './atlasStore';

export const LOOKUP_SCHEMA = 'quorvantis.conduit.context-lookup/v1';
export const REHYDRATION_SCHEMA = 'quorvantis.conduit.context-atlas-rehydration/v1';
export const WORKING_VIEW_HEADER = '[Doziviv Atlas active state; labels are navigation hints, not evidence]';

const max_query_code_points = 512;
const default_limit = 12;
const max_limit = 32;
export const MAX_REHYDRATE_MESSAGES = 64;

export interface LookupHit {
  readonly ordinal: number;
  readonly message_content_sha256: string;
  readonly exact_identifiers: readonly string[];
  readonly score: number;
  readonly source_prefix_sha256_through_ordinal: string;
  readonly entry_id?: string;
  readonly kind?: string;
  readonly label?: string;
}

export interface LookupAnswer {
  readonly schema: typeof LOOKUP_SCHEMA;
  readonly chat_filename: string;
  readonly conversation_ref_sha256: string;
  readonly context_session_id: string;
  readonly atlas_revision: number;
  readonly query_sha256: string;
  readonly hits: readonly LookupHit[];
  readonly next_cursor: string | null;
}

export interface LookupRequest {
  readonly query: unknown;
  readonly kinds?: unknown;
  readonly limit?: unknown;
  readonly cursor?: unknown;
}

const chatFilenameOf = (conversationRef: string) => conversationRef.slice(conversationRef.lastIndexOf('/') + 1);

/** The stub prefix hash of ordinal n: of the first n stubs, as canonical JSON. */
export function atlasMessagePrefixSha256(atlas: ActiveAtlas, ordinal: number): Promise<string> {
  return stubPrefixSha256(atlas.messageManifest.messages, ordinal);
}

/** The first quote of `entryId`'s evidence at `ordinal` in the active segments; null when there is none. */
export function atlasEvidenceQuote(atlas: ActiveAtlas, entryId: string, ordinal: number): string | null {
  for (const segment of atlas.segments) {
    const entry = segment.entries.find((candidate) => candidate.entry_id === entryId);
    const evidence = entry?.evidence.find((quote) => quote.ordinal === ordinal);
    if (evidence) return evidence.quote;
  }
  return null;
}

interface Candidate {
  ordinal: number;
  score: number;
  identifiers: string[];
  entry: AtlasEntry | null;
}

function overlap(query: readonly string[], found: readonly string[]): string[] {
  const set = new Set(found);
  return query.filter((item) => set.has(item));
}

export async function lookupAtlas(atlas: ActiveAtlas, request: LookupRequest): Promise<LookupAnswer> {
  const { query } = request;
  if (typeof query !== 'string' || query.trim() === '' || codePoints(query) > max_query_code_points) throw new Error('Atlas lookup query is invalid');
  const limit = request.limit ?? default_limit;
  if (typeof limit !== 'number' || !Number.isInteger(limit) || limit < 1 || limit > max_limit) throw new Error('Atlas lookup limit is invalid');
  const kinds = request.kinds;
  if (kinds !== undefined && (!Array.isArray(kinds) || !kinds.every((kind) => (ENTRY_KINDS as readonly unknown[]).includes(kind)))) {
    throw new Error('Atlas lookup kinds are invalid');
  }
  const selected = (kinds as string[] | undefined) ?? null;
  const queryIds = exactIdentifiers(query);
  const queryTerms = normalizedTerms(query);
  const querySha256 = await sha256Text(query);
  const kindsSha256 = await sha256Text(canonicalJson([...(selected ?? [])].sort()));
  const revision = atlas.manifest.revision;
  const cursorOf = (offset: number) => `v1:${revision}:${querySha256}:${kindsSha256}:${offset}`;
  let offset = 0;
  if (request.cursor !== undefined && request.cursor !== null) {
    const match = typeof request.cursor === 'string' ? /^v1:(\d+):([0-9a-f]{64}):([0-9a-f]{64}):(\d+)$/.exec(request.cursor) : null;
    if (!match || Number(match[1]) !== revision || match[2] !== querySha256 || match[3] !== kindsSha256) {
      throw new Error('Atlas lookup cursor is stale or belongs to another query');
    }
    offset = Number(match[4]);
  }

  const candidates = new Map<number, Candidate>();
  // Message stubs match whatever kinds were asked for: the filter selects entries only.
  for (const stub of atlas.messageManifest.messages) {
    const identifiers = overlap(queryIds, stub.exact_identifiers);
    const score = 100 * identifiers.length + 8 * overlap(queryTerms, stub.normalized_terms).length;
    if (score > 0) candidates.set(stub.ordinal, { ordinal: stub.ordinal, score, identifiers, entry: null });
  }
  for (const segment of atlas.segments) {
    for (const entry of segment.entries) {
      if (selected && !selected.includes(entry.kind)) continue;
      const identifiers = overlap(queryIds, entry.exact_identifiers);
      const base = 120 * identifiers.length + 12 * overlap(queryTerms, normalizedTerms(entry.label)).length;
      if (base <= 0) continue;
      const score = base + 25;
      for (const ordinal of new Set(entry.evidence.map((quote) => quote.ordinal))) {
        const current = candidates.get(ordinal);
        const replaces = !current || score > current.score || (identifiers.length > 0 && current.entry === null);
        if (replaces) {
          candidates.set(ordinal, {
            ordinal,
            score: Math.max(score, current?.score ?? 0),
            identifiers: [...new Set([...(current?.identifiers ?? []), ...identifiers])],
            entry,
          });
        } else {
          current.score = Math.max(current.score, score);
        }
      }
    }
  }
  const ordered = [...candidates.values()].sort((a, b) => b.score - a.score || a.ordinal - b.ordinal);
  const page = ordered.slice(offset, offset + limit);
  const hits: LookupHit[] = [];
  for (const candidate of page) {
    const stub = atlas.messageManifest.messages[candidate.ordinal - 1]!;
    hits.push({
      ordinal: candidate.ordinal,
      message_content_sha256: stub.content_sha256,
      exact_identifiers: queryIds.filter((identifier) => candidate.identifiers.includes(identifier)),
      score: candidate.score,
      source_prefix_sha256_through_ordinal: await atlasMessagePrefixSha256(atlas, candidate.ordinal),
      ...(candidate.entry ? { entry_id: candidate.entry.entry_id, kind: candidate.entry.kind, label: candidate.entry.label } : {}),
    });
  }
  const returned = offset + page.length;
  return {
    schema: LOOKUP_SCHEMA,
    chat_filename: chatFilenameOf(atlas.manifest.conversation_ref),
    conversation_ref_sha256: atlas.manifest.conversation_ref_sha256,
    context_session_id: atlas.manifest.context_session_id,
    atlas_revision: revision,
    query_sha256: querySha256,
    hits,
    next_cursor: returned < ordered.length ? cursorOf(returned) : null,
  };
}

export interface RehydrationAnswer {
  readonly schema: typeof REHYDRATION_SCHEMA;
  readonly chat_filename: string;
  readonly conversation_ref_sha256: string;
  readonly context_session_id: string;
  readonly atlas_revision: number;
  readonly start_ordinal: number;
  readonly end_ordinal: number;
  readonly messages: readonly ContextMessage[];
  readonly message_refs: ReadonlyArray<{ ordinal: number; message_content_sha256: string; source_prefix_sha256_through_ordinal: string }>;
  readonly source_sha256: string;
  readonly history_unchanged: true;
}

/** Whether `start`..`end` is a range of at most 64 messages, 1 ≤ start ≤ end ≤ `most`. */
export function isRehydrateRange(start: unknown, end: unknown, most: number): start is number {
  return (
    typeof start === 'number' &&
    typeof end === 'number' &&
    Number.isInteger(start) &&
    Number.isInteger(end) &&
    start >= 1 &&
    start <= end &&
    end - start + 1 <= MAX_REHYDRATE_MESSAGES &&
    end <= most
  );
}

export async function rehydrateAtlas(atlas: ActiveAtlas, messages: readonly ContextMessage[], start: unknown, end: unknown): Promise<RehydrationAnswer> {
  const stubs = atlas.messageManifest.messages;
  if (!isRehydrateRange(start, end, stubs.length)) throw new Error('Atlas rehydrate range is invalid');
  const last = end as number;
  const range = messageRange(messages, start, last);
  const refs: Array<{ ordinal: number; message_content_sha256: string; source_prefix_sha256_through_ordinal: string }> = [];
  for (let ordinal = start; ordinal <= last; ordinal += 1) {
    const message = messages[ordinal - 1];
    const stub = stubs[ordinal - 1]!;
    if (!message || (await sha256Text(message.content)) !== stub.content_sha256) throw new Error('Atlas original history changed at the requested ordinal');
    refs.push({ ordinal, message_content_sha256: stub.content_sha256, source_prefix_sha256_through_ordinal: await atlasMessagePrefixSha256(atlas, ordinal) });
  }
  return {
    schema: REHYDRATION_SCHEMA,
    chat_filename: chatFilenameOf(atlas.manifest.conversation_ref),
    conversation_ref_sha256: atlas.manifest.conversation_ref_sha256,
    context_session_id: atlas.manifest.context_session_id,
    atlas_revision: atlas.manifest.revision,
    start_ordinal: start,
    end_ordinal: last,
    messages: range.map(({ role, content }) => ({ role, content })),
    message_refs: refs,
    source_sha256: await canonicalContextMessagesSha256(range),
    history_unchanged: true,
  };
}

export function buildActiveWorkingView(atlas: ActiveAtlas): string {
  return `${WORKING_VIEW_HEADER}\n${canonicalJson({ atlas_revision: atlas.manifest.revision, active: atlas.active })}`;
}
