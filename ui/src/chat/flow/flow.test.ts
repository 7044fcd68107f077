// @vitest-environment jsdom
// Flow records, pending runs, the service's task list and the registry that merges them, over a
// vault held in a map.
import { describe, expect, it, vi } from 'vitest';
import type { PendingRun } from '../loop';
import { FLOW_FOLDER, PENDING_FOLDER, writeWholeFile } from './flowFiles';
import {
  cleanFlowVaultPath,
  flowSingleTaskRunId,
  listFlowPresentationRecords,
  loadFlowPresentationRecord,
  sanitizeFlowPresentationRecord,
  toFlowVaultRelativePath,
  upsertFlowPresentationRecord,
  type FlowPresentationRecord,
} from './flowRecords';
import { createFlowRegistry, type FlowRegistryPorts } from './flowRegistry';
import { flowCapabilityLabel, flowFreshness, flowStatusLabel, flowStepsLabel } from './flowLabels';
import { mergeVaultScopedFlowRuns, selectFlowRun, summarizeFlowRuns, type FlowRun } from './flowRuns';
import { cancelFlowTaskRun, listFlowTaskRuns, parseFlowTaskPage, type FlowTaskItem } from './flowTaskList';
import {
  adoptPendingRun,
  clearPendingRunsForChat,
  listPendingRuns,
  loadPendingRun,
  loadPendingRunForChat,
  parsePendingRun,
  savePendingRun,
} from './pendingRunFiles';
import { memoryFlowFiles } from './testSupport';
import { t } from '../../i18n';

const VAULT = '/v';
const RUN = '0123456789abcdef0123456789abcdef';
const NOW = '2026-03-01T10:00:00.000Z';
const recordFile = (runId: string) => `${VAULT}/${FLOW_FOLDER}/${encodeURIComponent(runId)}.json`;
const pendingFile = (runId: string) => `${VAULT}/${PENDING_FOLDER}/${runId}.json`;

function pendingRun(fields: Partial<PendingRun> = {}): PendingRun {
  return {
    schema_version: 4,
    run_id: RUN,
    chat_filename: '20260301_100000.md',
    step_n: 1,
    settled: [],
    carried: [],
    remaining: [{ call_id: 'w1', capability_id: 'quor.vault.write', arguments: { path: 'a.md' }, provenance: { origin: 'provider', step_n: 1 } }],
    awaiting: { required: true, reason: 'write', capability_id: 'quor.vault.write', call_id: 'w1', arguments: { path: 'a.md' }, arguments_fingerprint: 'fp' },
    finalize_without_tools: false,
    scope_snapshot: { boundProjectId: null, memberAbsPaths: [] },
    created_at: NOW,
    ...fields,
  };
}

function record(fields: Partial<FlowPresentationRecord> = {}): FlowPresentationRecord {
  return sanitizeFlowPresentationRecord({
    schema_version: 3,
    run_id: RUN,
    capability_name: 'chat.turn',
    title: 'Rewrite a',
    created_at: NOW,
    updated_at: NOW,
    orchestration_state: 'active',
    ...fields,
  })!;
}

function item(fields: Partial<FlowTaskItem> = {}): FlowTaskItem {
  return {
    run_id: RUN,
    capability_name: 'chat.turn',
    execution_locus: 'server',
    run_kind: 'orchestration',
    status: 'running',
    current_step: 1,
    total_steps: 0,
    created_at: NOW,
    updated_at: NOW,
    error_type: null,
    vault_namespace: 'master',
    ...fields,
  };
}

