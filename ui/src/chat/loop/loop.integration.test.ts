// The compose loop against the fake remote service and the real core (quorvantis-invoke in line
// mode), on a vault whose private folder holds a note with a marker text.
import { IDBFactory } from 'fake-indexeddb';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createTempVault,
  readVaultBytes,
  readVaultText,
  startCoreHost,
  vaultFileExists,
  writeVaultFile,
  type CoreHost,
  type TempVault,
} from '../../../../tests/support/core-invoke/host.mjs';
import { TEST_KEY, createFakeRemote, defaultManifest, defaultPolicy } from '../../../../tests/support/fake-remote/server.mjs';
import { bytesToBase64 } from '../../shell';
import { clearSanctumRoots, isSanctumPath, setSanctumRoots } from '../../memory';
import { createEgressGuard, RunAttachments, type HandlerEnvironment } from '../capabilities';
import { fakeCoreInvoke } from '../capabilities/testSupport';
import { createChatTaskService } from '../task';
import { droppedStreamScript, fakeControl, memoryStorage, testPage } from '../task/testSupport';
import { buildConfirmationCard, resolveCardChoice } from './confirmationCard';
import { executeRestoredApproval } from './pendingRunApproval';
import { createMemoryPendingRuns, pendingRunOf, type PendingRun } from './pendingRuns';
import { runChatTurn, type TurnDriverOptions } from './turnDriver';

const marker = 'QV-PRIVATE-MARKER-4b1e9d';
const fake = createFakeRemote();
let base = '';
let control: ReturnType<typeof fakeControl>;
let core: CoreHost;
let vault: TempVault;

