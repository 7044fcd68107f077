import { describe, expect, it } from 'vitest';
import { canonicalContextMessagesSha256, canonicalJson, sha256Text, type ContextMessage } from './canonical';
import { ensureAtlasBaseIndex } from './atlasBaseIndex';
import {
  commitAtlasActivation,
  entryIdFor,
  eventIdFor,
  loadActiveAtlas,
  persistAtlasDelivery,
  reduceAtlasState,
  segmentIdFor,
  validateAtlasDelivery,
  type ActiveAtlas,
  type AtlasStateEvent,
  type PreparedActivation,
} from './atlasDelivery';
import { lookupAtlas, rehydrateAtlas } from './atlasLookup';
import { atlasConversation, buildMessageManifest, readManifest, setAtlasAuthorization, setAtlasContinuityPolicy, type AtlasConversation } from './atlasStore';
import { AUTHORIZATION, conversationOf, golden, memoryAtlasFiles, VAULT, type MemoryAtlasFiles } from './testSupport';

const receiptFor = (prepared: PreparedActivation) => ({
  schema: 'quorvantis.conduit.context-atlas-activation-committed/v1',
  delivery_id: prepared.delivery.delivery_id,
  content_sha256: prepared.delivery.content_sha256,
  activation_ack_sha256: prepared.activationAckSha256,
  billing_receipt_ref: `billing_rcpt:${'c'.repeat(64)}`,
  user_credit_micros_debited: 0,
  committed_at: '2026-01-01T00:00:00Z',
});

async function goldenAtlas(options: { authorize?: boolean } = {}): Promise<{ files: MemoryAtlasFiles; conv: AtlasConversation }> {
  const files = memoryAtlasFiles();
  const conv = await atlasConversation(files, VAULT, golden.chat_filename);
  await ensureAtlasBaseIndex(conv, golden.context_session_id, golden.messages);
  if (options.authorize !== false) {
    await setAtlasContinuityPolicy(conv, 'atlas');
    await setAtlasAuthorization(conv, AUTHORIZATION);
  }
  return { files, conv };
}

async function activated(): Promise<{ files: MemoryAtlasFiles; conv: AtlasConversation; atlas: ActiveAtlas }> {
  const { files, conv } = await goldenAtlas();
  let atlas: ActiveAtlas | null = null;
  for (const delivery of golden.deliveries) {
    const prepared = await persistAtlasDelivery(conv, golden.messages, delivery);
    atlas = await commitAtlasActivation(conv, golden.messages, prepared, receiptFor(prepared));
  }
  return { files, conv, atlas: atlas! };
}

/** A one-segment delivery over `messages`, every id and hash derived as the service must. */
async function deliveryOver(
  messages: readonly ContextMessage[],
  entries: Array<{ kind: string; label: string; evidence: Array<{ ordinal: number; quote: string }>; exact_identifiers: string[] }>,
  noSemantic: number[],
  conversationRefSha256 = 'a'.repeat(64),
  activeState: unknown[] = [],
) {
  const end = messages.length;
  const withIds = [];
  for (const entry of entries) {
    const evidence = await Promise.all(entry.evidence.map(async (item) => ({ ...item, quote_sha256: await sha256Text(item.quote) })));
    const body = { ...entry, evidence };
    withIds.push({ entry_id: await entryIdFor(conversationRefSha256, body), ...body });
  }
  const segmentBody = {
    conversation_ref_sha256: conversationRefSha256,
    source_start_ordinal: 1,
    source_end_ordinal: end,
    source_sha256: await canonicalContextMessagesSha256(messages),
    policy_revision: 'cp-1',
    distiller_provider: 'google',
    distiller_model: 'gemini-3.5-flash',
    entries: withIds,
    no_semantic_entry_ordinals: noSemantic,
  };
  const segment = { schema: 'quorvantis.conduit.context-atlas-segment/v1', segment_id: await segmentIdFor(segmentBody), ...segmentBody };
  const bundle = {
    schema: 'quorvantis.conduit.context-atlas-bundle/v1',
    conversation_ref_sha256: conversationRefSha256,
    source_start_ordinal: 1,
    source_end_ordinal: end,
    segments: [segment],
    state_events: [],
    active_state: activeState,
  };
  return {
    schema: 'quorvantis.conduit.context-atlas-delivery/v1',
    delivery_id: `ctxd_${'d'.repeat(40)}`,
    conversation_ref_sha256: conversationRefSha256,
    source_start_ordinal: 1,
    source_end_ordinal: end,
    source_message_count: end,
    source_sha256: segment.source_sha256,
    indexed_through_ordinal: end,
    indexed_prefix_sha256: segment.source_sha256,
    content_sha256: await sha256Text(canonicalJson(bundle)),
    bundle,
    distiller_provider: 'google',
    distiller_model: 'gemini-3.5-flash',
    invocation_count: 1,
    supersedes_delivery_id: null,
  };
}