describe('flow presentation records', () => {
  it('upserting with a completion kind settles the record and clears its activity; the file is two-space JSON', async () => {
    const files = memoryFlowFiles();
    const changed = vi.fn();
    window.addEventListener('quorvantis:flow-presentation-changed', changed);
    await upsertFlowPresentationRecord(
      VAULT,
      { run_id: RUN, capability_name: 'chat.turn', title: '  Rewrite   a ', patch: { current_activity: 'Reading', orchestration_state: 'active' }, now: NOW },
      files,
    );
    const later = '2026-03-01T10:01:00.000Z';
    const settled = await upsertFlowPresentationRecord(
      VAULT,
      { run_id: RUN, capability_name: 'audio.brief', title: 'Rewrite a', patch: { completion_kind: 'completed' }, now: later },
      files,
    );
    window.removeEventListener('quorvantis:flow-presentation-changed', changed);
    expect(settled).toMatchObject({
      title: 'Rewrite a',
      capability_name: 'chat.turn',
      orchestration_state: 'settled',
      current_activity: null,
      created_at: NOW,
      updated_at: later,
    });
    expect(files.files.get(recordFile(RUN))).toBe(`${JSON.stringify(settled, null, 2)}\n`);
    expect(changed).toHaveBeenCalledTimes(2);
    expect((changed.mock.calls[1]![0] as CustomEvent).detail).toEqual({ vaultPath: VAULT, runId: RUN });
  });

  it('a record with 13 artifacts keeps the first 12; one invalid artifact invalidates the record', () => {
    const artifacts = Array.from({ length: 13 }, (_, i) => ({ kind: 'document', label: `A${i}`, path: `out/${i}.md`, stray: 1 }));
    const kept = record({ artifacts } as never);
    expect(kept.artifacts.map((artifact) => artifact.label)).toEqual(artifacts.slice(0, 12).map((artifact) => artifact.label));
    expect(kept.artifacts[0]).toEqual({ kind: 'document', label: 'A0', path: 'out/0.md' });
    expect(sanitizeFlowPresentationRecord({ ...kept, artifacts: [...artifacts.slice(0, 2), { kind: 'document', label: 'x', path: '../x.md' }] })).toBeNull();
  });

  it('versions 1 and 2 are read as 3; another version, a bad run id or a bad date is not read', () => {
    expect(sanitizeFlowPresentationRecord({ ...record(), schema_version: 1 })?.schema_version).toBe(3);
    for (const broken of [
      { schema_version: 4 },
      { run_id: 'short' },
      { run_id: 'task:ABC0123456789' },
      { updated_at: 'yesterday' },
      { orchestration_step: -1 },
    ]) {
      expect(sanitizeFlowPresentationRecord({ ...record(), ...broken })).toBeNull();
    }
  });

  it('a change that would make the record invalid keeps the old one', async () => {
    const files = memoryFlowFiles();
    await upsertFlowPresentationRecord(VAULT, { run_id: RUN, capability_name: 'chat.turn', title: 'Rewrite a', now: NOW }, files);
    const before = files.files.get(recordFile(RUN));
    expect(
      await upsertFlowPresentationRecord(
        VAULT,
        { run_id: RUN, capability_name: 'chat.turn', title: 'Rewrite a', patch: { chat_filename: '/etc/x.md' } },
        files,
      ),
    ).toBeNull();
    expect(files.files.get(recordFile(RUN))).toBe(before);
  });

  it('upserts of one run run one after another, each over the one before', async () => {
    const files = memoryFlowFiles();
    await Promise.all(
      ['a', 'b', 'c'].map((activity, i) =>
        upsertFlowPresentationRecord(
          VAULT,
          { run_id: RUN, capability_name: 'chat.turn', title: 'T', patch: { current_activity: activity, orchestration_step: i }, now: NOW },
          files,
        ),
      ),
    );
    expect(await loadFlowPresentationRecord(VAULT, RUN, files)).toMatchObject({ current_activity: 'c', orchestration_step: 2 });
  });

  it.each([
    ['a single task', 'task:0123456789ab', true],
    ['a climb out', '../../etc/passwd', false],
    ['an encoded climb', '..%2F..%2Fx', false],
    ['a name with a slash', 'abc/defgh', false],
  ])('a run id of %s names a file only in its form', async (_name, runId, written) => {
    const files = memoryFlowFiles();
    await upsertFlowPresentationRecord(VAULT, { run_id: runId, capability_name: 'conduit.context.index', title: 'T', now: NOW }, files);
    expect(files.files.size).toBe(written ? 1 : 0);
    expect(files.touched.every((path) => path.startsWith(`${VAULT}/${FLOW_FOLDER}`))).toBe(true);
  });

  it('a record under another run name, unreadable JSON and temporary files are left out of the listing', async () => {
    const other = '9'.repeat(32);
    const files = memoryFlowFiles({
      [recordFile(RUN)]: JSON.stringify(record()),
      [recordFile(other)]: JSON.stringify(record()),
      [`${VAULT}/${FLOW_FOLDER}/bad.json`]: '{',
      [`${recordFile(RUN)}.tmp-1234`]: JSON.stringify(record({ title: 'half' })),
    });
    expect((await listFlowPresentationRecords(VAULT, files)).map((entry) => entry.title)).toEqual(['Rewrite a']);
    expect(await loadFlowPresentationRecord(VAULT, other, files)).toBeNull();
  });

  it.each([
    [
      'task ids',
      () => [flowSingleTaskRunId('0123456789abcdef'), flowSingleTaskRunId('XYZ'), flowSingleTaskRunId('0123')],
      ['task:0123456789abcdef', null, null],
    ],
    ['clean paths', () => [cleanFlowVaultPath(' .\\out\\a.md '), cleanFlowVaultPath('C:/a.md'), cleanFlowVaultPath('a//b')], ['out/a.md', null, null]],
    ['vault-relative paths', () => [toFlowVaultRelativePath('/v/', '/v/out/a.md'), toFlowVaultRelativePath('/v', '/w/a.md')], ['out/a.md', null]],
  ])('%s', (_name, run, expected) => {
    expect(run()).toEqual(expected);
  });
});

