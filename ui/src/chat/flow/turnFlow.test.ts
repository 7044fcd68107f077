// What a chat turn leaves for the Flow: its steps in the answer (after the text the user had
// seen), its record from start to end, and the pending run of a pause, in a vault held in a map.
import { describe, expect, it } from 'vitest';
import type { CapabilityResult } from '../capabilities';
import type { ChatMessage } from '../conversation';
import { createMemoryPendingRuns, pendingRunOf, type LoopOutcome, type PausedState, type StepReport } from '../loop';
import { attachStepRefs, deriveStepLine } from '../steps/stepLine';
import { recordingTurnPorts } from '../turn/testSupport';
import { sendChatMessage, type LoopCallbacks } from '../turn/sendTurn';
import type { FlowRecordPatch } from './flowRecords';
import { indexProgressActivity, type TurnFlowPorts } from './turnFlow';

const VAULT = '/v';
const RUN = 'a'.repeat(32);

function report(step_n: number, output: Record<string, unknown>): StepReport {
  const result: CapabilityResult = { status: 'ok', output, error: null };
  return {
    step_n,
    capability_id: 'quor.vault.read',
    call_id: `r${step_n}`,
    result,
    line: attachStepRefs(deriveStepLine({ execution_locus: 'client' }, result), result, VAULT),
  };
}

const paused: PausedState = {
  step_n: 2,
  settled: [],
  carried: [],
  remaining: [{ call_id: 'w1', capability_id: 'quor.vault.write', arguments: { path: 'b.md' }, provenance: { origin: 'provider', step_n: 2 } }],
  awaiting: { required: true, reason: 'write', capability_id: 'quor.vault.write', call_id: 'w1', arguments: { path: 'b.md' }, arguments_fingerprint: 'fp' },
  finalize_without_tools: false,
};

function harness(script: (callbacks: LoopCallbacks) => Promise<LoopOutcome>, messages: ChatMessage[] = []) {
  const pendingRuns = createMemoryPendingRuns();
  const records: Array<{ runId: string; title: string; patch: FlowRecordPatch }> = [];
  const flow: TurnFlowPorts = {
    pendingRuns,
    chatFilename: () => 'n.md',
    scopeSnapshot: () => ({ boundProjectId: null, memberAbsPaths: [] }),
    currentProjectId: () => null,
    record: (runId, title, patch) => void records.push({ runId, title, patch }),
  };
  const log: string[] = [];
  const ports = recordingTurnPorts(messages, log, {
    isNewConversation: () => messages.length === 0,
    flow,
    runLoop: async (callbacks) => ({ outcome: await script(callbacks), lastTaskId: null }),
  });
  return { ports, messages, pendingRuns, records, log };
}

