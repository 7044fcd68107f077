import { describe, expect, it } from 'vitest';
import { canonicalContextMessagesSha256, sha256Text, type ContextMessage } from './canonical';
import { atlasConversation, type AtlasConversation } from './atlasStore';
import { distillationMarkdown, loadActiveContextArtifact, parseChatTurnTerminal, persistChatTurnTerminal, type ContextDistillation } from './turnTerminal';
import { conversationOf, golden, memoryAtlasFiles, VAULT, type MemoryAtlasFiles } from './testSupport';

const METERING = `chat_${'1'.repeat(32)}`;
const ref = (letter: string) => `billing_rcpt:${letter.repeat(64)}`;
const summary = (refs: string[] = [ref('a')]) => ({
  schema: 'quorvantis.chat.turn-billing-summary/v1',
  turn_total_user_credit_micros_debited: 0,
  receipt_refs: refs,
});
const clientReceipt = { schema: 'quorvantis.conduit.distill-client-receipt/v1', billing_class: 'token_metered', delivered: true, included_in_turn_total: true };
const pendingReceipt = {
  schema: 'quorvantis.conduit.index-activation-pending/v1',
  billing_class: 'token_metered',
  delivered: false,
  included_in_turn_total: false,
  activation_required: true,
};

function terminal(receipt: Record<string, unknown>, artifact: unknown, billing: unknown, billingSummary: unknown) {
  return {
    schema: 'quorvantis.chat.turn-terminal/v1',
    context_receipt: receipt,
    context_artifact: artifact,
    distill_billing_receipt: billing,
    billing_summary: billingSummary,
  };
}

const fullReceipt = { schema: 'quorvantis.conduit.context-receipt/v1', status: 'full', distillation: null };
const identityOf = (value: object) => {
  const artifact = value as Record<string, unknown>;
  return {
    artifact_id: artifact.delivery_id ?? artifact.artifact_id,
    source_start_ordinal: artifact.source_start_ordinal,
    source_end_ordinal: artifact.source_end_ordinal,
    source_sha256: artifact.source_sha256,
    content_sha256: artifact.content_sha256,
  };
};
const distilledReceipt = (artifact: object) => ({
  schema: 'quorvantis.conduit.context-receipt/v1',
  status: 'distilled',
  distillation: identityOf(artifact),
});

async function distillation(messages: readonly ContextMessage[], end: number, id: string, supersedes: string | null = null): Promise<ContextDistillation> {
  const content = `summary of 1..${end}`;
  return {
    schema: 'quorvantis.conduit.context-distillation/v1',
    artifact_id: `ctxd_${id.repeat(40)}`,
    source_start_ordinal: 1,
    source_end_ordinal: end,
    source_message_count: end,
    source_sha256: await canonicalContextMessagesSha256(messages.slice(0, end)),
    content_sha256: await sha256Text(content),
    content,
    distiller_provider: 'google',
    distiller_model: 'gemini-3.5-flash',
    invocation_count: 1,
    supersedes_artifact_id: supersedes === null ? null : `ctxd_${supersedes.repeat(40)}`,
  };
}

async function setup(): Promise<{ files: MemoryAtlasFiles; conv: AtlasConversation }> {
  const files = memoryAtlasFiles();
  return { files, conv: await atlasConversation(files, VAULT, golden.chat_filename) };
}

const delivery = golden.deliveries[0]!;