describe('pending runs in the vault', () => {
  it('a saved run reads back whole, and is found for its chat by the latest creation', async () => {
    const files = memoryFlowFiles();
    const older = pendingRun({ run_id: 'aaaaaaaa', created_at: '2026-03-01T09:00:00.000Z' });
    await savePendingRun(VAULT, pendingRun(), files);
    await savePendingRun(VAULT, older, files);
    expect(await loadPendingRun(VAULT, RUN, files)).toEqual(pendingRun());
    expect((await loadPendingRunForChat(VAULT, '20260301_100000.md', files))?.run_id).toBe(RUN);
    expect(files.files.get(pendingFile(RUN))).toBe(`${JSON.stringify(pendingRun(), null, 2)}\n`);
  });

  it('a write torn halfway leaves the run as it was and no temporary file; the reader never sees the half', async () => {
    const files = memoryFlowFiles();
    await savePendingRun(VAULT, pendingRun(), files);
    files.tearNextWrite(/\.tmp-/);
    await expect(savePendingRun(VAULT, pendingRun({ step_n: 2 }), files)).rejects.toThrow('disk full');
    expect(await loadPendingRun(VAULT, RUN, files)).toEqual(pendingRun());
    expect([...files.files.keys()]).toEqual([pendingFile(RUN)]);
    files.failNextRename();
    await expect(savePendingRun(VAULT, pendingRun({ step_n: 3 }), files)).rejects.toThrow('rename failed');
    expect(await loadPendingRun(VAULT, RUN, files)).toEqual(pendingRun());
    expect([...files.files.keys()]).toEqual([pendingFile(RUN)]);
  });

  it('a flow record written over a torn write stays the old record', async () => {
    const files = memoryFlowFiles();
    await upsertFlowPresentationRecord(VAULT, { run_id: RUN, capability_name: 'chat.turn', title: 'First', now: NOW }, files);
    files.tearNextWrite(/\.tmp-/);
    await expect(upsertFlowPresentationRecord(VAULT, { run_id: RUN, capability_name: 'chat.turn', title: 'Second', now: NOW }, files)).rejects.toThrow(
      'disk full',
    );
    expect((await loadFlowPresentationRecord(VAULT, RUN, files))?.title).toBe('First');
    expect([...files.files.keys()]).toEqual([recordFile(RUN)]);
  });

  it.each([
    ['a host call without its parent', { remaining: [{ call_id: 'x', capability_id: 'a.b', arguments: {}, provenance: { origin: 'host', step_n: 1 } }] }],
    ['a provider call naming a parent', { carried: [{ provenance: { origin: 'provider', step_n: 1, parent_call_id: 'p' } }] }],
    ['a call of step 0', { settled: [{ provenance: { origin: 'provider', step_n: 0 } }] }],
    ['a call without provenance', { remaining: [{ call_id: 'x' }] }],
    ['version 3', { schema_version: 3 }],
    ['an awaited call without its fingerprint', { awaiting: { capability_id: 'a.b', call_id: 'x', arguments: {}, arguments_fingerprint: '' } }],
    ['an upper-case run id', { run_id: 'ABCDEF0123' }],
    ['a snapshot whose members are not texts', { scope_snapshot: { boundProjectId: null, memberAbsPaths: [1] } }],
  ])('a file with %s is ignored whole', (_name, fields) => {
    expect(parsePendingRun({ ...pendingRun(), ...fields })).toBeNull();
  });

  it('a host call with its parent is kept, and a run without a snapshot reads as unkept', () => {
    const host = {
      call_id: 'x__host_project_stamp',
      capability_id: 'quor.project.stamp',
      arguments: {},
      provenance: { origin: 'host', step_n: 1, parent_call_id: 'w1' },
    };
    expect(parsePendingRun({ ...pendingRun(), remaining: [host], scope_snapshot: null })).toMatchObject({ remaining: [host], scope_snapshot: null });
  });

  it('a run id out of its form names no file, from a caller or from a file name', async () => {
    const files = memoryFlowFiles({ [`${VAULT}/${PENDING_FOLDER}/..%2Fx.json`]: JSON.stringify(pendingRun()) });
    await expect(savePendingRun(VAULT, pendingRun({ run_id: '../../QUORVANTIS/history/x' }), files)).rejects.toThrow('pending run id is invalid');
    expect(await loadPendingRun(VAULT, '../../notes/a', files)).toBeNull();
    expect(await listPendingRuns(VAULT, files)).toEqual([]);
    expect(files.touched.every((path) => path.startsWith(`${VAULT}/${PENDING_FOLDER}`))).toBe(true);
  });

  it('adopting gives a run without a chat its chat once; clearing a chat removes only its runs', async () => {
    const files = memoryFlowFiles();
    await savePendingRun(VAULT, pendingRun({ chat_filename: null }), files);
    await savePendingRun(VAULT, pendingRun({ run_id: 'bbbbbbbb', chat_filename: 'other.md' }), files);
    await adoptPendingRun(VAULT, RUN, 'mine.md', files);
    await adoptPendingRun(VAULT, RUN, 'again.md', files);
    expect(await loadPendingRun(VAULT, RUN, files)).toMatchObject({ chat_filename: 'mine.md', created_at: NOW });
    await clearPendingRunsForChat(VAULT, 'mine.md', files);
    expect((await listPendingRuns(VAULT, files)).map((run) => run.run_id)).toEqual(['bbbbbbbb']);
  });

  it('a whole-file write creates its folder and renames its temporary file into place', async () => {
    const files = memoryFlowFiles();
    await writeWholeFile(files, `${VAULT}/x/y.json`, '{}');
    expect(files.touched[0]).toBe(`${VAULT}/x`);
    expect(files.touched.find((path) => /\/y\.json\.tmp-[0-9a-f-]{36}$/.test(path))).toBeDefined();
    expect([...files.files.entries()]).toEqual([[`${VAULT}/x/y.json`, '{}']]);
  });
});

