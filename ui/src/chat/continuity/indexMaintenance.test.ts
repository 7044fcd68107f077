import { describe, expect, it } from 'vitest';
import type { RemoteSettings } from '../../remote';
import { atlasConversation } from './atlasStore';
import { parseContextContinuityPlan } from './decisionRecords';
import { continuityOwnerOf, openContinuitySession, type ContinuityOwner } from './continuitySession';
import {
  MAINTENANCE_MESSAGE,
  prepareTurnContinuity,
  resumeContextIndexMaintenance,
  runContextIndexMaintenance,
  type AtlasChangedDetail,
  type MaintenanceFlowRecord,
  type MaintenancePorts,
  type MaintenanceSnapshot,
} from './indexMaintenance';
import { committedReceipt, distilledTerminal, golden, memoryAtlasFiles, notePath, PLAN, VAULT, type MemoryAtlasFiles } from './testSupport';

const settings: RemoteSettings = { serverUrl: 'http://fake', apiKey: 'k', outputLanguage: '' };
const BILLING = `chat_${'2'.repeat(32)}`;

const plan = parseContextContinuityPlan(PLAN);

interface Service {
  submits: Array<{ params: Record<string, unknown>; namespace: string }>;
  cancelled: string[];
  consumed: string[];
  flows: MaintenanceFlowRecord[];
  announced: AtlasChangedDetail[];
  /** What each task's polls and result are; a task without an entry is done with delivery B. */
  tasks: Map<string, { polls: MaintenanceSnapshot[]; result: unknown }>;
}

function maintenance(files: MemoryAtlasFiles, overrides: Partial<MaintenancePorts> = {}) {
  const service: Service = { submits: [], cancelled: [], consumed: [], flows: [], announced: [], tasks: new Map() };
  const doneWith = (delivery: Record<string, unknown>) => ({
    polls: [
      { status: 'running', result_ref: null },
      { status: 'done', result_ref: 'r' },
    ],
    result: { stable_event_id: BILLING, billing_step_n: 0, terminal: distilledTerminal(delivery) },
  });
  const ports: MaintenancePorts = {
    files,
    async submit(_settings, params, namespace) {
      service.submits.push({ params, namespace });
      return `task-${service.submits.length}`;
    },
    async poll(_settings, taskId) {
      const task = service.tasks.get(taskId) ?? doneWith(golden.deliveries[1]!);
      service.tasks.set(taskId, task);
      return task.polls.length > 1 ? task.polls.shift()! : task.polls[0]!;
    },
    async fetchResult(_settings, taskId) {
      return (service.tasks.get(taskId) ?? doneWith(golden.deliveries[1]!)).result;
    },
    async consumeResult(_settings, taskId) {
      service.consumed.push(taskId);
    },
    async cancel(_settings, taskId) {
      service.cancelled.push(taskId);
    },
    activate: async (_settings, request) => committedReceipt(request),
    isBlockedForCloud: () => false,
    namespaceForPath: () => 'master',
    models: [{ id: 'gemini-3.5-flash', vendor: 'google' }],
    wait: async () => undefined,
    isVisible: () => true,
    upsertFlow: (record) => void service.flows.push(record),
    announce: (detail) => void service.announced.push(detail),
    ...overrides,
  };
  return { ports, service, doneWith };
}

/** The golden conversation, its atlas active over messages 1 and 2 with the given policy. */
async function behindByTwo(policy: 'atlas' | 'recent_only' = 'atlas') {
  const files = memoryAtlasFiles({ [notePath(golden.chat_filename)]: golden.note_text });
  const { ports } = maintenance(files);
  const owner = await continuityOwnerOf(files, VAULT, golden.chat_filename);
  await (await openContinuitySession(ports, owner)).select('atlas', plan);
  await (
    await openContinuitySession(ports, owner)
  ).acceptTerminal({ settings, billingEventId: BILLING, stepN: 1, taskId: 't0', terminal: distilledTerminal(golden.deliveries[0]!) });
  if (policy !== 'atlas') await (await openContinuitySession(ports, owner)).select(policy, plan);
  const conv = await atlasConversation(files, VAULT, golden.chat_filename);
  return { files, owner, pointer: `${conv.root}/maintenance-pending.json` };
}