const four = conversationOf(4);
const quoteOf = (ordinal: number) => ({ ordinal, quote: four[ordinal - 1]!.content });

describe('proving a delivery against the conversation', () => {
  it('the golden deliveries activate one after the other, the open decision carried over', async () => {
    const { atlas } = await activated();
    expect(atlas.manifest).toMatchObject({ status: 'active', indexed_through_ordinal: 4, committed_receipt_ref: `billing_rcpt:${'c'.repeat(64)}` });
    expect(atlas.segments.map((segment) => [segment.source_start_ordinal, segment.source_end_ordinal])).toEqual([
      [1, 2],
      [3, 4],
    ]);
    expect(atlas.active).toEqual((golden.deliveries[1]!.bundle as { active_state: unknown }).active_state);
  });

  it.each([
    ['evidence on 1 and 3 with markers on 2 and 4', [2, 4], null],
    ['the marker of 4 missing', [2], 'Context Atlas entry identity is not host-derived'],
    ['a marker on an ordinal that is also evidence', [1, 2, 4], 'Context Atlas entry identity is not host-derived'],
  ])('a segment of 1 to 4 with %s', async (_label, markers, error) => {
    const delivery = await deliveryOver(four, [{ kind: 'topic', label: 'Two of four', evidence: [quoteOf(1), quoteOf(3)], exact_identifiers: [] }], markers);
    const checked = validateAtlasDelivery(delivery, 'a'.repeat(64), four, []);
    if (error) await expect(checked).rejects.toThrow(error);
    else await expect(checked).resolves.toMatchObject({ source_end_ordinal: 4 });
  });

  it.each([
    ['a quote one character off its message', [{ ordinal: 1, quote: 'message 2' }], []],
    ['an identifier its quotes do not hold', [quoteOf(1)], ['absent']],
  ])('refuses %s', async (_label, evidence, identifiers) => {
    const delivery = await deliveryOver(four.slice(0, 1), [{ kind: 'topic', label: 'One', evidence, exact_identifiers: identifiers }], []);
    await expect(validateAtlasDelivery(delivery, 'a'.repeat(64), four.slice(0, 1), [])).rejects.toThrow('Context Atlas entry identity is not host-derived');
  });

  it.each([
    [
      'another prefix hash',
      (d: Record<string, unknown>) => ({ ...d, indexed_prefix_sha256: 'e'.repeat(64) }),
      'Context Atlas delivery does not match local original history',
    ],
    [
      'a range past the conversation',
      (d: Record<string, unknown>) => ({ ...d, source_end_ordinal: 5, indexed_through_ordinal: 5, source_message_count: 5 }),
      'Context Atlas delivery does not match local original history',
    ],
    ['a key of its own', (d: Record<string, unknown>) => ({ ...d, extra: 1 }), 'Context Atlas delivery envelope is invalid'],
    ['a bundle hash of another bundle', (d: Record<string, unknown>) => ({ ...d, content_sha256: 'e'.repeat(64) }), 'Context Atlas bundle envelope is invalid'],
  ])('refuses %s', async (_label, spoil, error) => {
    const delivery = await deliveryOver(four, [{ kind: 'topic', label: 'All', evidence: [quoteOf(1)], exact_identifiers: [] }], [2, 3, 4]);
    await expect(validateAtlasDelivery(spoil(delivery), 'a'.repeat(64), four, [])).rejects.toThrow(error);
  });

  it('refuses a resolve whose target was already revoked', async () => {
    const event = async (operation: 'assert' | 'resolve' | 'revoke', targets: string[]): Promise<AtlasStateEvent> => {
      const body = {
        entry_id: `ctxe_${'1'.repeat(40)}`,
        kind: 'decision',
        operation,
        target_event_ids: targets,
        label: 'x',
        exact_identifiers: [],
        evidence: [],
        source_segment_id: `ctxseg_${'2'.repeat(40)}`,
      };
      return { schema: 'quorvantis.conduit.context-atlas-state-event/v1', event_id: await eventIdFor(body), ...body } as AtlasStateEvent;
    };
    const asserted = await event('assert', []);
    const revoked = await event('revoke', [asserted.event_id]);
    expect(reduceAtlasState([asserted])).toHaveLength(1);
    expect(reduceAtlasState([asserted, revoked])).toEqual([]);
    expect(() => reduceAtlasState([asserted, revoked, { ...revoked, event_id: `ctxevt_${'3'.repeat(40)}`, operation: 'resolve' }])).toThrow(
      'Atlas state transition targets a non-active event',
    );
    expect(() => reduceAtlasState([{ ...asserted, target_event_ids: [revoked.event_id] }])).toThrow('Atlas assert event cannot target prior state');
  });
});