describe('checking a turn terminal', () => {
  it.each([
    ['a full terminal', terminal(fullReceipt, null, null, summary()), null],
    ['a delivery awaiting activation, without a summary', terminal(distilledReceipt(delivery), delivery, pendingReceipt, null), null],
    [
      'a full terminal naming a distillation',
      terminal({ ...fullReceipt, distillation: identityOf(delivery) }, null, null, summary()),
      'Full context terminal cannot carry a distillation artifact',
    ],
    ['a full terminal without its summary', terminal(fullReceipt, null, null, null), 'Chat terminal billing phase is invalid'],
    [
      'a delivery awaiting activation with a summary',
      terminal(distilledReceipt(delivery), delivery, pendingReceipt, summary()),
      'Chat terminal billing phase is invalid',
    ],
    [
      'a receipt naming another artifact',
      terminal({ ...distilledReceipt(delivery), distillation: { ...identityOf(delivery), source_end_ordinal: 1 } }, delivery, pendingReceipt, null),
      'Distilled context terminal is inconsistent',
    ],
    ['receipt references out of order', terminal(fullReceipt, null, null, summary([ref('b'), ref('a')])), 'Chat terminal billing summary is invalid'],
    ['three receipt references', terminal(fullReceipt, null, null, summary([ref('a'), ref('b'), ref('c')])), 'Chat terminal billing summary is invalid'],
    ['a summary with a key of its own', terminal(fullReceipt, null, null, { ...summary(), extra: 1 }), 'Chat terminal billing summary shape is invalid'],
    ['a terminal with a key of its own', { ...terminal(fullReceipt, null, null, summary()), extra: 1 }, 'Chat terminal payload shape is invalid'],
    ['a receipt of another schema', terminal({ ...fullReceipt, schema: 'x' }, null, null, summary()), 'Chat terminal context receipt is invalid'],
  ])('%s', async (_label, value, error) => {
    if (error) await expect(parseChatTurnTerminal(value)).rejects.toThrow(error);
    else await expect(parseChatTurnTerminal(value)).resolves.toBeTruthy();
  });

  it('a distillation goes only with the client receipt', async () => {
    const artifact = await distillation(golden.messages, 2, 'a');
    await expect(parseChatTurnTerminal(terminal(distilledReceipt(artifact), artifact, pendingReceipt, null))).rejects.toThrow(
      'Distilled context terminal is inconsistent',
    );
    await expect(parseChatTurnTerminal(terminal(distilledReceipt(artifact), artifact, clientReceipt, summary()))).resolves.toBeTruthy();
  });
});

describe('storing a turn terminal', () => {
  it('the same terminal twice writes one receipts file and succeeds both times', async () => {
    const { files, conv } = await setup();
    const value = terminal(fullReceipt, null, null, summary());
    await persistChatTurnTerminal(conv, METERING, 1, golden.messages, value);
    await persistChatTurnTerminal(conv, METERING, 1, golden.messages, value);
    const receipts = [...files.files.keys()].filter((path) => path.includes('/context-receipts/'));
    expect(receipts).toEqual([`${VAULT}/.quorvantis/conduit/context-receipts/${golden.conversation_ref_sha256}/${METERING}_1.json`]);
    expect(Object.keys(JSON.parse(files.files.get(receipts[0]!)!))).toEqual([
      'schema',
      'context_receipt',
      'context_artifact',
      'distill_billing_receipt',
      'billing_summary',
    ]);
  });

  it.each([
    ['a metering id of another form', 'chat_XYZ', 0],
    ['a negative step', METERING, -1],
    ['a fractional step', METERING, 1.5],
  ])('refuses %s', async (_label, metering, step) => {
    const { conv } = await setup();
    await expect(persistChatTurnTerminal(conv, metering, step, golden.messages, terminal(fullReceipt, null, null, summary()))).rejects.toThrow(
      'Chat terminal local persistence identity is invalid',
    );
  });

  it('a distillation of other messages is refused before anything is written', async () => {
    const { files, conv } = await setup();
    const artifact = await distillation(conversationOf(4), 2, 'a');
    await expect(
      persistChatTurnTerminal(conv, METERING, 1, golden.messages, terminal(distilledReceipt(artifact), artifact, clientReceipt, summary())),
    ).rejects.toThrow('Context artifact does not match the local original history');
    expect(files.files.size).toBe(0);
  });

  it('a stored distillation becomes the active context', async () => {
    const { conv } = await setup();
    const artifact = await distillation(golden.messages, 2, 'a');
    const stored = await persistChatTurnTerminal(conv, METERING, 1, golden.messages, terminal(distilledReceipt(artifact), artifact, clientReceipt, summary()));
    expect(stored.active?.state).toMatchObject({ artifact_id: artifact.artifact_id, source_end_ordinal: 2 });
    expect((await loadActiveContextArtifact(conv, golden.messages))?.distillation).toEqual(artifact);
  });
});

