// The semantic layer of the context atlas: segments and state events that the remote service
// distils from the conversation. Nothing of a delivery reaches the manifest before every quote,
// hash and id was proved against the conversation's own messages: a quote must occur verbatim
// at its ordinal, an id must be the one derived here, a segment chain must cover its range.
//
// A delivery moves the manifest to "activation_ready" (its records written, the receipt cleared);
// the service's committed receipt moves it to "active". An uncommitted delivery leaves the
// manifest "activation_ready", and a replay of it reuses the written records.

import {
  canonicalContextMessagesSha256,
  canonicalJson,
  codePoints,
  hasExactKeys,
  isNonBlankText,
  isNonNegativeInteger,
  isPositiveInteger,
  isRecord,
  isSha256Hex,
  messageRange,
  sha256Text,
  utf8Length,
  type ContextMessage,
} from './canonical';
import { atomicWriteNew, parseRecordMarkdown, recordMarkdown } from './atlasFiles';
import {
  changedManifest,
  readManifest,
  readMessageManifest,
  recordOwner,
  segmentPath,
  stateEventPath,
  swapManifest,
  type AtlasConversation,
  type AtlasManifest,
  type AtlasStatus,
  type MessageManifest,
} from './atlasStore';

export const SEGMENT_SCHEMA = 'quorvantis.conduit.context-atlas-segment/v1';
export const STATE_EVENT_SCHEMA = 'quorvantis.conduit.context-atlas-state-event/v1';
export const DELIVERY_SCHEMA = 'quorvantis.conduit.context-atlas-delivery/v1';
export const BUNDLE_SCHEMA = 'quorvantis.conduit.context-atlas-bundle/v1';
export const ACTIVATION_ACK_SCHEMA = 'quorvantis.conduit.context-atlas-activation-ack/v1';
export const ACTIVATION_COMMITTED_SCHEMA = 'quorvantis.conduit.context-atlas-activation-committed/v1';

export const ENTRY_KINDS = [
  'goal',
  'constraint',
  'decision',
  'decision_revoked',
  'identifier',
  'completed',
  'unresolved',
  'resolved',
  'uncertainty',
  'topic',
] as const;
export type EntryKind = (typeof ENTRY_KINDS)[number];
const event_kinds = ['goal', 'constraint', 'decision', 'completed', 'unresolved', 'uncertainty'];
const operations = ['assert', 'resolve', 'revoke'];

const max_entries = 256;
const max_label_code_points = 160;
const max_quote_code_points = 4096;
const max_quotes_per_entry = 4;
const max_segment_quote_bytes = 65536;

export interface Evidence {
  readonly ordinal: number;
  readonly quote: string;
  readonly quote_sha256: string;
}

export interface AtlasEntry {
  readonly entry_id: string;
  readonly kind: EntryKind;
  readonly label: string;
  readonly evidence: readonly Evidence[];
  readonly exact_identifiers: readonly string[];
  readonly state_operation?: string;
  readonly target_event_ids?: readonly string[];
}

export interface AtlasSegment {
  readonly schema: typeof SEGMENT_SCHEMA;
  readonly segment_id: string;
  readonly conversation_ref_sha256: string;
  readonly source_start_ordinal: number;
  readonly source_end_ordinal: number;
  readonly source_sha256: string;
  readonly policy_revision: string;
  readonly distiller_provider: string;
  readonly distiller_model: string;
  readonly entries: readonly AtlasEntry[];
  readonly no_semantic_entry_ordinals: readonly number[];
}

export interface AtlasStateEvent {
  readonly schema: typeof STATE_EVENT_SCHEMA;
  readonly event_id: string;
  readonly entry_id: string;
  readonly kind: string;
  readonly operation: 'assert' | 'resolve' | 'revoke';
  readonly target_event_ids: readonly string[];
  readonly label: string;
  readonly exact_identifiers: readonly string[];
  readonly evidence: readonly Evidence[];
  readonly source_segment_id: string;
}

export interface ActiveEventSummary {
  readonly event_id: string;
  readonly kind: string;
  readonly label: string;
  readonly exact_identifiers: readonly string[];
  readonly evidence_ordinals: readonly number[];
}