const base = {
  message: 'hi',
  model: 'm',
  billing_event_id: BILLING,
  tools: [{}],
  tool_name_index: {},
  memory_context: 'x',
  system_prompt: 'persona',
  output_language: 'en',
};

describe('maintenance before a turn', () => {
  it('a conversation two messages past its atlas is distilled before the turn is sent', async () => {
    const { files, owner, pointer } = await behindByTwo();
    const h = maintenance(files);
    let pointerWhileRunning: string | undefined;
    h.ports.poll = async () => {
      pointerWhileRunning = files.files.get(pointer);
      return { status: 'done', result_ref: 'r' };
    };
    const session = await prepareTurnContinuity(h.ports, { settings, owner, basePayload: base });
    expect(session.coversCompletedHistory()).toBe(true);
    expect(h.service.submits).toHaveLength(1);
    const { params, namespace } = h.service.submits[0]!;
    expect(namespace).toBe('master');
    expect(params).toMatchObject({
      message: MAINTENANCE_MESSAGE,
      history: golden.messages,
      context: '',
      files: [],
      context_index_maintenance: true,
      requested_model: 'gemini-3.5-flash',
      requested_effort: 'medium',
      output_language: 'en',
    });
    for (const key of ['model', 'billing_event_id', 'tools', 'tool_name_index', 'memory_context']) expect(params).not.toHaveProperty(key);
    expect((params.system_prompt as string).startsWith('[Doziviv active Context Atlas protocol]')).toBe(true);
    expect(JSON.parse(pointerWhileRunning!)).toEqual({
      schema: 'quorvantis.conduit.context-index-pending/v1',
      task_id: 'task-1',
      chat_filename: golden.chat_filename,
      context_session_id: golden.context_session_id,
    });
    expect(files.files.has(pointer)).toBe(false);
    expect(h.service.consumed).toEqual(['task-1']);
    expect(h.service.announced).toEqual([
      expect.objectContaining({ chatFilename: golden.chat_filename, conversationRefSha256: golden.conversation_ref_sha256 }),
    ]);
    expect(h.service.flows.map((record) => [record.run_id, record.patch.orchestration_state, record.patch.completion_kind])).toEqual([
      ['task:task-1', 'active', null],
      ['task:task-1', 'active', null],
      ['task:task-1', 'settled', 'completed'],
    ]);
  });

  it('a maintenance that leaves the atlas where it was stops the turn', async () => {
    const { files, owner } = await behindByTwo();
    const h = maintenance(files);
    h.service.tasks.set('task-1', h.doneWith(golden.deliveries[0]!));
    await expect(prepareTurnContinuity(h.ports, { settings, owner, basePayload: base })).rejects.toThrow(
      'Context Atlas maintenance did not durably cover the completed history',
    );
  });

  it('a conversation whose policy is "recent only" never starts maintenance', async () => {
    const { files, owner } = await behindByTwo('recent_only');
    const h = maintenance(files);
    expect(await runContextIndexMaintenance(h.ports, { settings, owner, basePayload: base })).toBe('inactive');
    await prepareTurnContinuity(h.ports, { settings, owner, basePayload: base });
    expect(h.service.submits).toEqual([]);
  });

  it('a note in a private folder is never sent for maintenance', async () => {
    const { files, owner } = await behindByTwo();
    const h = maintenance(files, { isBlockedForCloud: (path) => path.endsWith(golden.chat_filename) });
    await expect(runContextIndexMaintenance(h.ports, { settings, owner, basePayload: base })).rejects.toThrow(
      'Context Atlas maintenance is blocked by the private-domain boundary',
    );
    expect(h.service.submits).toEqual([]);
  });

  it('refuses a distiller that is not a model of the authorised provider', async () => {
    const { files, owner } = await behindByTwo();
    const h = maintenance(files, { models: [{ id: 'gemini-3.5-flash', vendor: 'openai' }] });
    await expect(runContextIndexMaintenance(h.ports, { settings, owner, basePayload: base })).rejects.toThrow(
      'Context Atlas maintenance compiler identity drifted',
    );
  });
});