describe('the service task list', () => {
  const answer = (status: number, body: unknown) => async () => new Response(JSON.stringify(body), { status });
  const settings = { apiKey: 'k', serverUrl: 'https://svc.example//' };

  it.each([
    ['an extra envelope key', { items: [], next_cursor: null, total: 1 }, 'task list envelope drifted: items,next_cursor,total'],
    ['a missing cursor', { items: [] }, 'task list envelope drifted: items'],
    ['an extra item key', { items: [{ ...item(), extra: 1 }], next_cursor: null }, `task item keys drifted: ${Object.keys({ ...item(), extra: 1 }).join(',')}`],
    ['requires_action', { items: [item({ status: 'requires_action' as never })], next_cursor: null }, 'unsupported task status: requires_action'],
    ['another locus', { items: [item({ execution_locus: 'edge' as never })], next_cursor: null }, 'unsupported execution_locus: edge'],
    ['another run kind', { items: [item({ run_kind: 'batch' as never })], next_cursor: null }, 'unsupported run_kind: batch'],
    ['an empty run id', { items: [item({ run_id: '' })], next_cursor: null }, 'task item.run_id must be a non-empty string'],
    ['a date without time', { items: [item({ updated_at: '2026-03-01' })], next_cursor: null }, 'task item.updated_at must be an ISO-8601 timestamp'],
    ['a fractional step', { items: [item({ current_step: 1.5 })], next_cursor: null }, 'task item.current_step must be a non-negative integer'],
    ['a numeric error type', { items: [item({ error_type: 3 as never })], next_cursor: null }, 'task item.error_type must be string|null'],
  ])('%s fails the page', (_name, body, message) => {
    expect(() => parseFlowTaskPage(body)).toThrow(message);
  });

  it('a time without a zone is read as UTC', () => {
    expect(parseFlowTaskPage({ items: [item({ created_at: '2026-03-01T10:00:00.5' })], next_cursor: 'n' }).items[0]!.created_at).toBe('2026-03-01T10:00:00.5Z');
  });

  it('asks with the clamped limit and the cursor on the base without trailing slashes', async () => {
    const asked: string[] = [];
    const fetchImpl = async (url: string) => (asked.push(url), new Response(JSON.stringify({ items: [], next_cursor: null })));
    await listFlowTaskRuns(settings, { limit: 500, cursor: 'c2' }, fetchImpl);
    await listFlowTaskRuns(settings, { limit: 0.5 }, fetchImpl);
    expect(asked).toEqual(['https://svc.example/api/task/list?limit=100&cursor=c2', 'https://svc.example/api/task/list?limit=1']);
  });

  it.each([
    ['no key', { apiKey: '' }, answer(200, {}), 'FLOW_TASK_AUTH_MISSING'],
    ['a refusal with a message', settings, answer(503, { message: 'down', error: 'e' }), 'FLOW_TASK_LIST_FAILED: down'],
    ['a refusal with an error word', settings, answer(503, { error: 'busy' }), 'FLOW_TASK_LIST_FAILED: busy'],
    ['a bare refusal', settings, answer(502, null), 'FLOW_TASK_LIST_FAILED: HTTP 502'],
  ])('%s', async (_name, given, fetchImpl, message) => {
    await expect(listFlowTaskRuns(given, {}, fetchImpl)).rejects.toThrow(message);
  });

  it.each([
    ['master', 'https://svc.example/api/task/0123456789ab/cancel?namespace=master'],
    ['sanctum', 'https://svc.example/api/task/0123456789ab/cancel?namespace=sanctum'],
    ['client', 'https://svc.example/api/task/0123456789ab/cancel'],
  ])('cancelling an index run of namespace %s', async (namespace, url) => {
    const asked: Array<[string, string | undefined]> = [];
    const fetchImpl = async (to: string, init?: RequestInit) => (asked.push([to, init?.method]), new Response('{}'));
    await cancelFlowTaskRun(settings, { capability_name: 'conduit.context.index', run_id: 'task:0123456789ab', vault_namespace: namespace }, fetchImpl);
    await cancelFlowTaskRun(settings, { capability_name: 'chat.turn', run_id: 'task:0123456789ab', vault_namespace: namespace }, fetchImpl);
    expect(asked).toEqual([[url, 'POST']]);
  });

  it('a refused cancel says why', async () => {
    const run = { capability_name: 'conduit.context.index', run_id: 'task:0123456789ab', vault_namespace: 'master' };
    await expect(cancelFlowTaskRun(settings, run, answer(409, { message: 'already settled' }))).rejects.toThrow('already settled');
    await expect(cancelFlowTaskRun(settings, run, answer(500, {}))).rejects.toThrow('HTTP 500');
  });
});