describe('choosing the active distillation', () => {
  async function store(conv: AtlasConversation, files: MemoryAtlasFiles, artifact: ContextDistillation) {
    files.files.set(
      `${VAULT}/.quorvantis/conduit/context-distillations/${conv.conversationRefSha256}/${artifact.artifact_id}.md`,
      distillationMarkdown(conv, artifact, '2026-01-01T00:00:00.000Z'),
    );
  }

  it('two live distillations that supersede the same one make the load fail', async () => {
    const { files, conv } = await setup();
    const messages = conversationOf(6);
    await store(conv, files, await distillation(messages, 2, 'a'));
    await store(conv, files, await distillation(messages, 4, 'b', 'a'));
    await store(conv, files, await distillation(messages, 5, 'c', 'a'));
    await expect(loadActiveContextArtifact(conv, messages)).rejects.toThrow('Context artifact chain has parallel or missing active leaves');
  });

  it('the leaf of the chain is the active one', async () => {
    const { files, conv } = await setup();
    const messages = conversationOf(6);
    await store(conv, files, await distillation(messages, 2, 'a'));
    await store(conv, files, await distillation(messages, 4, 'b', 'a'));
    expect((await loadActiveContextArtifact(conv, messages))?.distillation.artifact_id).toBe(`ctxd_${'b'.repeat(40)}`);
  });

  it.each([
    ['a dangling predecessor', [[2, 'a', 'f']], 'Context artifact audit chain has a dangling predecessor'],
    [
      'a successor that covers no more',
      [
        [4, 'a', null],
        [4, 'b', 'a'],
      ],
      'Context artifact audit chain does not advance continuously',
    ],
    [
      'a cycle',
      [
        [2, 'a', 'b'],
        [4, 'b', 'a'],
      ],
      'Context artifact audit chain contains a cycle',
    ],
  ] as const)('refuses %s', async (_label, chain, error) => {
    const { files, conv } = await setup();
    const messages = conversationOf(6);
    for (const [end, id, supersedes] of chain) await store(conv, files, await distillation(messages, end, id, supersedes));
    await expect(loadActiveContextArtifact(conv, messages)).rejects.toThrow(error);
  });

  it('names the unreadable records', async () => {
    const { files, conv } = await setup();
    files.files.set(`${VAULT}/.quorvantis/conduit/context-distillations/${conv.conversationRefSha256}/broken.md`, 'not a record');
    await expect(loadActiveContextArtifact(conv, conversationOf(2))).rejects.toThrow('Context artifact audit chain contains invalid records: broken.md');
  });

  it('a distillation of 12 messages when the conversation holds 10 is retired and never comes back', async () => {
    const { files, conv } = await setup();
    const twelve = conversationOf(12);
    const artifact = await distillation(twelve, 12, 'a');
    await store(conv, files, artifact);
    expect(await loadActiveContextArtifact(conv, twelve.slice(0, 10))).toBeNull();
    const retirement = JSON.parse(
      files.files.get(`${VAULT}/.quorvantis/conduit/context-retirements/${conv.conversationRefSha256}/${artifact.artifact_id}.json`)!,
    );
    expect(retirement).toMatchObject({ reason: 'local_source_changed', artifact_id: artifact.artifact_id });
    expect(await loadActiveContextArtifact(conv, twelve)).toBeNull();
    await expect(persistChatTurnTerminal(conv, METERING, 2, twelve, terminal(distilledReceipt(artifact), artifact, clientReceipt, summary()))).rejects.toThrow(
      'A retired context artifact cannot become active again',
    );
  });
});