beforeAll(async () => {
  base = await fake.listen(0);
  control = fakeControl(base);
  core = startCoreHost();
  vault = createTempVault({ 'notes/a.md': '# A\n\nFirst version.\n', 'notes/log.md': '# Log\n', 'private/secret.md': `# Secret\n\n${marker}\n` });
  const registry = (await core.invoke('sanctum_registry_ensure', { vaultPath: vault.path })) as Record<string, unknown>;
  const folderMarker = (await core.invoke('sanctum_marker_write', { dirPath: `${vault.path}/private` })) as { id: string };
  await core.invoke('sanctum_registry_save', { vaultPath: vault.path, registry: { ...registry, sanctum_ids: [folderMarker.id] } });
  const roots = (await core.invoke('cfp_refresh_sanctum_roots', { vaultPath: vault.path })) as string[];
  expect(roots).toEqual([`${vault.path}/private`]);
  setSanctumRoots(roots, vault.path);
});
afterAll(async () => {
  clearSanctumRoots();
  await fake.close();
  await core.close();
  vault.remove();
});
beforeEach(async () => {
  await control.reset();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

const settings = () => ({ serverUrl: base, apiKey: TEST_KEY, outputLanguage: 'en' });
const step = (requests: Array<[string, string, Record<string, unknown>]>, text = '') => ({
  name: 'chat.turn',
  final: {
    result: {
      outcome: requests.length > 0 ? 'requires_action' : 'completed',
      response_text: text,
      tool_requests: requests.map(([call_id, capability_id, args]) => ({ call_id, capability_id, arguments: args })),
    },
  },
});

function environment(): HandlerEnvironment {
  return {
    vaultPath: vault.path,
    settings: settings(),
    invoke: fakeCoreInvoke((cmd, args) => core.invoke(cmd, args)),
    egress: createEgressGuard({ isPrivate: isSanctumPath, readText: async (path) => readVaultText(path), readBytes: async (path) => readVaultBytes(path) }),
    attachments: new RunAttachments(),
  };
}

async function turn(options: { policy?: Record<string, unknown>; env?: HandlerEnvironment } & Partial<Omit<TurnDriverOptions, 'policy'>> = {}) {
  const { policy: given, env, ...overrides } = options;
  const policy = (given ?? defaultPolicy()) as { orchestration?: Record<string, unknown> };
  return runChatTurn({
    settings: settings(),
    tasks: createChatTaskService({ storage: memoryStorage(), indexedDB: new IDBFactory(), page: testPage() }),
    capabilities: defaultManifest().capabilities,
    policy: policy.orchestration ?? null,
    environment: env ?? environment(),
    isPrivatePath: isSanctumPath,
    runId: 'a'.repeat(32),
    billingEventId: `chat_${'b'.repeat(32)}`,
    basePayload: () => ({ message: 'hi', history: [], vault_context: { namespace: 'master' } }),
    ...overrides,
  });
}

const submits = async () => (await control.log()).filter((entry) => entry.path === '/api/task/submit-async').map((entry) => JSON.parse(entry.body));

describe('the compose loop on the real core and the fake service', () => {
  it('stops at the policy\u2019s hard step cap with one run and one metering id', async () => {
    const policy = defaultPolicy() as { orchestration: Record<string, unknown> };
    policy.orchestration = { ...policy.orchestration, max_steps_hard: 5 };
    await control.policy(policy);
    await control.script({
      tasks: Array.from({ length: 7 }, (_, index) => step([[`read_${index + 1}`, 'quor.vault.read', { path: 'notes/a.md' }]], `step ${index + 1}`)),
    });
    const pulled = await (await fetch(`${base}/api/foundry/policy`, { headers: { Authorization: `Bearer ${TEST_KEY}` } })).json();
    const { outcome } = await turn({ policy: pulled });
    expect(outcome).toMatchObject({ kind: 'budget_exhausted', steps: 5, response_text: 'step 5' });
    const bodies = await submits();
    expect(bodies.map((body) => body.step_n)).toEqual([1, 2, 3, 4, 5]);
    expect(new Set(bodies.map((body) => body.run_id))).toEqual(new Set(['a'.repeat(32)]));
    expect(new Set(bodies.map((body) => body.billing_event_id))).toEqual(new Set([`chat_${'b'.repeat(32)}`]));
    expect(bodies[4].params.tool_results).toHaveLength(4);
    // Each step's kept result is consumed once the next step is submitted; the last one stays
    // for the chat to consume after it saved the answer.
    await vi.waitFor(async () => {
      const consumes = (await control.log()).filter((entry) => entry.path.endsWith('/result-bytes') && entry.query.keep === undefined);
      expect(consumes).toHaveLength(4);
    });
  });

  it('delivers a streamed answer once across a dropped stream, fetches it kept and consumes it once after saving', async () => {
    await control.script({
      tasks: [droppedStreamScript],
    });
    const storage = memoryStorage();
    const tasks = createChatTaskService({ storage, indexedDB: new IDBFactory(), page: testPage() });
    const chunks: string[] = [];
    const result = await turn({ tasks, runId: 'd'.repeat(32), basePayload: () => ({ message: 'hi' }), onChunk: (chunk) => chunks.push(chunk) });
    expect(result.outcome).toMatchObject({ kind: 'completed', response_text: 'Hello!' });
    expect(chunks).toEqual(['Hel', 'lo', '!']);
    expect(storage.data.size).toBe(0);
    expect(await tasks.consumeDeliveredChatResult(settings(), result.lastTaskId!)).toBe(true);
    const reads = (await control.log()).filter((entry) => entry.path.endsWith('/result-bytes')).map((entry) => entry.query);
    expect(reads).toEqual([{ keep: '1' }, {}]);
  });

  it.each([
    [
      'a patch never preceded by a read of that file',
      [['p1', 'quor.vault.patch', { path: 'notes/a.md', hunks: [{ old: 'x', new: 'y' }] }]],
      'read the file again',
    ],
  ] as const)('refuses %s before anything runs', async (_name, requests, message) => {
    const policy = defaultPolicy() as { orchestration: Record<string, unknown> };
    const before = readVaultText(`${vault.path}/notes/a.md`);
    await control.script({ tasks: [step(requests.map((entry) => [...entry]) as Array<[string, string, Record<string, unknown>]>), step([], 'done')] });
    await turn({ policy: { ...policy, orchestration: { ...policy.orchestration, model_allowlist: ['quor.vault.read', 'quor.vault.patch'] } } });
    const second = (await submits())[1];
    expect(second.params.tool_results[0].result.error.code).toBe('InvalidArguments');
    expect(second.params.tool_results[0].result.error.message).toContain(message);
    expect(readVaultText(`${vault.path}/notes/a.md`)).toBe(before);
  });

  it('writes a new note whose name is taken elsewhere under the unique name in the asked folder', async () => {
    writeVaultFile(`${vault.path}/elsewhere/plan.md`, '# Plan\n');
    writeVaultFile(`${vault.path}/drafts/index.md`, '# Drafts\n');
    await control.script({ tasks: [step([['w1', 'quor.vault.write', { path: 'drafts/plan.md', content: 'New plan.\n' }]])] });
    const first = await turn({ runId: 'f'.repeat(32) });
    if (first.outcome.kind !== 'paused') throw new Error(`expected a pause, got ${first.outcome.kind}`);
    const awaited = first.outcome.paused.awaiting;
    expect(awaited.arguments).toMatchObject({ operation: 'create_new', expected_revision: null });
    const written = String(awaited.arguments.path);
    expect(written.startsWith('drafts/')).toBe(true);
    expect(written).not.toBe('drafts/plan.md');
    const card = await buildConfirmationCard(awaited);
    expect(card.kind).toBe('create');
    const approve = resolveCardChoice(card, awaited, 'approve', { run_id: 'f'.repeat(32), step_n: 1 });
    await control.script({ tasks: [step([], 'Written.')] });
    const done = await turn({
      runId: 'f'.repeat(32),
      start: { kind: 'resume', paused: first.outcome.paused, decision: approve.decision },
      approvals: [approve.approval!],
    });
    expect(done.outcome).toMatchObject({ kind: 'completed', response_text: 'Written.' });
    expect(readVaultText(`${vault.path}/${written}`)).toBe('New plan.\n');
  });

  it.each([
    ['exactly 1 MiB is exported once, then the model only confirms', 1024 * 1024, true],
    ['one byte more is refused and ends the turn before anything is exported', 1024 * 1024 + 1, false],
  ])('%s', async (_name, size, exported) => {
    const line = `${'x'.repeat(1023)}\n`;
    const body = line.repeat(1024) + 'y'.repeat(size - 1024 * 1024);
    writeVaultFile(`${vault.path}/notes/export.md`, body);
    const requests: Array<Record<string, unknown>> = [];
    const env: HandlerEnvironment = {
      ...environment(),
      documentExport: async (request) => (requests.push(request), { outcome: 'saved', path: 'Exports/export.pdf' }),
    };
    const policy = defaultPolicy() as { orchestration: Record<string, unknown> };
    const exportPolicy = { ...policy, orchestration: { ...policy.orchestration, model_allowlist: ['quor.vault.read', 'document.export'] } };
    const runId = exported ? '7'.repeat(32) : '8'.repeat(32);
    await control.script({ tasks: [step([['x1', 'document.export', { source: { source_ref: 'notes/export.md' }, format: 'pdf' }]])] });
    const first = await turn({ runId, env, policy: exportPolicy });
    if (!exported) {
      // An outward action that failed is never tried again: the turn ends on it.
      expect(first.outcome).toMatchObject({ kind: 'capability_failed', capability_id: 'document.export', error: { code: 'InvalidArguments' } });
      expect(JSON.stringify(first.outcome)).toContain('1 MiB');
      expect(await submits()).toHaveLength(1);
      expect(requests).toEqual([]);
      return;
    }
    if (first.outcome.kind !== 'paused') throw new Error(`expected a pause, got ${first.outcome.kind}`);
    const awaited = first.outcome.paused.awaiting;
    expect(awaited.arguments).toMatchObject({
      source: { kind: 'vault_document', source_ref: 'notes/export.md', language: 'en' },
      delivery: { mode: 'save_file', suggested_basename: 'export', replace_policy: 'os_confirmed_only' },
      render: { template: 'sovereign', paper_size: 'a4', raw_html_policy: 'reject' },
    });
    const approve = resolveCardChoice(await buildConfirmationCard(awaited), awaited, 'approve', { run_id: runId, step_n: 1 });
    await control.script({ tasks: [step([], 'Exported once.')] });
    const done = await turn({
      runId,
      env,
      policy: exportPolicy,
      start: { kind: 'resume', paused: first.outcome.paused, decision: approve.decision },
      approvals: [approve.approval!],
    });
    expect(done.outcome).toMatchObject({ kind: 'completed', response_text: 'Exported once.' });
    expect(requests).toHaveLength(1);
    const finalStep = (await submits()).at(-1);
    expect(finalStep.params.tools).toEqual([]);
    expect(finalStep.params.tool_results.at(-1).result.semantic_note).toContain('exactly once');
  });

  it('moves a note with known links left unchanged only under an approval of exactly that choice', async () => {
    writeVaultFile(`${vault.path}/notes/moving.md`, '# Moving\n');
    writeVaultFile(`${vault.path}/archive/index.md`, '# Archive\n');
    const runId = '6'.repeat(32);
    const env: HandlerEnvironment = { ...environment(), referenceProjection: async () => ({ complete: true, count: 2 }) };
    const policy = defaultPolicy() as { orchestration: Record<string, unknown> };
    const movePolicy = { ...policy, orchestration: { ...policy.orchestration, model_allowlist: ['quor.vault.read', 'quor.vault.move'] } };
    await control.script({
      tasks: [step([['mv', 'quor.vault.move', { source_path: 'notes/moving.md', destination_parent: 'archive', reference_policy: 'leave_unchanged' }]])],
    });
    const first = await turn({ runId, env, policy: movePolicy });
    if (first.outcome.kind !== 'paused') throw new Error(`expected a pause, got ${first.outcome.kind}`);
    const awaited = first.outcome.paused.awaiting;
    expect(awaited.arguments).toMatchObject({
      conflict_policy: 'fail',
      expected_source_revision: expect.stringMatching(/^entry:[0-9a-f]{64}$/),
      expected_destination_revision: expect.stringMatching(/^tree:[0-9a-f]{64}$/),
      vault_context: { namespace: 'master', reference_check_complete: true, known_reference_count: 2, leave_unchanged_authorized: false },
    });
    const card = await buildConfirmationCard(awaited);
    expect(card.facts[0]).toEqual({ key: 'chat.confirm_fact_refs_unchanged', params: { count: 2 }, warning: true });
    expect(card.target).toEqual({ folder: 'archive', name: 'moving.md' });
    const approve = resolveCardChoice(card, awaited, 'approve', { run_id: runId, step_n: 1 });
    await control.script({ tasks: [step([], 'Moved.')] });
    const done = await turn({
      runId,
      env,
      policy: movePolicy,
      start: { kind: 'resume', paused: first.outcome.paused, decision: approve.decision },
      approvals: [approve.approval!],
    });
    expect(done.outcome).toMatchObject({ kind: 'completed', response_text: 'Moved.' });
    expect(vaultFileExists(`${vault.path}/archive/moving.md`)).toBe(true);
    expect(vaultFileExists(`${vault.path}/notes/moving.md`)).toBe(false);
  });

  it('resumes from a continuity choice with its selection, then ends the waiting task’s continuation and result', async () => {
    const tasks = createChatTaskService({ storage: memoryStorage(), indexedDB: new IDBFactory(), page: testPage() });
    await control.script({
      tasks: [{ name: 'chat.turn', final: { status: 'requires_action', result: { outcome: 'completed', response_text: '', tool_requests: [] } } }],
    });
    const runId = '5'.repeat(32);
    const continuation = { step_n: 1, tool_results: [], namespace: 'master' as const, finalize_without_tools: false };
    await tasks.streamChatTurnViaTask(settings(), { message: 'long talk' }, () => {}, undefined, undefined, {
      runId,
      stepN: 1,
      continuityResume: continuation,
    });
    const waiting = (await control.log()).find((entry) => entry.path.endsWith('/poll'))!.path.split('/')[3]!;
    expect(await tasks.resumeStore.get(waiting)).not.toBeNull();

    await control.script({ tasks: [step([], 'Answered with recent context.')] });
    const result = await turn({
      tasks,
      runId,
      basePayload: () => ({ message: 'long talk', context_continuity: { policy: 'ask' } }),
      start: {
        kind: 'continuity_resume',
        step_n: 1,
        tool_results: [],
        finalize_without_tools: false,
        plan: { decision_id: 'dec_1' },
        option_id: 'recent_only',
        task_id: waiting,
      },
    });
    expect(result.outcome).toMatchObject({ kind: 'completed', response_text: 'Answered with recent context.' });
    const resumedSubmit = (await submits())[1];
    expect(resumedSubmit.nonce).toBe('context-continuity-dec_1-recent_only');
    expect(resumedSubmit.params.context_continuity).toEqual({
      policy: 'recent_only',
      schema: 'quorvantis.conduit.context-continuity-control/v1',
      selection: { schema: 'quorvantis.conduit.decision-selection/v1', decision_id: 'dec_1', option_id: 'recent_only' },
    });
    expect(await tasks.resumeStore.get(waiting)).toBeNull();
    await vi.waitFor(async () => {
      const consumed = (await control.log()).filter((entry) => entry.path === `/api/task/${waiting}/result-bytes` && entry.query.keep === undefined);
      expect(consumed).toHaveLength(1);
    });
  });

  it('after a restart executes an approved write once under the stored boundary, and refuses a server capability', async () => {
    await control.script({ tasks: [step([['w9', 'quor.vault.append', { path: 'notes/log.md', content: 'Appended line.\n' }]])] });
    const runId = '9'.repeat(32);
    const first = await turn({ runId });
    if (first.outcome.kind !== 'paused') throw new Error(`expected a pause, got ${first.outcome.kind}`);
    const awaited = first.outcome.paused.awaiting;
    const pending: PendingRun = pendingRunOf({ runId, chatFilename: null, paused: first.outcome.paused, scope: { boundProjectId: null, memberAbsPaths: [] } });
    const runs = createMemoryPendingRuns();
    await runs.write(pending);
    const card = await buildConfirmationCard(awaited);
    const { decision, approval } = resolveCardChoice(card, awaited, 'approve', { run_id: runId, step_n: 1 });
    if (!decision.approved) throw new Error('expected an approval');
    const stored = (await runs.read(runId))!;
    await runs.clear(runId);
    const before = readVaultText(`${vault.path}/notes/log.md`);
    const input = {
      pending: stored,
      approval: approval!,
      effectiveArguments: decision.effective_arguments,
      capabilities: defaultManifest().capabilities,
      allowlist: ['quor.vault.append'],
      environment: environment(),
    };
    expect(await executeRestoredApproval(input)).toEqual({ ok: true, path: 'notes/log.md' });
    expect(readVaultText(`${vault.path}/notes/log.md`)).toBe(`${before}Appended line.\n`);
    expect(await runs.read(runId)).toBeNull();

    const serverSide = defaultManifest().capabilities.map((entry) => ({ ...(entry as object), execution_locus: 'server' }));
    expect(await executeRestoredApproval({ ...input, capabilities: serverSide })).toEqual({ ok: false, message: '[confirm] 这条路只执行本地主权能力' });

    const unkept = await executeRestoredApproval({ ...input, pending: { ...stored, scope_snapshot: null } });
    expect(unkept).toMatchObject({ ok: false });
    expect(readVaultText(`${vault.path}/notes/log.md`)).toBe(`${before}Appended line.\n`);
  });

  it('never sends a byte of a private note: reads, attachments, listings and recall aimed at it end the turn', async () => {
    const policy = defaultPolicy() as { orchestration: Record<string, unknown> };
    const allowlist = ['quor.cognitive.recall', 'quor.vault.list', 'quor.vault.read', 'quor.vault.read_media', 'quor.vault.write', 'quor.vault.append'];
    await control.script({
      tasks: [
        step([
          ['r1', 'quor.vault.read', { path: 'private/secret.md' }],
          ['m1', 'quor.vault.read_media', { path: 'private/secret.md' }],
          ['l1', 'quor.vault.list', { directory: 'private' }],
          ['q1', 'quor.cognitive.recall', { protocol_version: 'cfp/0.1', query: 'Secret', profiles: ['default_search'] }],
        ]),
        step([], 'should never be asked'),
      ],
    });
    // Recall as the chat wires it: a query vector from the service, then the core's AI recall.
    const env: HandlerEnvironment = {
      ...environment(),
      retrievalAgent: { compile: (query) => query },
      recall: {
        recallForAi: async (_settings, recallRequest, vaultPath, { timeoutSecs, scope }) => {
          const embedded = await fetch(`${base}/api/embedding/embed_text`, {
            method: 'POST',
            headers: { Authorization: `Bearer ${TEST_KEY}`, 'Content-Type': 'application/json' },
            body: JSON.stringify({ text: recallRequest.query, purpose: 'query', embedding_event_id: 'embed_1' }),
          });
          const { vector } = (await embedded.json()) as { vector: number[] };
          return (await core.invoke('cfp_recall_for_ai', {
            request: recallRequest,
            hostQueryContext: scope,
            queryVector: vector,
            vaultPath,
            timeoutSecs: timeoutSecs ?? 90,
          })) as Record<string, unknown>;
        },
      },
    };
    const { outcome } = await turn({ env, policy: { ...policy, orchestration: { ...policy.orchestration, model_allowlist: allowlist } } });
    expect(outcome.kind).toBe('sovereignty_blocked');
    expect((await control.log()).some((entry) => entry.path === '/api/embedding/embed_text')).toBe(true);
    expect(await submits()).toHaveLength(1);
    const everything = JSON.stringify(await control.log());
    const bytes = new TextEncoder().encode(marker);
    expect(everything).not.toContain(marker);
    for (let offset = 0; offset < 3; offset += 1) {
      // The marker's Base64 at each of the three alignments, without the characters that mix
      // with the bytes around it.
      const encoded = bytesToBase64(new Uint8Array([...new Uint8Array(offset), ...bytes]));
      const stable = encoded.slice(Math.ceil((offset * 4) / 3) + 1, -4);
      expect(everything).not.toContain(stable);
    }
  });

  it('asks before replacing a note, asks again after an outside edit, and saves as a new note on choice', async () => {
    const runId = 'c'.repeat(32);
    await control.script({
      tasks: [step([['w1', 'quor.vault.write', { path: 'notes/a.md', content: 'Second version.\n' }]]), step([], 'Saved as a new note.')],
    });
    const first = await turn({ runId });
    expect(first.outcome.kind).toBe('paused');
    if (first.outcome.kind !== 'paused') return;
    const paused = first.outcome.paused;
    const card = await buildConfirmationCard(paused.awaiting, { currentLength: async (path) => readVaultText(`${vault.path}/${path}`).length });
    expect(card.kind).toBe('replace');
    expect(card.target).toEqual({ folder: 'notes', name: 'a.md' });
    expect(card.facts[0]).toEqual({ key: 'chat.confirm_fact_replace', params: { count: 20 }, warning: true });
    expect(card.options.map((option) => [option.letter, option.label])).toEqual([
      ['A', 'chat.confirm_opt_replace'],
      ['B', 'chat.confirm_opt_saveas'],
      ['C', 'chat.confirm_opt_append_instead'],
      ['D', 'chat.confirm_opt_no'],
    ]);
    expect(await submits()).toHaveLength(1);

    writeVaultFile(`${vault.path}/notes/a.md`, '# A\n\nEdited elsewhere.\n');
    const approve = resolveCardChoice(card, paused.awaiting, 'approve', { run_id: runId, step_n: paused.step_n });
    const again = await turn({ runId, start: { kind: 'resume', paused, decision: approve.decision }, approvals: [approve.approval!] });
    expect(again.outcome).toMatchObject({ kind: 'paused', paused: { awaiting: { reason: 'approval_stale' } } });
    expect(readVaultText(`${vault.path}/notes/a.md`)).toBe('# A\n\nEdited elsewhere.\n');

    if (again.outcome.kind !== 'paused') return;
    const stale = again.outcome.paused;
    const saveAs = resolveCardChoice(await buildConfirmationCard(stale.awaiting), stale.awaiting, 'save_as_new', { run_id: runId, step_n: stale.step_n });
    const done = await turn({ runId, start: { kind: 'resume', paused: stale, decision: saveAs.decision }, approvals: [saveAs.approval!] });
    expect(done.outcome).toMatchObject({ kind: 'completed', response_text: 'Saved as a new note.' });
    expect(readVaultText(`${vault.path}/notes/a（2）.md`)).toBe('Second version.\n');
    expect(readVaultText(`${vault.path}/notes/a.md`)).toBe('# A\n\nEdited elsewhere.\n');
    expect(vaultFileExists(`${vault.path}/notes/a.md`)).toBe(true);
  });
});