describe('merging the service with the vault', () => {
  const now = Date.parse(NOW);
  const minutes = (n: number) => new Date(now - n * 60_000).toISOString();

  it('a service item without a pending run or a record of this vault is not shown', () => {
    expect(
      mergeVaultScopedFlowRuns([item({ run_id: 'f'.repeat(32) }), item({ capability_name: 'audio.brief' })], [], [record()], now).map(
        (run) => run.capability_name,
      ),
    ).toEqual(['chat.turn']);
  });

  it('an "active" record last updated 21 minutes ago marks a running server item as failed and hides its activity', () => {
    const [run] = mergeVaultScopedFlowRuns([item()], [], [record({ updated_at: minutes(21), current_activity: 'Reading' })], now);
    expect(run).toMatchObject({ status: 'failed', current_activity: null });
    const [fresh] = mergeVaultScopedFlowRuns([item()], [], [record({ updated_at: minutes(19), current_activity: 'Reading' })], now);
    expect(fresh).toMatchObject({ status: 'running', current_activity: 'Reading' });
  });

  it('a run waiting on a card is alive: its done step reads as running, and it leads the alive runs', () => {
    const waiting = record({
      orchestration_state: 'waiting_confirmation',
      updated_at: minutes(40),
      orchestration_step: 2,
      chat_filename: 'QUORVANTIS/history/x.md',
    });
    const other = item({ run_id: 'task:0123456789abcd', capability_name: 'conduit.context.index', run_kind: 'single', updated_at: minutes(1) });
    const runs = mergeVaultScopedFlowRuns(
      [item({ status: 'done', total_steps: 3, updated_at: minutes(50) }), other],
      [pendingRun()],
      [waiting, record({ run_id: other.run_id, capability_name: other.capability_name })],
      now,
    );
    const chat = runs.find((run) => run.run_id === RUN)!;
    expect(chat).toMatchObject({
      status: 'running',
      waiting_confirmation: true,
      total_steps: 0,
      current_step: 2,
      chat_filename: '20260301_100000.md',
      updated_at: waiting.updated_at,
    });
    expect(summarizeFlowRuns(runs)).toEqual({ alive: 2, waiting: 1, settled: 0 });
    expect(selectFlowRun(runs, null)).toBe(RUN);
    expect(selectFlowRun(runs, other.run_id)).toBe(other.run_id);
  });

  it('a fresh record the service does not list yet shows as a synthetic run; a stale waiting one does not', () => {
    const runs = mergeVaultScopedFlowRuns(
      [],
      [],
      [record({ run_id: 'task:0123456789abcd', capability_name: 'conduit.context.index' }), record({ orchestration_state: 'waiting_confirmation' })],
      now,
    );
    expect(runs.map((run) => [run.run_id, run.run_kind, run.status, run.vault_namespace])).toEqual([['task:0123456789abcd', 'single', 'running', 'client']]);
  });
});