export interface AtlasDelivery {
  readonly schema: typeof DELIVERY_SCHEMA;
  readonly delivery_id: string;
  readonly conversation_ref_sha256: string;
  readonly source_start_ordinal: number;
  readonly source_end_ordinal: number;
  readonly source_message_count: number;
  readonly source_sha256: string;
  readonly indexed_through_ordinal: number;
  readonly indexed_prefix_sha256: string;
  readonly content_sha256: string;
  readonly bundle: {
    readonly schema: typeof BUNDLE_SCHEMA;
    readonly conversation_ref_sha256: string;
    readonly source_start_ordinal: number;
    readonly source_end_ordinal: number;
    readonly segments: readonly AtlasSegment[];
    readonly state_events: readonly AtlasStateEvent[];
    readonly active_state: readonly ActiveEventSummary[];
  };
  readonly distiller_provider: string;
  readonly distiller_model: string;
  readonly invocation_count: number;
  readonly supersedes_delivery_id: string | null;
}

export interface ActiveAtlas {
  readonly manifest: AtlasManifest;
  readonly messageManifest: MessageManifest;
  readonly segments: readonly AtlasSegment[];
  readonly events: readonly AtlasStateEvent[];
  readonly active: readonly ActiveEventSummary[];
}

const delivery_id = /^ctxd_[0-9a-f]{40}$/;
const segment_id = /^ctxseg_[0-9a-f]{40}$/;
const entry_id = /^ctxe_[0-9a-f]{40}$/;
const event_id = /^ctxevt_[0-9a-f]{40}$/;

export function isDeliveryId(value: unknown): value is string {
  return typeof value === 'string' && delivery_id.test(value);
}

async function derivedId(prefix: string, text: string): Promise<string> {
  return `${prefix}${(await sha256Text(text)).slice(0, 40)}`;
}

export function entryIdFor(conversationRefSha256: string, entry: Record<string, unknown>): Promise<string> {
  const { entry_id: _id, ...rest } = entry;
  return derivedId('ctxe_', conversationRefSha256 + canonicalJson(rest));
}

export function segmentIdFor(segment: Record<string, unknown>): Promise<string> {
  const { schema: _schema, segment_id: _id, ...rest } = segment;
  return derivedId('ctxseg_', canonicalJson(rest));
}

export function eventIdFor(event: Record<string, unknown>): Promise<string> {
  const { schema: _schema, event_id: _id, ...rest } = event;
  return derivedId('ctxevt_', canonicalJson(rest));
}

function distinctTexts(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((entry) => typeof entry === 'string' && entry !== '') && new Set(value).size === value.length;
}

function distinctIds(value: unknown, form: RegExp): value is string[] {
  return Array.isArray(value) && value.every((entry) => typeof entry === 'string' && form.test(entry)) && new Set(value).size === value.length;
}

// ---- Segments --------------------------------------------------------------------------------

/** What is wrong with a segment, in the words of the check that caught it; null when it holds. */
type SegmentFault = 'record' | 'source' | 'entry' | 'evidence_bound' | 'identifier' | 'no_semantic' | 'uncovered' | 'entry_identity' | 'segment_identity';

const segment_keys = [
  'schema',
  'segment_id',
  'conversation_ref_sha256',
  'source_start_ordinal',
  'source_end_ordinal',
  'source_sha256',
  'policy_revision',
  'distiller_provider',
  'distiller_model',
  'entries',
  'no_semantic_entry_ordinals',
];

async function evidenceHolds(value: unknown, start: number, end: number, messages: readonly ContextMessage[]): Promise<boolean> {
  if (!Array.isArray(value) || value.length < 1 || value.length > max_quotes_per_entry) return false;
  for (const quote of value) {
    if (!isRecord(quote) || !hasExactKeys(quote, ['ordinal', 'quote', 'quote_sha256'])) return false;
    if (!isPositiveInteger(quote.ordinal) || quote.ordinal < start || quote.ordinal > end) return false;
    if (typeof quote.quote !== 'string' || quote.quote === '' || codePoints(quote.quote) > max_quote_code_points) return false;
    if (quote.quote_sha256 !== (await sha256Text(quote.quote))) return false;
    if (!messages[quote.ordinal - 1]?.content.includes(quote.quote)) return false;
  }
  return true;
}