describe('writing and activating a delivery', () => {
  it('a replay before the commit writes nothing new and gives the same acknowledgement', async () => {
    const { files, conv } = await goldenAtlas();
    const first = await persistAtlasDelivery(conv, golden.messages, golden.deliveries[0]);
    files.published.length = 0;
    const again = await persistAtlasDelivery(conv, golden.messages, golden.deliveries[0]);
    expect(files.published).toEqual([]);
    expect(again.activationAckSha256).toBe(first.activationAckSha256);
    expect(await loadActiveAtlas(conv, golden.messages)).toBeNull();
  });

  it('an already active delivery answers the atlas and needs no activation', async () => {
    const { conv } = await activated();
    const prepared = await persistAtlasDelivery(conv, golden.messages, golden.deliveries[1]);
    expect(prepared.activationAckSha256).toBe('');
    expect(prepared.alreadyActive?.manifest.indexed_through_ordinal).toBe(4);
  });

  it.each([
    [
      'a receipt for another delivery',
      (r: Record<string, unknown>) => ({ ...r, delivery_id: `ctxd_${'0'.repeat(40)}` }),
      'Context Atlas committed activation receipt is invalid',
    ],
    ['a receipt with a key of its own', (r: Record<string, unknown>) => ({ ...r, extra: 1 }), 'Context Atlas committed activation receipt is invalid'],
    ['a negative debit', (r: Record<string, unknown>) => ({ ...r, user_credit_micros_debited: -1 }), 'Context Atlas committed activation receipt is invalid'],
  ])('refuses %s and leaves the atlas ready, not active', async (_label, spoil, error) => {
    const { conv } = await goldenAtlas();
    const prepared = await persistAtlasDelivery(conv, golden.messages, golden.deliveries[0]);
    await expect(commitAtlasActivation(conv, golden.messages, prepared, spoil(receiptFor(prepared)))).rejects.toThrow(error);
    expect((await readManifest(conv))!.manifest.status).toBe('activation_ready');
  });

  it('a commit needs the authorization the user gave', async () => {
    const { conv } = await goldenAtlas({ authorize: false });
    const prepared = await persistAtlasDelivery(conv, golden.messages, golden.deliveries[0]);
    await expect(commitAtlasActivation(conv, golden.messages, prepared, receiptFor(prepared))).rejects.toThrow(
      'Context Atlas activation lacks its authorization scope',
    );
  });

  it('refuses a delivery that moves the prefix backwards', async () => {
    const { conv } = await activated();
    await expect(persistAtlasDelivery(conv, golden.messages, golden.deliveries[0])).rejects.toThrow(
      'Context Atlas delivery would move the active prefix backwards',
    );
  });

  it('refuses a delivery that starts again at 1 instead of going on after the active prefix, and writes none of it', async () => {
    const { files, conv } = await goldenAtlas();
    const a = await persistAtlasDelivery(conv, golden.messages, golden.deliveries[0]);
    await commitAtlasActivation(conv, golden.messages, a, receiptFor(a));
    const openState = (golden.deliveries[0]!.bundle as { active_state: unknown[] }).active_state;
    const whole = await deliveryOver(
      golden.messages,
      [{ kind: 'topic', label: 'Everything', evidence: [{ ordinal: 1, quote: 'docs' }], exact_identifiers: [] }],
      [2, 3, 4],
      golden.conversation_ref_sha256,
      openState,
    );
    files.published.length = 0;
    await expect(persistAtlasDelivery(conv, golden.messages, whole)).rejects.toThrow('Context Atlas delivery does not continue the indexed prefix');
    expect(files.published).toEqual([]);
    expect((await loadActiveAtlas(conv, golden.messages))?.manifest.indexed_through_ordinal).toBe(2);
  });

  it('an active atlas whose indexed message was edited stops loading', async () => {
    const { conv } = await activated();
    const edited = [golden.messages[0]!, { ...golden.messages[1]!, content: 'edited' }, ...golden.messages.slice(2)];
    await expect(loadActiveAtlas(conv, edited)).rejects.toThrow('Atlas original history changed at an indexed ordinal');
    await expect(loadActiveAtlas(conv, golden.messages.slice(0, 3))).rejects.toThrow('Atlas original history was truncated or belongs to another owner');
  });
});