describe('a turn in the Flow', () => {
  it('anchors each step after the text shown before it, keeps its evidence, and records the run from start to end', async () => {
    const h = harness(async ({ beginStepText, onStep }) => {
      beginStepText(1).append('Reading.');
      onStep!(report(1, { path: 'notes/a.md', content: 'x', content_sha256: 'sha256:1' }));
      onStep!(report(1, { path: 'notes/b.md', content: 'y', content_sha256: 'sha256:2' }));
      beginStepText(2).append('Done.');
      return { kind: 'completed', steps: 2, response_text: 'Done.' };
    });
    await sendChatMessage(h.ports, 'Read both', RUN).done;
    const answer = h.messages.at(-1)!;
    expect(answer.content).toBe('Reading.Done.');
    expect(answer.narrativeActions).toEqual([
      {
        id: 'narrative_8_0',
        status: 'success',
        afterContent: 8,
        semantic: {
          kind: 'read',
          count: 2,
          onDevice: true,
          refs: [
            { path: 'notes/a.md', label: 'a.md', revision: 'sha256:1' },
            { path: 'notes/b.md', label: 'b.md', revision: 'sha256:2' },
          ],
        },
      },
    ]);
    expect(h.records.every((entry) => entry.runId === RUN && entry.title === 'Read both')).toBe(true);
    expect(h.records.map((entry) => entry.patch)).toEqual([
      {
        current_activity: 'Understanding this task',
        chat_filename: 'n.md',
        uses_project_boundary_snapshot: false,
        orchestration_state: 'active',
        orchestration_step: 0,
      },
      { steps: [expect.objectContaining({ kind: 'read', count: 1 })], orchestration_step: 1, current_activity: 'Read 1 · on device' },
      { steps: [expect.objectContaining({ kind: 'read', count: 2, status: 'success' })], orchestration_step: 1, current_activity: 'Read 2 · on device' },
      { completion_kind: 'completed', result_summary: 'This work is complete', orchestration_step: 2, chat_filename: 'n.md' },
    ]);
  });

  it('a pause keeps the pending run of the paused step with its note, and the record waits for the user', async () => {
    const h = harness(async ({ beginStepText }) => {
      beginStepText(1).append('Writing b.');
      return { kind: 'paused', paused };
    });
    const end = await sendChatMessage(h.ports, 'Write b', RUN).done;
    expect(end).toMatchObject({ kind: 'paused' });
    expect(await h.pendingRuns.read(RUN)).toMatchObject({
      schema_version: 4,
      run_id: RUN,
      chat_filename: 'n.md',
      step_n: 2,
      remaining: paused.remaining,
      awaiting: paused.awaiting,
      finalize_without_tools: false,
      scope_snapshot: { boundProjectId: null, memberAbsPaths: [] },
    });
    expect(h.records.at(-1)!.patch).toEqual({ current_activity: 'Waiting for you', orchestration_state: 'waiting_confirmation', chat_filename: 'n.md' });
  });

  it('a new message of the conversation ends the runs that waited on its cards', async () => {
    const h = harness(async () => ({ kind: 'completed', steps: 1, response_text: '' }), [{ id: 'u', role: 'user', content: 'before' }]);
    await h.pendingRuns.write(pendingRunOf({ runId: 'b'.repeat(32), chatFilename: 'n.md', paused, scope: null }));
    await sendChatMessage(h.ports, 'Next', RUN).done;
    expect(await h.pendingRuns.list()).toEqual([]);
  });

  it.each([
    ['stopped', 'cancelled', 'Stopped by you'],
    ['failed', 'failed', undefined],
  ])('a turn %s settles its record as %s', async (how, completion, summary) => {
    const h = harness(async ({ signal }) => {
      if (how === 'stopped') {
        if (!signal.aborted) await new Promise<void>((resolve) => signal.addEventListener('abort', () => resolve()));
        throw Object.assign(new Error('chat turn aborted'), { name: 'AbortError' });
      }
      throw new Error('boom');
    });
    const turn = sendChatMessage(h.ports, 'Go', RUN);
    if (how === 'stopped') turn.stop();
    await turn.done;
    expect(h.records.at(-1)!.patch).toEqual({ completion_kind: completion, ...(summary ? { result_summary: summary } : {}) });
  });
});

describe('context-index progress frames', () => {
  const frame = (fields: Record<string, unknown>) => ({
    type: 'context_index_progress',
    schema: 'quorvantis.conduit.context-index-progress/v1',
    phase: 'segments',
    completed_segments: 1,
    total_segments: 4,
    verified_evidence: 0,
    ...fields,
  });

  it.each([
    ['segments', frame({}), 'Organizing earlier conversation · 1/4 segments'],
    ['verified', frame({ phase: 'verified', completed_segments: 4, verified_evidence: 7 }), 'Verified verbatim evidence · 7 items'],
    ['restoring', frame({ phase: 'restoring', completed_segments: 4 }), 'Restoring this answer'],
    ['a verified phase before the end', frame({ phase: 'verified' }), null],
    ['a seventh key', frame({ extra: 1 }), null],
    ['no segments at all', frame({ total_segments: 0, completed_segments: 0 }), null],
    ['a text frame', { type: 'text', content: 'x' }, null],
  ])('%s', (_name, given, expected) => {
    expect(indexProgressActivity({ seq: 3, ...given })).toBe(expected);
  });
});