async function segmentFault(value: unknown, conversationRefSha256: string, messages: readonly ContextMessage[]): Promise<SegmentFault | null> {
  if (!isRecord(value) || !hasExactKeys(value, segment_keys) || value.schema !== SEGMENT_SCHEMA) return 'record';
  const { source_start_ordinal: start, source_end_ordinal: end } = value;
  if (
    typeof value.segment_id !== 'string' ||
    !isPositiveInteger(start) ||
    !isPositiveInteger(end) ||
    end < start ||
    !isSha256Hex(value.source_sha256) ||
    !isNonBlankText(value.policy_revision) ||
    !isNonBlankText(value.distiller_provider) ||
    !isNonBlankText(value.distiller_model) ||
    !Array.isArray(value.entries) ||
    value.entries.length > max_entries ||
    !Array.isArray(value.no_semantic_entry_ordinals)
  ) {
    return 'record';
  }
  if (value.conversation_ref_sha256 !== conversationRefSha256 || end > messages.length) return 'source';
  if (value.source_sha256 !== (await canonicalContextMessagesSha256(messageRange(messages, start, end)))) return 'source';

  const evidenceOrdinals = new Set<number>();
  let quoteBytes = 0;
  for (const entry of value.entries as unknown[]) {
    if (!isRecord(entry) || !hasExactKeys(entry, ['entry_id', 'kind', 'label', 'evidence', 'exact_identifiers'], ['state_operation', 'target_event_ids']))
      return 'entry';
    if (typeof entry.entry_id !== 'string' || !(ENTRY_KINDS as readonly unknown[]).includes(entry.kind)) return 'entry';
    if (!isNonBlankText(entry.label) || codePoints(entry.label) > max_label_code_points) return 'entry';
    if (!(await evidenceHolds(entry.evidence, start, end, messages))) return 'entry';
    if (!distinctTexts(entry.exact_identifiers)) return 'entry';
    if (entry.state_operation !== undefined && !operations.includes(entry.state_operation as string)) return 'entry';
    if (entry.target_event_ids !== undefined && !distinctIds(entry.target_event_ids, event_id)) return 'entry';
    const quotes = entry.evidence as Evidence[];
    if (!(entry.exact_identifiers as string[]).every((identifier) => quotes.some((quote) => quote.quote.includes(identifier)))) return 'identifier';
    for (const quote of quotes) {
      evidenceOrdinals.add(quote.ordinal);
      quoteBytes += utf8Length(quote.quote);
    }
  }
  if (quoteBytes > max_segment_quote_bytes) return 'evidence_bound';
  const markers = value.no_semantic_entry_ordinals as unknown[];
  if (
    new Set(markers).size !== markers.length ||
    !markers.every((ordinal) => isPositiveInteger(ordinal) && ordinal >= start && ordinal <= end && !evidenceOrdinals.has(ordinal))
  ) {
    return 'no_semantic';
  }
  for (let ordinal = start; ordinal <= end; ordinal += 1) {
    if (!evidenceOrdinals.has(ordinal) && !markers.includes(ordinal)) return 'uncovered';
  }
  const entryIds = new Set<string>();
  for (const entry of value.entries as Record<string, unknown>[]) {
    if (entry.entry_id !== (await entryIdFor(conversationRefSha256, entry)) || entryIds.has(entry.entry_id as string)) return 'entry_identity';
    entryIds.add(entry.entry_id as string);
  }
  if (value.segment_id !== (await segmentIdFor(value))) return 'segment_identity';
  return null;
}

const stored_segment_words: Record<SegmentFault, string> = {
  record: 'Atlas segment record is invalid',
  source: 'Atlas segment record is invalid',
  entry: 'Atlas segment entry is invalid',
  evidence_bound: 'Atlas segment evidence exceeds its bound',
  identifier: 'Atlas segment identifier lacks verbatim evidence',
  no_semantic: 'Atlas segment no-semantic markers are invalid',
  uncovered: 'Atlas segment has an uncovered source ordinal',
  entry_identity: 'Atlas segment entry identity changed',
  segment_identity: 'Atlas segment identity changed',
};

const delivered_segment_words: Record<SegmentFault, string> = {
  record: 'Context Atlas segment identity is invalid',
  source: 'Context Atlas segment source binding is invalid',
  entry: 'Context Atlas entry identity is not host-derived',
  evidence_bound: 'Context Atlas entry identity is not host-derived',
  identifier: 'Context Atlas entry identity is not host-derived',
  no_semantic: 'Context Atlas entry identity is not host-derived',
  uncovered: 'Context Atlas entry identity is not host-derived',
  entry_identity: 'Context Atlas entry identity is not host-derived',
  segment_identity: 'Context Atlas segment identity is invalid',
};

