import { describe, expect, it } from 'vitest';
import type { RemoteSettings } from '../../remote';
import { parseContextContinuityPlan } from './decisionRecords';
import { readManifest, atlasConversation } from './atlasStore';
import {
  ATLAS_PROTOCOL_LINE,
  continuityOwnerOf,
  openContinuitySession,
  readContinuityPolicy,
  rebuildContinuityFromHistory,
  setContinuityPolicy,
  type ActivationRequest,
  type SessionPorts,
} from './continuitySession';
import { committedReceipt, distilledTerminal, golden, memoryAtlasFiles, notePath, PLAN, VAULT, type MemoryAtlasFiles } from './testSupport';

const settings: RemoteSettings = { serverUrl: 'http://fake', apiKey: 'k', outputLanguage: '' };
const BILLING = `chat_${'2'.repeat(32)}`;

const plan = parseContextContinuityPlan(PLAN);

function harness(files: MemoryAtlasFiles = memoryAtlasFiles({ [notePath(golden.chat_filename)]: golden.note_text })) {
  const activations: ActivationRequest[] = [];
  const ports: SessionPorts = {
    files,
    async activate(_settings, request) {
      activations.push(request);
      return committedReceipt(request);
    },
  };
  const open = async () => openContinuitySession(ports, await continuityOwnerOf(files, VAULT, golden.chat_filename));
  return { files, ports, activations, open };
}

async function withAtlas() {
  const h = harness();
  await (await h.open()).select('atlas', plan);
  const session = await h.open();
  const accepted = await session.acceptTerminal({
    settings,
    billingEventId: BILLING,
    stepN: 1,
    taskId: 'task-1',
    terminal: distilledTerminal(golden.deliveries[0]!),
  });
  return { ...h, session, accepted };
}

