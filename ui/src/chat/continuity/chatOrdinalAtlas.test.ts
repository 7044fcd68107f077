import { describe, expect, it } from 'vitest';
import { installFakeShell, useAppStore } from '../../shell';
import { pageStepEvidencePorts, registerChatOrdinalAtlas, resolveChatOrdinalDetail, type StepRefDetail } from '../steps/stepEvidence';
import { attachStepRefs } from '../steps/stepLine';
import { isChatOrdinalRef, type ChatOrdinalStepRef } from '../steps/stepRefs';
import { ensureAtlasBaseIndex } from './atlasBaseIndex';
import { commitAtlasActivation, loadActiveAtlas, persistAtlasDelivery } from './atlasDelivery';
import { lookupAtlas, rehydrateAtlas } from './atlasLookup';
import { atlasConversation, retireAtlas, segmentPath, setAtlasAuthorization, setAtlasContinuityPolicy, type AtlasConversation } from './atlasStore';
import { createChatOrdinalAtlas } from './chatOrdinalAtlas';
import { AUTHORIZATION, committedReceipt, golden, memoryAtlasFiles, notePath, VAULT, type MemoryAtlasFiles } from './testSupport';

const note = notePath(golden.chat_filename);

/** The golden conversation with its deliveries activated, as the chat leaves it after its turns. */
async function activeGolden(options: { commitLast?: boolean } = {}): Promise<{ files: MemoryAtlasFiles; conv: AtlasConversation }> {
  const files = memoryAtlasFiles({ [note]: golden.note_text });
  const conv = await atlasConversation(files, VAULT, golden.chat_filename);
  await ensureAtlasBaseIndex(conv, golden.context_session_id, golden.messages);
  await setAtlasContinuityPolicy(conv, 'atlas');
  await setAtlasAuthorization(conv, AUTHORIZATION);
  for (const [index, delivery] of golden.deliveries.entries()) {
    const prepared = await persistAtlasDelivery(conv, golden.messages, delivery);
    if (options.commitLast === false && index === golden.deliveries.length - 1) break;
    const receipt = committedReceipt({
      deliveryId: prepared.delivery.delivery_id,
      contentSha256: prepared.delivery.content_sha256,
      activationAckSha256: prepared.activationAckSha256,
    });
    await commitAtlasActivation(conv, golden.messages, prepared, receipt);
  }
  return { files, conv };
}

/** The references a step keeps of a tool answer, as the compose loop attaches them. */
function refsOf(output: object): ChatOrdinalStepRef[] {
  const line = attachStepRefs({ kind: 'searched', count: 0, onDevice: true }, { status: 'ok', output: output as Record<string, unknown>, error: null }, VAULT);
  return (line.refs ?? []).filter(isChatOrdinalRef);
}

async function verify(files: MemoryAtlasFiles, ref: ChatOrdinalStepRef): Promise<StepRefDetail> {
  return resolveChatOrdinalDetail(VAULT, ref, { exists: files.exists, readText: files.readFile, atlas: createChatOrdinalAtlas(files) });
}

const first = golden.messages[0]!.content;
const entryRefAt = async (ordinal: number) => {
  const { conv } = await activeGolden();
  const atlas = (await loadActiveAtlas(conv, golden.messages))!;
  return refsOf(await lookupAtlas(atlas, { query: 'docs/release-notes.md checksum' })).find((ref) => ref.ordinal === ordinal && ref.entry_id)!;
};