/** Checks a segment as stored: the words are those of the store. */
export async function assertStoredSegment(segment: unknown, conversationRefSha256: string, messages: readonly ContextMessage[]): Promise<AtlasSegment> {
  const fault = await segmentFault(segment, conversationRefSha256, messages);
  if (fault) throw new Error(stored_segment_words[fault]);
  return segment as AtlasSegment;
}

// ---- State events ----------------------------------------------------------------------------

const event_keys = ['schema', 'event_id', 'entry_id', 'kind', 'operation', 'target_event_ids', 'label', 'exact_identifiers', 'evidence', 'source_segment_id'];

function eventShapeHolds(value: unknown): value is AtlasStateEvent {
  return (
    isRecord(value) &&
    hasExactKeys(value, event_keys) &&
    value.schema === STATE_EVENT_SCHEMA &&
    typeof value.event_id === 'string' &&
    typeof value.entry_id === 'string' &&
    entry_id.test(value.entry_id) &&
    event_kinds.includes(value.kind as string) &&
    operations.includes(value.operation as string) &&
    distinctIds(value.target_event_ids, event_id) &&
    typeof value.source_segment_id === 'string' &&
    segment_id.test(value.source_segment_id)
  );
}

/** The event restates an entry of its segment word for word. */
function restatesItsEntry(event: AtlasStateEvent, segment: AtlasSegment): boolean {
  const entry = segment.entries.find((candidate) => candidate.entry_id === event.entry_id);
  if (!entry || entry.kind !== event.kind) return false;
  if (entry.state_operation !== undefined && entry.state_operation !== event.operation) return false;
  if (entry.target_event_ids !== undefined && canonicalJson(entry.target_event_ids) !== canonicalJson(event.target_event_ids)) return false;
  return (
    entry.label === event.label &&
    canonicalJson(entry.exact_identifiers) === canonicalJson(event.exact_identifiers) &&
    canonicalJson(entry.evidence) === canonicalJson(event.evidence)
  );
}

/** The active state after `events` in ledger order: asserted events, less those resolved or revoked. */
export function reduceAtlasState(events: readonly AtlasStateEvent[]): ActiveEventSummary[] {
  const seen = new Map<string, string>();
  const active: AtlasStateEvent[] = [];
  for (const event of events) {
    const text = canonicalJson(event);
    const before = seen.get(event.event_id);
    if (before !== undefined) {
      if (before !== text) throw new Error('Atlas state event identity changed');
      continue;
    }
    seen.set(event.event_id, text);
    if (event.operation === 'assert') {
      if (event.target_event_ids.length > 0) throw new Error('Atlas assert event cannot target prior state');
      active.push(event);
      continue;
    }
    if (event.target_event_ids.length !== 1) throw new Error('Atlas resolve/revoke event requires one unambiguous target');
    const at = active.findIndex((candidate) => candidate.event_id === event.target_event_ids[0]);
    if (at < 0) throw new Error('Atlas state transition targets a non-active event');
    active.splice(at, 1);
  }
  return active.map((event) => ({
    event_id: event.event_id,
    kind: event.kind,
    label: event.label,
    exact_identifiers: event.exact_identifiers,
    evidence_ordinals: [...new Set(event.evidence.map((quote) => quote.ordinal))],
  }));
}

// ---- Deliveries ------------------------------------------------------------------------------

const delivery_keys = [
  'schema',
  'delivery_id',
  'conversation_ref_sha256',
  'source_start_ordinal',
  'source_end_ordinal',
  'source_message_count',
  'source_sha256',
  'indexed_through_ordinal',
  'indexed_prefix_sha256',
  'content_sha256',
  'bundle',
  'distiller_provider',
  'distiller_model',
  'invocation_count',
  'supersedes_delivery_id',
];
const bundle_keys = ['schema', 'conversation_ref_sha256', 'source_start_ordinal', 'source_end_ordinal', 'segments', 'state_events', 'active_state'];