describe('the fields a turn is sent with', () => {
  it('without an atlas: the session, its owner and the policy, no protocol and no context tools', async () => {
    const session = await harness().open();
    const fields = session.payloadFields('You are kind.');
    expect(fields).toEqual({
      context_session_id: golden.context_session_id,
      context_atlas_owner: { schema: 'quorvantis.conduit.context-atlas-owner/v1', conversation_ref_sha256: golden.conversation_ref_sha256 },
      context_continuity: { schema: 'quorvantis.conduit.context-continuity-control/v1', policy: 'ask' },
    });
    expect([
      session.capabilityAvailable('conduit.context.lookup'),
      session.capabilityAvailable('conduit.context.rehydrate'),
      session.capabilityAvailable('quor.vault.read'),
    ]).toEqual([false, false, true]);
  });

  it('with an active atlas: the protocol once, the atlas state and both context tools', async () => {
    const { session } = await withAtlas();
    const fields = session.payloadFields('You are kind.');
    expect(fields.system_prompt).toMatch(/^You are kind\.\n\n\[Doziviv active Context Atlas protocol\]\n/);
    expect(session.payloadFields(fields.system_prompt as string).system_prompt).toBe(fields.system_prompt);
    expect((session.payloadFields().system_prompt as string).startsWith(ATLAS_PROTOCOL_LINE)).toBe(true);
    expect(fields.context_atlas).toMatchObject({
      atlas_revision: session.manifest.revision,
      indexed_through_ordinal: 2,
      indexed_prefix_sha256: golden.deliveries[0]!.indexed_prefix_sha256,
    });
    expect((fields.context_atlas as { active_working_view: string }).active_working_view).toMatch(
      /^\[Doziviv Atlas active state; labels are navigation hints, not evidence\]\n\{"active":\[/,
    );
    expect(fields.context_continuity).toEqual({ schema: 'quorvantis.conduit.context-continuity-control/v1', policy: 'atlas' });
    expect(session.capabilityAvailable('conduit.context.lookup')).toBe(true);
  });

  it('refuses a note without a session id', async () => {
    const files = memoryAtlasFiles({ [notePath(golden.chat_filename)]: '---\ncreated: x\n---\n\n## User\nq\n' });
    await expect(harness(files).open()).rejects.toThrow('Chat context_session_id is missing');
  });
});

describe('accepting terminals', () => {
  it('an atlas delivery is activated with the turn as its stable event and the session moves on to it', async () => {
    const { session, accepted, activations } = await withAtlas();
    expect(accepted).toEqual({ kind: 'atlas', deliveryId: golden.deliveries[0]!.delivery_id });
    expect(activations).toEqual([
      expect.objectContaining({ taskId: 'task-1', stableEventId: BILLING, stepN: 1, deliveryId: golden.deliveries[0]!.delivery_id }),
    ]);
    expect(session.activeAtlas?.manifest.status).toBe('active');
    expect(session.coversCompletedHistory()).toBe(false);
    expect(session.coversCompletedHistory(2)).toBe(true);
  });

  it('a rejected terminal leaves every file as it was', async () => {
    const h = harness();
    await (await h.open()).select('atlas', plan);
    const session = await h.open();
    const before = new Map(h.files.files);
    const delivery = structuredClone(golden.deliveries[0]!) as { bundle: { segments: Array<{ entries: Array<{ evidence: Array<{ quote: string }> }> }> } };
    delivery.bundle.segments[0]!.entries[0]!.evidence[0]!.quote = 'docs/release-notes.mx';
    await expect(
      session.acceptTerminal({ settings, billingEventId: BILLING, stepN: 1, taskId: 'task-1', terminal: distilledTerminal(delivery) }),
    ).rejects.toThrow();
    expect(h.files.files).toEqual(before);
    expect(h.activations).toEqual([]);
  });

  it('an activation needs the task that delivered it', async () => {
    const h = harness();
    await (await h.open()).select('atlas', plan);
    await expect(
      (await h.open()).acceptTerminal({ settings, billingEventId: BILLING, stepN: 1, taskId: null, terminal: distilledTerminal(golden.deliveries[0]!) }),
    ).rejects.toThrow('Context Atlas activation lost its retained task identity');
  });
});

describe('the continuity menu operations', () => {
  it('choosing "recent only" stops the atlas policy and drops its authorization', async () => {
    const { files } = await withAtlas();
    expect(await setContinuityPolicy(files, VAULT, golden.chat_filename, 'recent_only')).toBe('recent_only');
    expect(await readContinuityPolicy(files, VAULT, golden.chat_filename)).toEqual({ policy: 'recent_only', status: 'active' });
    const conv = await atlasConversation(files, VAULT, golden.chat_filename);
    expect((await readManifest(conv))!.manifest.authorization).toBeNull();
  });

  it('a conversation without an index gets its base index first; an edited one is rebuilt first', async () => {
    const h = harness();
    expect(await readContinuityPolicy(h.files, VAULT, golden.chat_filename)).toBeNull();
    expect(await setContinuityPolicy(h.files, VAULT, golden.chat_filename, 'recent_only')).toBe('recent_only');
    const { files } = await withAtlas();
    files.files.set(notePath(golden.chat_filename), golden.note_text.replace('Please move', 'Please copy'));
    const owner = await continuityOwnerOf(files, VAULT, golden.chat_filename);
    await expect(openContinuitySession({ ...h.ports, files }, owner)).rejects.toThrow('Atlas source_changed');
    expect(await readContinuityPolicy(files, VAULT, golden.chat_filename)).toMatchObject({ status: 'source_changed' });
    expect(await rebuildContinuityFromHistory(files, VAULT, golden.chat_filename)).toBe('ask');
    expect(await readContinuityPolicy(files, VAULT, golden.chat_filename)).toEqual({ policy: 'ask', status: 'base_only' });
  });

  it.each(['../x.md', 'a/b.md', 'note.txt'])('refuses the owner file %j', async (name) => {
    await expect(readContinuityPolicy(memoryAtlasFiles(), VAULT, name)).rejects.toThrow('Context continuity owner filename is invalid');
  });
});