describe('the registry', () => {
  function harness(apiKey = 'k') {
    const pages: Array<{ items: FlowTaskItem[]; next_cursor: string | null }> = [];
    const listed = vi.fn(async (_settings: unknown, options: { cursor?: string | null }) => {
      const page = pages.shift();
      if (!page) throw new Error('FLOW_TASK_LIST_FAILED: down');
      return options.cursor ? { ...page } : page;
    });
    const ports: FlowRegistryPorts = {
      listPage: listed,
      cancel: vi.fn(async () => undefined),
      pendingRuns: async () => [],
      records: async () => [record(), record({ run_id: 'b'.repeat(32), updated_at: '2026-03-01T09:30:00.000Z' })],
      now: () => Date.parse(NOW),
    };
    const shown: FlowRun[][] = [];
    const registry = createFlowRegistry({ ports, settings: { apiKey }, vaultPath: VAULT, publish: (snapshot) => void shown.push([...snapshot.runs]) });
    return { pages, listed, ports, registry, shown };
  }

  it('with no key, the registry shows nothing and makes no request', async () => {
    const h = harness('');
    await h.registry.showLocal();
    await h.registry.refresh();
    expect(h.listed).not.toHaveBeenCalled();
    expect(h.registry.snapshot().runs).toEqual([]);
  });

  it('one fetch at a time: a refresh asked for meanwhile runs once more after it', async () => {
    const h = harness();
    h.pages.push({ items: [item()], next_cursor: 'c1' }, { items: [item(), item({ run_id: 'b'.repeat(32) })], next_cursor: null });
    await Promise.all([h.registry.refresh(), h.registry.refresh(), h.registry.refresh()]);
    expect(h.listed).toHaveBeenCalledTimes(2);
    expect(h.registry.snapshot()).toMatchObject({ hasOlder: false, error: null, lastUpdatedAt: Date.parse(NOW) });
    expect(h.registry.snapshot().runs).toHaveLength(2);
  });

  it('an error is kept for display while the last list stays; older pages merge by run id', async () => {
    const h = harness();
    h.pages.push({ items: [item()], next_cursor: 'c1' });
    await h.registry.refresh();
    await h.registry.refresh();
    expect(h.registry.snapshot()).toMatchObject({ error: 'FLOW_TASK_LIST_FAILED: down', hasOlder: true });
    expect(h.registry.snapshot().runs.map((run) => run.run_id)).toEqual([RUN]);
    h.pages.push({ items: [item({ status: 'done' }), item({ run_id: 'b'.repeat(32) })], next_cursor: null });
    await h.registry.loadOlder();
    expect(h.registry.snapshot().runs.map((run) => [run.run_id, run.status])).toEqual([
      [RUN, 'running'],
      ['b'.repeat(32), 'failed'],
    ]);
    expect(h.listed.mock.calls.at(-1)![1]).toEqual({ limit: 100, cursor: 'c1' });
  });

  it('cancelling hands the run to the service, then refreshes', async () => {
    const h = harness();
    h.pages.push({ items: [item()], next_cursor: null }, { items: [item({ status: 'cancelled' })], next_cursor: null });
    await h.registry.refresh();
    await h.registry.cancelRun(RUN);
    expect(h.ports.cancel).toHaveBeenCalledWith({ apiKey: 'k' }, expect.objectContaining({ run_id: RUN }));
    expect(h.listed).toHaveBeenCalledTimes(2);
  });
});