/** A delivery proved against the conversation's messages, or an error naming the first rule it broke. */
export async function validateAtlasDelivery(
  value: unknown,
  conversationRefSha256: string,
  messages: readonly ContextMessage[],
  priorEvents: readonly AtlasStateEvent[],
): Promise<AtlasDelivery> {
  const envelope = () => new Error('Context Atlas delivery envelope is invalid');
  if (!isRecord(value) || !hasExactKeys(value, delivery_keys) || value.schema !== DELIVERY_SCHEMA) throw envelope();
  const { source_start_ordinal: start, source_end_ordinal: end } = value;
  if (
    !isDeliveryId(value.delivery_id) ||
    value.conversation_ref_sha256 !== conversationRefSha256 ||
    !isPositiveInteger(start) ||
    !isPositiveInteger(end) ||
    end < start ||
    value.source_message_count !== end - start + 1 ||
    value.indexed_through_ordinal !== end ||
    !isSha256Hex(value.source_sha256) ||
    !isSha256Hex(value.indexed_prefix_sha256) ||
    !isSha256Hex(value.content_sha256) ||
    !isNonBlankText(value.distiller_provider) ||
    !isNonBlankText(value.distiller_model) ||
    !isPositiveInteger(value.invocation_count) ||
    !(value.supersedes_delivery_id === null || isDeliveryId(value.supersedes_delivery_id))
  ) {
    throw envelope();
  }
  const mismatch = () => new Error('Context Atlas delivery does not match local original history');
  if (end > messages.length) throw mismatch();
  if (value.source_sha256 !== (await canonicalContextMessagesSha256(messageRange(messages, start, end)))) throw mismatch();
  if (value.indexed_prefix_sha256 !== (await canonicalContextMessagesSha256(messages.slice(0, end)))) throw mismatch();

  const bundle = value.bundle;
  if (
    !isRecord(bundle) ||
    !hasExactKeys(bundle, bundle_keys) ||
    bundle.schema !== BUNDLE_SCHEMA ||
    bundle.conversation_ref_sha256 !== conversationRefSha256 ||
    bundle.source_start_ordinal !== start ||
    bundle.source_end_ordinal !== end ||
    !Array.isArray(bundle.segments) ||
    bundle.segments.length === 0 ||
    !Array.isArray(bundle.state_events) ||
    !Array.isArray(bundle.active_state) ||
    value.content_sha256 !== (await sha256Text(canonicalJson(bundle)))
  ) {
    throw new Error('Context Atlas bundle envelope is invalid');
  }

  const segments: AtlasSegment[] = [];
  const segmentIds = new Set<string>();
  let next = start;
  for (const candidate of bundle.segments as unknown[]) {
    const fault = await segmentFault(candidate, conversationRefSha256, messages);
    if (fault) throw new Error(delivered_segment_words[fault]);
    const segment = candidate as AtlasSegment;
    if (segmentIds.has(segment.segment_id)) throw new Error('Context Atlas segment identity is invalid');
    if (segment.source_start_ordinal !== next || segment.source_end_ordinal > end) throw new Error('Context Atlas segment chain is incomplete');
    segmentIds.add(segment.segment_id);
    segments.push(segment);
    next = segment.source_end_ordinal + 1;
  }
  if (next !== end + 1) throw new Error('Context Atlas segment chain is incomplete');

  for (const candidate of bundle.state_events as unknown[]) {
    const segment = eventShapeHolds(candidate) ? segments.find((entry) => entry.segment_id === candidate.source_segment_id) : undefined;
    if (!segment || !restatesItsEntry(candidate as AtlasStateEvent, segment)) throw new Error('Context Atlas state event is detached');
    if ((candidate as AtlasStateEvent).event_id !== (await eventIdFor(candidate as Record<string, unknown>))) {
      throw new Error('Context Atlas event identity is not host-derived');
    }
  }
  const active = reduceAtlasState([...priorEvents, ...(bundle.state_events as AtlasStateEvent[])]);
  if (canonicalJson(active) !== canonicalJson(bundle.active_state)) throw new Error('Context Atlas active state does not match its event ledger');
  return value as unknown as AtlasDelivery;
}

// ---- Writing segments and deliveries ---------------------------------------------------------

export interface SegmentWrite {
  /** The status the manifest takes (else it keeps its own). */
  readonly status?: AtlasStatus;
  /** The receipt reference to set; undefined keeps the manifest's. */
  readonly receiptRef?: string | null;
  readonly indexedThrough?: number;
  readonly indexedPrefix?: string;
  /** The prefix hash that owns the records (messages 1..segment end). */
  readonly ownerPrefix?: string;
}

const accepts_segments = (status: AtlasStatus) => status !== 'source_changed' && status !== 'retired' && status !== 'conflict';