describe('the pointer file', () => {
  it('another page that wins the conversation between submit and pointer fails this run, which cancels its own task', async () => {
    const { files, owner, pointer } = await behindByTwo();
    const h = maintenance(files);
    const submit = h.ports.submit;
    h.ports.submit = async (...args) => {
      const id = await submit(...args);
      files.files.set(
        pointer,
        JSON.stringify({
          schema: 'quorvantis.conduit.context-index-pending/v1',
          task_id: 'theirs',
          chat_filename: owner.chatFilename,
          context_session_id: owner.contextSessionId,
        }),
      );
      return id;
    };
    await expect(runContextIndexMaintenance(h.ports, { settings, owner, basePayload: base })).rejects.toThrow(
      'another Context Atlas maintenance task already owns this conversation',
    );
    expect(h.service.cancelled).toEqual(['task-1']);
    expect(JSON.parse(files.files.get(pointer)!).task_id).toBe('theirs');
  });

  it('a task a closed page left is awaited first, and its pointer goes when it ends', async () => {
    const { files, owner, pointer } = await behindByTwo();
    files.files.set(
      pointer,
      JSON.stringify(
        {
          schema: 'quorvantis.conduit.context-index-pending/v1',
          task_id: 'left',
          chat_filename: owner.chatFilename,
          context_session_id: owner.contextSessionId,
        },
        null,
        2,
      ),
    );
    const h = maintenance(files);
    expect(await resumeContextIndexMaintenance(h.ports, { settings, owner })).toBe('updated');
    expect(h.service.submits).toEqual([]);
    expect(files.files.has(pointer)).toBe(false);
    expect(await runContextIndexMaintenance(h.ports, { settings, owner, basePayload: base })).toBe('inactive');
  });

  it.each([
    ['cancelled', { status: 'cancelled', result_ref: null }, 'cancelled', 'cancelled'],
    ['failed without a result', { status: 'failed', result_ref: null }, 'inactive', 'failed'],
  ] as const)('a %s task clears its pointer', async (_label, snapshot, outcome, completion) => {
    const { files, owner, pointer } = await behindByTwo();
    files.files.set(
      pointer,
      JSON.stringify({
        schema: 'quorvantis.conduit.context-index-pending/v1',
        task_id: 'left',
        chat_filename: owner.chatFilename,
        context_session_id: owner.contextSessionId,
      }),
    );
    const h = maintenance(files);
    h.service.tasks.set('left', { polls: [snapshot], result: null });
    expect(await resumeContextIndexMaintenance(h.ports, { settings, owner })).toBe(outcome);
    expect(files.files.has(pointer)).toBe(false);
    expect(h.service.flows.at(-1)?.patch.completion_kind).toBe(completion);
  });

  it.each([
    ['unreadable JSON', '{', 'Context Atlas maintenance pointer is unreadable: '],
    [
      'another conversation',
      JSON.stringify({
        schema: 'quorvantis.conduit.context-index-pending/v1',
        task_id: 't',
        chat_filename: 'other.md',
        context_session_id: golden.context_session_id,
      }),
      'Context Atlas maintenance pointer owner is invalid',
    ],
  ])('refuses a pointer of %s', async (_label, text, error) => {
    const { files, owner, pointer } = await behindByTwo();
    files.files.set(pointer, text);
    await expect(resumeContextIndexMaintenance(maintenance(files).ports, { settings, owner })).rejects.toThrow(error);
  });
});

describe('runs of one conversation', () => {
  it('wait for each other: two at once submit one task', async () => {
    const { files, owner } = await behindByTwo();
    const h = maintenance(files);
    const input = { settings, owner: owner as ContinuityOwner, basePayload: base };
    const outcomes = await Promise.all([runContextIndexMaintenance(h.ports, input), runContextIndexMaintenance(h.ports, input)]);
    expect(outcomes).toEqual(['updated', 'inactive']);
    expect(h.service.submits).toHaveLength(1);
  });
});
