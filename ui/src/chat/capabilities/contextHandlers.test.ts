// The two context tools against a real continuity session of the golden conversation: the
// enricher binds a rehydrate to what the conversation has, the handlers answer the atlas's own
// lookups and exact reads, and an older-style distillation reads back only what it covers.
import { describe, expect, it } from 'vitest';
import { canonicalContextMessagesSha256, continuityOwnerOf, openContinuitySession, parseContextContinuityPlan } from '../continuity';
import { committedReceipt, conversationOf, distilledTerminal, golden, memoryAtlasFiles, notePath, PLAN, VAULT } from '../continuity/testSupport';
import { createRunContext } from './dispatch';
import { createEgressGuard } from './egressGuard';
import { buildLocalCapabilityHandlers } from './localHandlers';
import { makeVaultContextEnricher } from './vaultContextEnricher';
import type { ContextRehydrationSource, HandlerEnvironment } from './handlerEnvironment';

const settings = { serverUrl: 'http://fake', apiKey: 'k', outputLanguage: '' };

function environment(sources: Pick<HandlerEnvironment, 'contextAtlasSource' | 'contextRehydrationSource'>): HandlerEnvironment {
  return {
    vaultPath: VAULT,
    settings,
    invoke: async () => ({}),
    egress: createEgressGuard({ isPrivate: () => false, readText: async () => '', readBytes: async () => new Uint8Array() }),
    ...sources,
  };
}

const request = (capability_id: string, args: Record<string, unknown>) => ({
  call_id: 'c1',
  capability_id,
  arguments: args,
  run: createRunContext({ run_id: 'r', step_n: 1 }),
});

async function run(env: HandlerEnvironment, capability_id: string, args: Record<string, unknown>) {
  const derived = await makeVaultContextEnricher(env)(request(capability_id, args), { id: capability_id } as never);
  return buildLocalCapabilityHandlers(env).get(capability_id)!(request(capability_id, { ...args, ...derived }), { id: capability_id } as never);
}

async function activeAtlasSource() {
  const files = memoryAtlasFiles({ [notePath(golden.chat_filename)]: golden.note_text });
  const ports = {
    files,
    activate: async (_settings: unknown, input: { deliveryId: string; contentSha256: string; activationAckSha256: string }) => committedReceipt(input),
  };
  const open = async () => openContinuitySession(ports, await continuityOwnerOf(files, VAULT, golden.chat_filename));
  await (await open()).select('atlas', parseContextContinuityPlan(PLAN));
  const session = await open();
  for (const [step, delivery] of golden.deliveries.entries()) {
    await session.acceptTerminal({ settings, billingEventId: `chat_${'5'.repeat(32)}`, stepN: step + 1, taskId: 't', terminal: distilledTerminal(delivery) });
  }
  return (await open()).contextAtlasSource()!;
}

describe('with an active atlas', () => {
  it('a lookup answers its hits; the exact read of them is bound to the atlas and proves the messages unchanged', async () => {
    const env = environment({ contextAtlasSource: await activeAtlasSource() });
    const lookup = await run(env, 'conduit.context.lookup', { query: 'checksum' });
    expect(lookup.status).toBe('ok');
    expect((lookup.output!.hits as Array<{ ordinal: number }>).map((hit) => hit.ordinal)).toEqual([4, 3]);
    const read = await run(env, 'conduit.context.rehydrate', { locator: { start_ordinal: 3, end_ordinal: 4 } });
    expect(read.status).toBe('ok');
    expect(read.output).toMatchObject({ start_ordinal: 3, end_ordinal: 4, messages: golden.messages.slice(2), history_unchanged: true });
  });

  it.each([
    ['a range of 65 messages', { locator: { start_ordinal: 1, end_ordinal: 65 } }, 'Atlas rehydrate range is invalid'],
    ['a range without integers', { locator: { start_ordinal: '1', end_ordinal: 2 } }, 'locator.start_ordinal and locator.end_ordinal must be integers.'],
    ['no locator', {}, 'The rehydrate request does not match the active long-term index of this conversation.'],
  ])('refuses %s as an invalid request', async (_label, args, message) => {
    const result = await run(environment({ contextAtlasSource: await activeAtlasSource() }), 'conduit.context.rehydrate', args);
    expect(result).toEqual({ status: 'failed', output: null, error: { code: 'InvalidRequest', message } });
  });

  it('a lookup with a limit of 33 is refused with the atlas\u2019s words', async () => {
    const result = await run(environment({ contextAtlasSource: await activeAtlasSource() }), 'conduit.context.lookup', { query: 'x', limit: 33 });
    expect(result.error).toEqual({ code: 'InvalidRequest', message: 'Atlas lookup limit is invalid' });
  });
});

describe('with an older-style distillation', () => {
  async function source(messages = conversationOf(70), end = 66): Promise<ContextRehydrationSource> {
    const sourceSha256 = await canonicalContextMessagesSha256(messages.slice(0, end));
    return {
      artifactId: `ctxd_${'a'.repeat(40)}`,
      sourceStartOrdinal: 1,
      sourceEndOrdinal: end,
      sourceSha256,
      verifiedRange: async (start, last) =>
        (await canonicalContextMessagesSha256(messages.slice(0, end))) === sourceSha256 ? messages.slice(start - 1, last) : null,
    };
  }

  it('reads back at most 64 messages of what it covers', async () => {
    const env = environment({ contextRehydrationSource: await source() });
    const read = await run(env, 'conduit.context.rehydrate', { locator: { start_ordinal: 3, end_ordinal: 66 } });
    expect(read.status).toBe('ok');
    expect((read.output!.messages as unknown[]).length).toBe(64);
    const tooMany = await run(env, 'conduit.context.rehydrate', { locator: { start_ordinal: 1, end_ordinal: 65 } });
    expect(tooMany.error?.message).toBe('The range must lie within ordinals 1..66 and hold at most 64 messages.');
    expect(await run(env, 'conduit.context.lookup', { query: 'x' })).toMatchObject({
      status: 'failed',
      error: { message: 'This conversation has no active long-term index to look up.' },
    });
  });

  it('without any earlier context the rehydrate cannot be bound', async () => {
    await expect(
      makeVaultContextEnricher(environment({}))(request('conduit.context.rehydrate', {}), { id: 'conduit.context.rehydrate' } as never),
    ).rejects.toThrow('This conversation has no verifiable active context artifact.');
  });
});