/** Writes one segment with its events (append-only) and lists them in the manifest. */
export async function persistAtlasSegment(
  conv: AtlasConversation,
  messages: readonly ContextMessage[],
  segment: AtlasSegment,
  events: readonly AtlasStateEvent[],
  write: SegmentWrite = {},
): Promise<AtlasManifest> {
  const before = await readManifest(conv);
  if (!before || !accepts_segments(before.manifest.status) || segment.conversation_ref_sha256 !== conv.conversationRefSha256) {
    throw new Error('Atlas manifest cannot accept a segment in its current state');
  }
  await assertStoredSegment(segment, conv.conversationRefSha256, messages);
  for (const event of events) {
    if (!eventShapeHolds(event)) throw new Error('Atlas state event is detached from its semantic entry');
    if (event.source_segment_id !== segment.segment_id) throw new Error('Atlas event is bound to another segment');
    if (!restatesItsEntry(event, segment)) throw new Error('Atlas state event is detached from its semantic entry');
    if (event.event_id !== (await eventIdFor(event as unknown as Record<string, unknown>))) throw new Error('Atlas state event identity changed');
  }
  const ownerPrefix = write.ownerPrefix ?? (segment.source_start_ordinal === 1 ? segment.source_sha256 : null);
  if (ownerPrefix === null) throw new Error('Atlas segment lacks its canonical source-prefix binding');
  const owner = recordOwner(conv, before.manifest.context_session_id, segment.source_end_ordinal, ownerPrefix);
  await atomicWriteNew(
    conv.files,
    segmentPath(conv, segment.segment_id),
    recordMarkdown('segment', segment as unknown as Record<string, unknown>, owner, conv.createdAt),
  );
  for (const event of events) {
    await atomicWriteNew(
      conv.files,
      stateEventPath(conv, event.event_id),
      recordMarkdown('state event', event as unknown as Record<string, unknown>, owner, conv.createdAt),
    );
  }
  const after = await readManifest(conv);
  if (!after || after.manifest.revision !== before.manifest.revision) throw new Error('Atlas manifest changed before segment activation');
  const manifest = after.manifest;
  const status = write.status ?? manifest.status;
  const ownIndex =
    status === 'active'
      ? { through: segment.source_end_ordinal, prefix: segment.source_start_ordinal === 1 ? segment.source_sha256 : manifest.indexed_prefix_sha256 }
      : { through: manifest.indexed_through_ordinal, prefix: manifest.indexed_prefix_sha256 };
  const next = changedManifest(manifest, {
    status,
    segment_ids: [...new Set([...manifest.segment_ids, segment.segment_id])],
    state_event_ids: [...new Set([...manifest.state_event_ids, ...events.map((event) => event.event_id)])],
    committed_receipt_ref: write.receiptRef === undefined ? manifest.committed_receipt_ref : write.receiptRef,
    indexed_through_ordinal: write.indexedThrough ?? ownIndex.through,
    indexed_prefix_sha256: write.indexedPrefix ?? ownIndex.prefix,
  });
  return (await swapManifest(conv, after, next)).manifest;
}

export interface PreparedActivation {
  readonly delivery: AtlasDelivery;
  /** Empty when the atlas already held the delivery. */
  readonly activationAckSha256: string;
  readonly manifestRevision: number;
  readonly alreadyActive: ActiveAtlas | null;
}

export function activationAckSha256(manifest: AtlasManifest, delivery: AtlasDelivery): Promise<string> {
  return sha256Text(
    canonicalJson({
      schema: ACTIVATION_ACK_SCHEMA,
      conversation_ref_sha256: manifest.conversation_ref_sha256,
      context_session_id: manifest.context_session_id,
      manifest_revision: manifest.revision,
      delivery_id: delivery.delivery_id,
      content_sha256: delivery.content_sha256,
      indexed_through_ordinal: manifest.indexed_through_ordinal,
      indexed_prefix_sha256: manifest.indexed_prefix_sha256,
    }),
  );
}