describe('the words of a run', () => {
  const run = (fields: Partial<FlowRun> = {}): FlowRun => ({ ...mergeVaultScopedFlowRuns([item()], [], [record()], Date.parse(NOW))[0]!, ...fields });

  it.each([
    ['waiting for the user', { waiting_confirmation: true, completion_kind: 'completed' as const }, 'Waiting for you'],
    ['stopped by the user', { completion_kind: 'cancelled' as const }, 'Stopped by you'],
    ['at the step limit', { completion_kind: 'budget_exhausted' as const }, "Stopped at this round's step limit"],
    ['a partial task', { status: 'partial' as const }, 'Still moving'],
    ['a cancelled task', { status: 'cancelled' as const }, 'Stopped by you'],
  ])('%s', (_name, fields, label) => {
    expect(flowStatusLabel(run(fields), t)).toBe(label);
  });

  it('steps, capability names and freshness', () => {
    expect(flowStepsLabel(run({ current_step: 2, total_steps: 5 }), t)).toBe('2 / 5 steps run');
    expect(flowStepsLabel(run({ current_step: 2, total_steps: 0 }), t)).toBe('2 steps run');
    expect([flowCapabilityLabel('prism.render_page', t), flowCapabilityLabel('media_library.sync-all', t)]).toEqual([
      'Vovov generation',
      'Media Library Sync All',
    ]);
    const at = Date.parse(NOW);
    expect(flowFreshness(run(), at + 10_000, 'en', t)).toBe('Calibrated just now');
    expect(flowFreshness(run(), at + 3 * 60_000, 'en', t)).toBe('No new movement for 3 minutes');
    expect(flowFreshness(run({ status: 'done' }), at + 3 * 60_000, 'en', t)).toBe('3 minutes ago');
  });
});