describe('checking a chat ordinal against the atlas', () => {
  it('the stub prefix hash through each ordinal is the one the service derived', async () => {
    const atlas = createChatOrdinalAtlas(memoryAtlasFiles());
    const messages = atlas.parseMessages(golden.note_text);
    expect(messages).toEqual(golden.messages);
    const prefixes = [];
    for (let ordinal = 1; ordinal <= messages.length; ordinal += 1) {
      prefixes.push(await atlas.prefixSha256Through(golden.conversation_ref_sha256, golden.context_session_id, messages, ordinal));
    }
    expect(prefixes).toEqual(golden.stub_prefix_sha256.slice(0, messages.length));
  });

  it('references from a lookup and a read-back of a real atlas verify, an entry by its own quote', async () => {
    const { files, conv } = await activeGolden();
    const atlas = (await loadActiveAtlas(conv, golden.messages))!;
    const found = refsOf(await lookupAtlas(atlas, { query: 'docs/release-notes.md' }));
    const read = refsOf(await rehydrateAtlas(atlas, golden.messages, 1, 2));
    expect(found.map((ref) => [ref.ordinal, Boolean(ref.entry_id)])).toEqual([
      [1, true],
      [2, true],
    ]);
    const details = await Promise.all([...found, ...read].map((ref) => verify(files, ref)));
    expect(details).toEqual([
      { state: 'ready', quote: 'docs/release-notes.md' },
      { state: 'ready', quote: 'I will move "docs/release-notes.md" after checking' },
      { state: 'ready', quote: first },
      { state: 'ready', quote: golden.messages[1]!.content },
    ]);
  });

  const cases: Array<
    [
      string,
      (setup: { files: MemoryAtlasFiles; conv: AtlasConversation }, ref: ChatOrdinalStepRef) => Promise<ChatOrdinalStepRef> | ChatOrdinalStepRef,
      StepRefDetail['state'],
    ]
  > = [
    [
      'the referenced message was edited',
      ({ files }, ref) => {
        files.files.set(note, golden.note_text.replace(first, `${first} Edited.`));
        return ref;
      },
      'changed',
    ],
    [
      'an earlier message was edited, the quoted one not',
      async ({ files }) => {
        files.files.set(note, golden.note_text.replace(first, `${first} Edited.`));
        return entryRefAt(2);
      },
      'changed',
    ],
    [
      'the conversation was deleted after its atlas retired',
      async ({ files, conv }, ref) => {
        await retireAtlas(conv, 'conversation_deleted');
        files.files.delete(note);
        return ref;
      },
      'deleted',
    ],
    [
      'the note is gone without a deletion',
      ({ files }, ref) => {
        files.files.delete(note);
        return ref;
      },
      'missing',
    ],
    ['the entry quotes another message', async (_setup, ref) => ({ ...ref, entry_id: (await entryRefAt(3)).entry_id }), 'changed'],
    ['the entry is unknown to the atlas', (_setup, ref) => ({ ...ref, entry_id: `ctxe_${'0'.repeat(40)}` }), 'changed'],
    [
      'a segment of the atlas cannot be read',
      ({ files, conv }, ref) => {
        for (const delivery of golden.deliveries) {
          for (const segment of (delivery.bundle as { segments: Array<{ segment_id: string }> }).segments)
            files.files.delete(segmentPath(conv, segment.segment_id));
        }
        return ref;
      },
      'unavailable',
    ],
  ];

  it('the page verifies a read-back before anything registered an atlas (the Flow view before the chat panel)', async () => {
    const { files, conv } = await activeGolden();
    const atlas = (await loadActiveAtlas(conv, golden.messages))!;
    const [ref] = refsOf(await rehydrateAtlas(atlas, golden.messages, 1, 1));
    const shell = installFakeShell({
      services: { fs: { exists: ({ path }) => files.exists(path), readTextFile: ({ path }) => files.readFile(path) } },
    });
    registerChatOrdinalAtlas(null);
    useAppStore.setState({ vaultPath: VAULT });
    try {
      expect(await pageStepEvidencePorts().verify(ref!)).toEqual({ state: 'ready', quote: first });
    } finally {
      shell.restore();
      useAppStore.setState({ vaultPath: null });
    }
  });

  it('an activation still pending answers no verdict on the entries it already had', async () => {
    const setup = await activeGolden({ commitLast: false });
    expect(golden.deliveries.length).toBeGreaterThan(1);
    expect((await verify(setup.files, await entryRefAt(1))).state).toBe('unavailable');
  });

  it.each(cases)('%s', async (_name, change, state) => {
    const setup = await activeGolden();
    const ref = await change(setup, await entryRefAt(1));
    expect((await verify(setup.files, ref)).state).toBe(state);
  });
});
