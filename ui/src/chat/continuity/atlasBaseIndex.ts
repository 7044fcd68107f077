// The base index of a conversation, run whenever its continuity session opens and after every
// save of its note: the session claim, the ownership of the session, the source check of what
// the semantic layer indexed, the message manifest and the manifest. It stands apart from the
// store because an edited tail may be recovered by re-reading the semantic chain (the delivery
// module), which itself builds on the store.

import { canonicalContextMessagesSha256, canonicalJson, type ContextMessage } from './canonical';
import { readOptional, stillPublished } from './atlasFiles';
import { readVerifiedChainEnd } from './atlasDelivery';
import {
  buildMessageManifest,
  changedManifest,
  enforceSessionHistoryOwnership,
  freshManifest,
  knownMessageManifest,
  messageManifestPath,
  messageManifestText,
  readManifest,
  registerSessionClaim,
  replaceKnownMessageManifest,
  replaceMessageManifest,
  storedMessageStubs,
  swapManifest,
  type AtlasConversation,
  type AtlasManifest,
  type MessageManifest,
  type MessageStub,
  type StoredManifest,
} from './atlasStore';

export interface BaseIndex {
  readonly manifest: AtlasManifest;
  readonly messageManifest: MessageManifest;
}

function sameStubs(stored: readonly MessageStub[], built: readonly MessageStub[], through: number): boolean {
  if (stored.length < through || built.length < through) return false;
  for (let index = 0; index < through; index += 1) {
    const [left, right] = [stored[index]!, built[index]!];
    if (left.ordinal !== right.ordinal || left.role !== right.role || left.content_sha256 !== right.content_sha256) return false;
  }
  return true;
}

const without_clock = (manifest: AtlasManifest) => canonicalJson({ ...manifest, revision: 0, updated_at: '' });

/** A "source_changed" atlas whose semantic chain still verifies comes back "active" up to the chain's end. */
export async function recoverLegacyTailSourceChange(
  conv: AtlasConversation,
  stored: StoredManifest,
  messages: readonly ContextMessage[],
): Promise<StoredManifest | null> {
  const manifest = stored.manifest;
  if (manifest.status !== 'source_changed' || !manifest.committed_receipt_ref || manifest.segment_ids.length === 0) return null;
  try {
    const end = await readVerifiedChainEnd(conv, manifest, messages);
    if (end < 1 || end > messages.length) return null;
    return await swapManifest(
      conv,
      stored,
      changedManifest(manifest, {
        status: 'active',
        indexed_through_ordinal: end,
        indexed_prefix_sha256: await canonicalContextMessagesSha256(messages.slice(0, end)),
      }),
    );
  } catch {
    return null;
  }
}

/**
 * Builds (or checks) the base index of a conversation from its messages. Opening the same
 * unchanged conversation again writes nothing; messages added after the indexed prefix are never
 * a change, an edited or removed indexed message is.
 */
export async function ensureAtlasBaseIndex(conv: AtlasConversation, sessionId: string, messages: readonly ContextMessage[]): Promise<BaseIndex> {
  const first = await readManifest(conv);
  if (first && first.manifest.context_session_id !== sessionId) throw new Error('Atlas context_session_id conflicts with the Chat owner');
  if (first?.manifest.status === 'source_changed' && !(await recoverLegacyTailSourceChange(conv, first, messages))) {
    throw new Error('Atlas source_changed: an indexed semantic ordinal was edited or removed');
  }
  // One hash of the whole history serves the message manifest and the claim.
  const historySha256 = await canonicalContextMessagesSha256(messages);
  const built = await buildMessageManifest(conv, sessionId, messages, historySha256);
  await registerSessionClaim(conv, sessionId, messages, historySha256);
  const ownership = await enforceSessionHistoryOwnership(conv, sessionId);
  // Read again: the recovery or the ownership check may have changed it.
  const stored = await readManifest(conv);
  if (stored?.manifest.status === 'conflict') {
    throw new Error(
      ownership.chosen
        ? 'Atlas history_conflict resolution must explicitly rebuild the chosen canonical history'
        : 'Atlas conflict must be resolved before indexing can continue',
    );
  }
  const through = stored?.manifest.indexed_through_ordinal ?? 0;
  // A long conversation's message manifest is megabytes; after an append this page usually knows
  // what the file holds, and the check before the rename proves it, so it is not read first.
  // When the file holds something else, what it holds is checked as if it had been read here.
  // Unchanged, the file this page published last needs no reading either.
  let rawMessages: string | null | undefined;
  const known = knownMessageManifest(conv);
  if (known && (through === 0 || sameStubs(known.manifest.messages, built.messages, through))) {
    if (messageManifestText(conv, built) !== known.text) {
      const outcome = await replaceKnownMessageManifest(conv, known, built);
      if (outcome.swapped) return finishManifest(conv, sessionId, stored, built);
      rawMessages = outcome.current;
    } else if (await stillPublished(conv.files, messageManifestPath(conv), known)) {
      return finishManifest(conv, sessionId, stored, built);
    }
  }
  if (rawMessages === undefined) rawMessages = await readOptional(conv.files, messageManifestPath(conv));
  // An unreadable base index cannot prove the indexed prefix; with nothing indexed it is rebuilt
  // and its stubs are not needed.
  const storedStubs = rawMessages === null || through === 0 ? null : storedMessageStubs(conv, rawMessages, built, through);
  const changed = rawMessages !== null && through > 0 && (!storedStubs || !sameStubs(storedStubs, built.messages, through));
  if (changed && stored) {
    await swapManifest(conv, stored, changedManifest(stored.manifest, { status: 'source_changed' }));
    throw new Error('Atlas source_changed: an existing Chat ordinal was edited or removed');
  }
  await replaceMessageManifest(conv, rawMessages, built);
  return finishManifest(conv, sessionId, stored, built);
}

async function finishManifest(conv: AtlasConversation, sessionId: string, stored: StoredManifest | null, built: MessageManifest): Promise<BaseIndex> {
  if (!stored) return { manifest: (await swapManifest(conv, null, await freshManifest(conv, sessionId, 'base_only'))).manifest, messageManifest: built };
  const keep = stored.manifest.status === 'active' || stored.manifest.status === 'activation_ready';
  const next = changedManifest(stored.manifest, { status: keep ? stored.manifest.status : 'base_only' });
  const manifest = without_clock(next) === without_clock(stored.manifest) ? stored.manifest : (await swapManifest(conv, stored, next)).manifest;
  return { manifest, messageManifest: built };
}