describe('looking up and reading back earlier messages', () => {
  it('a message found directly and through an entry is reported once, with the stronger entry', async () => {
    const { atlas } = await activated();
    const answer = await lookupAtlas(atlas, { query: 'checksum' });
    expect(answer.hits.map((hit) => [hit.ordinal, hit.score, hit.kind ?? null])).toEqual([
      [4, 108, null],
      [3, 37, 'identifier'],
    ]);
    expect(answer.hits[1]!.source_prefix_sha256_through_ordinal).toBe(golden.stub_prefix_sha256[2]);
    expect(answer.next_cursor).toBeNull();
  });

  it('an entry that matched an identifier takes the place of a plain message hit', async () => {
    const { atlas } = await activated();
    const answer = await lookupAtlas(atlas, { query: 'docs/release-notes.md' });
    expect(answer.hits.map((hit) => [hit.ordinal, hit.score, hit.kind, hit.exact_identifiers])).toEqual([
      [1, 324, 'topic', ['docs/release-notes.md', 'docs', 'release-notes.md']],
      [2, 324, 'decision', ['docs/release-notes.md', 'docs', 'release-notes.md']],
    ]);
  });

  it('a kind filter selects entries only: matching messages are still found', async () => {
    const { atlas } = await activated();
    const answer = await lookupAtlas(atlas, { query: 'checksum', kinds: ['decision'] });
    expect(answer.hits.map((hit) => [hit.ordinal, hit.kind ?? null])).toEqual([
      [4, null],
      [3, null],
    ]);
  });

  it('pages with a cursor that belongs to its revision, query and kinds', async () => {
    const { atlas } = await activated();
    const first = await lookupAtlas(atlas, { query: 'checksum', limit: 1 });
    expect(first.next_cursor).toMatch(/^v1:\d+:[0-9a-f]{64}:[0-9a-f]{64}:1$/);
    expect((await lookupAtlas(atlas, { query: 'checksum', limit: 1, cursor: first.next_cursor })).hits.map((hit) => hit.ordinal)).toEqual([3]);
    const older = { ...atlas, manifest: { ...atlas.manifest, revision: atlas.manifest.revision + 1 } };
    await expect(lookupAtlas(older, { query: 'checksum', cursor: first.next_cursor })).rejects.toThrow(
      'Atlas lookup cursor is stale or belongs to another query',
    );
    await expect(lookupAtlas(atlas, { query: 'other', cursor: first.next_cursor })).rejects.toThrow('Atlas lookup cursor is stale or belongs to another query');
  });

  it.each([
    [{ query: 'x', limit: 33 }, 'Atlas lookup limit is invalid'],
    [{ query: 'x', limit: 0 }, 'Atlas lookup limit is invalid'],
    [{ query: '   ' }, 'Atlas lookup query is invalid'],
    [{ query: 'x'.repeat(513) }, 'Atlas lookup query is invalid'],
    [{ query: 'x', kinds: ['opinion'] }, 'Atlas lookup kinds are invalid'],
  ])('refuses %j', async (request, error) => {
    const { atlas } = await activated();
    await expect(lookupAtlas(atlas, request)).rejects.toThrow(error);
  });

  it('reads back at most 64 messages, each proved unchanged', async () => {
    const messages = conversationOf(70);
    const conv = await atlasConversation(memoryAtlasFiles(), VAULT, golden.chat_filename);
    const base = await ensureAtlasBaseIndex(conv, golden.context_session_id, messages);
    const atlas: ActiveAtlas = {
      manifest: base.manifest,
      messageManifest: await buildMessageManifest(conv, golden.context_session_id, messages),
      segments: [],
      events: [],
      active: [],
    };
    const answer = await rehydrateAtlas(atlas, messages, 1, 64);
    expect(answer.messages).toHaveLength(64);
    expect(answer.source_sha256).toBe(await canonicalContextMessagesSha256(messages.slice(0, 64)));
    await expect(rehydrateAtlas(atlas, messages, 1, 65)).rejects.toThrow('Atlas rehydrate range is invalid');
    await expect(rehydrateAtlas(atlas, messages, 70, 71)).rejects.toThrow('Atlas rehydrate range is invalid');
    const edited = messages.map((message, index) => (index === 9 ? { ...message, content: 'edited' } : message));
    await expect(rehydrateAtlas(atlas, edited, 5, 12)).rejects.toThrow('Atlas original history changed at the requested ordinal');
  });
});