/** Proves a delivery and writes its records; the manifest is then "activation_ready" for it. */
export async function persistAtlasDelivery(conv: AtlasConversation, messages: readonly ContextMessage[], value: unknown): Promise<PreparedActivation> {
  const active = await loadActiveAtlas(conv, messages);
  const delivery = await validateAtlasDelivery(value, conv.conversationRefSha256, messages, active?.events ?? []);
  const stored = await readManifest(conv);
  if (!stored || !accepts_segments(stored.manifest.status)) throw new Error('Context Atlas base index is unavailable for activation');
  const manifest = stored.manifest;
  if (manifest.indexed_through_ordinal > 0 && delivery.source_end_ordinal < manifest.indexed_through_ordinal) {
    throw new Error('Context Atlas delivery would move the active prefix backwards');
  }
  const segmentIds = delivery.bundle.segments.map((segment) => segment.segment_id);
  const eventIds = delivery.bundle.state_events.map((event) => event.event_id);
  if (
    active &&
    segmentIds.every((id) => active.manifest.segment_ids.includes(id)) &&
    active.manifest.indexed_through_ordinal === delivery.indexed_through_ordinal &&
    active.manifest.indexed_prefix_sha256 === delivery.indexed_prefix_sha256
  ) {
    return { delivery, activationAckSha256: '', manifestRevision: active.manifest.revision, alreadyActive: active };
  }
  const replay =
    manifest.status === 'activation_ready' &&
    manifest.indexed_through_ordinal === delivery.indexed_through_ordinal &&
    manifest.indexed_prefix_sha256 === delivery.indexed_prefix_sha256 &&
    segmentIds.every((id) => manifest.segment_ids.includes(id)) &&
    eventIds.every((id) => manifest.state_event_ids.includes(id));
  if (!replay) {
    // The chain of the manifest must go on where it ends: a delivery that starts elsewhere would
    // leave an active atlas that can never load again.
    const chainEnd = manifest.segment_ids.length === 0 ? 0 : manifest.indexed_through_ordinal;
    if (delivery.source_start_ordinal !== chainEnd + 1) throw new Error('Context Atlas delivery does not continue the indexed prefix');
    const segments = delivery.bundle.segments;
    for (const [index, segment] of segments.entries()) {
      const last = index === segments.length - 1;
      await persistAtlasSegment(
        conv,
        messages,
        segment,
        delivery.bundle.state_events.filter((event) => event.source_segment_id === segment.segment_id),
        {
          status: 'activation_ready',
          receiptRef: null,
          ownerPrefix: await canonicalContextMessagesSha256(messages.slice(0, segment.source_end_ordinal)),
          ...(last ? { indexedThrough: delivery.indexed_through_ordinal, indexedPrefix: delivery.indexed_prefix_sha256 } : {}),
        },
      );
    }
  }
  const ready = await readManifest(conv);
  if (!ready || ready.manifest.status !== 'activation_ready' || ready.manifest.indexed_prefix_sha256 !== delivery.indexed_prefix_sha256) {
    throw new Error('Context Atlas activation_ready did not become durable');
  }
  return { delivery, activationAckSha256: await activationAckSha256(ready.manifest, delivery), manifestRevision: ready.manifest.revision, alreadyActive: null };
}

function isCommittedReceipt(value: unknown, prepared: PreparedActivation): value is { billing_receipt_ref: string } {
  if (!isRecord(value)) return false;
  if (
    !hasExactKeys(
      value,
      ['schema', 'delivery_id', 'content_sha256', 'activation_ack_sha256', 'billing_receipt_ref', 'user_credit_micros_debited'],
      ['committed_at', 'rate_identity'],
    )
  ) {
    return false;
  }
  return (
    value.schema === ACTIVATION_COMMITTED_SCHEMA &&
    value.delivery_id === prepared.delivery.delivery_id &&
    value.content_sha256 === prepared.delivery.content_sha256 &&
    value.activation_ack_sha256 === prepared.activationAckSha256 &&
    isNonBlankText(value.billing_receipt_ref) &&
    isNonNegativeInteger(value.user_credit_micros_debited) &&
    (value.committed_at === undefined || (typeof value.committed_at === 'string' && Number.isFinite(Date.parse(value.committed_at))))
  );
}

/** Makes the prepared delivery active with the service's committed receipt; answers the active atlas. */
export async function commitAtlasActivation(
  conv: AtlasConversation,
  messages: readonly ContextMessage[],
  prepared: PreparedActivation,
  receipt: unknown,
): Promise<ActiveAtlas> {
  if (!isCommittedReceipt(receipt, prepared)) throw new Error('Context Atlas committed activation receipt is invalid');
  const stored = await readManifest(conv);
  if (!stored || stored.manifest.status !== 'activation_ready' || stored.manifest.revision !== prepared.manifestRevision) {
    throw new Error('Context Atlas activation_ready owner changed before commit');
  }
  if (!stored.manifest.authorization) throw new Error('Context Atlas activation lacks its authorization scope');
  await swapManifest(conv, stored, changedManifest(stored.manifest, { status: 'active', committed_receipt_ref: receipt.billing_receipt_ref }));
  const active = await loadActiveAtlas(conv, messages).catch(() => null);
  if (!active) throw new Error('Context Atlas committed activation is unreadable');
  return active;
}

// ---- Loading the active atlas ----------------------------------------------------------------

/** The listed segments in chain order, each proved against the messages, and the events bound to them. */
async function readChain(
  conv: AtlasConversation,
  manifest: AtlasManifest,
  messages: readonly ContextMessage[],
): Promise<{ segments: AtlasSegment[]; events: AtlasStateEvent[]; end: number }> {
  const segments: AtlasSegment[] = [];
  const entryIds = new Set<string>();
  let next = 1;
  for (const id of manifest.segment_ids) {
    const text = await conv.files.readFile(segmentPath(conv, id)).catch(() => null);
    const segment = text === null ? null : parseRecordMarkdown('segment', text);
    if (!segment || segment.segment_id !== id || segment.source_start_ordinal !== next) throw new Error('Atlas segment chain is not continuous');
    const checked = await assertStoredSegment(segment, conv.conversationRefSha256, messages);
    for (const entry of checked.entries) {
      if (entryIds.has(entry.entry_id)) throw new Error('Atlas semantic entry identity is duplicated');
      entryIds.add(entry.entry_id);
    }
    segments.push(checked);
    next = checked.source_end_ordinal + 1;
  }
  const events: AtlasStateEvent[] = [];
  for (const id of manifest.state_event_ids) {
    const text = await conv.files.readFile(stateEventPath(conv, id)).catch(() => null);
    const event = text === null ? null : parseRecordMarkdown('state event', text);
    const segment = event && eventShapeHolds(event) ? segments.find((entry) => entry.segment_id === event.source_segment_id) : undefined;
    if (!event || !segment) throw new Error('Atlas state event is detached from the manifest');
    if (!restatesItsEntry(event as unknown as AtlasStateEvent, segment)) throw new Error('Atlas state event is detached from its source segment');
    if (event.event_id !== id || event.event_id !== (await eventIdFor(event))) throw new Error('Atlas state event identity changed');
    events.push(event as unknown as AtlasStateEvent);
  }
  return { segments, events, end: next - 1 };
}

/** The chain of a manifest whose segments still verify: what the tail recovery of an edited note needs. */
export async function readVerifiedChainEnd(conv: AtlasConversation, manifest: AtlasManifest, messages: readonly ContextMessage[]): Promise<number> {
  const chain = await readChain(conv, manifest, messages);
  reduceAtlasState(chain.events);
  return chain.end;
}

/** The active atlas of the conversation, proved against its current messages; null when none is active. */
export async function loadActiveAtlas(conv: AtlasConversation, messages: readonly ContextMessage[]): Promise<ActiveAtlas | null> {
  const stored = await readManifest(conv);
  if (!stored || stored.manifest.status !== 'active' || !stored.manifest.committed_receipt_ref) return null;
  const manifest = stored.manifest;
  const indexed = manifest.indexed_through_ordinal;
  const messageManifest = (await readMessageManifest(conv))?.manifest;
  if (
    !messageManifest ||
    messageManifest.conversation_ref_sha256 !== manifest.conversation_ref_sha256 ||
    messageManifest.context_session_id !== manifest.context_session_id ||
    messageManifest.messages.length < indexed ||
    messages.length < indexed
  ) {
    throw new Error('Atlas original history was truncated or belongs to another owner');
  }
  for (let index = 0; index < indexed; index += 1) {
    if ((await sha256Text(messages[index]!.content)) !== messageManifest.messages[index]!.content_sha256) {
      throw new Error('Atlas original history changed at an indexed ordinal');
    }
  }
  const chain = await readChain(conv, manifest, messages);
  if (chain.end !== indexed) throw new Error('Atlas segment chain does not reach its manifest prefix');
  return { manifest, messageManifest, segments: chain.segments, events: chain.events, active: reduceAtlasState(chain.events) };
}
