import { describe, expect, it } from 'vitest';
import { createEgressGuard, ok, type Confirmation, type HandlerEnvironment } from '../capabilities';
import { fakeCoreInvoke } from '../capabilities/testSupport';
import { parseChatTurnOutput, type ChatTurnOutput } from './chatTurnOutput';
import { composeLoop, type StepInput } from './composeLoop';
import { buildConfirmationCard, cardKindFor, resolveCardChoice } from './confirmationCard';
import { deriveAtlasExactReadFollowUps, deriveProducedArtifact, deriveProjectStampFollowUp } from './followUps';
import { resolveMaxSteps, resolveModelCapabilityAllowlist } from './loopPolicy';
import { en } from '../../i18n';

describe('parseChatTurnOutput', () => {
  const request = { call_id: 'c', capability_id: 'quor.vault.read', arguments: {} };
  it.each([
    ['an unknown outcome', { outcome: 'done', response_text: '', tool_requests: [] }, 'outcome must be'],
    ['text that is not text', { outcome: 'completed', response_text: 3, tool_requests: [] }, 'response_text must be text'],
    [
      'an old tool name',
      { outcome: 'requires_action', response_text: '', tool_requests: [{ ...request, capability_id: 'read_file' }] },
      'old tool names are refused',
    ],
    ['an empty call id', { outcome: 'requires_action', response_text: '', tool_requests: [{ ...request, call_id: '' }] }, 'call_id must be non-empty'],
    [
      'arguments that are a list',
      { outcome: 'requires_action', response_text: '', tool_requests: [{ ...request, arguments: [] }] },
      'arguments must be an object',
    ],
    ['a wait without a request', { outcome: 'requires_action', response_text: '', tool_requests: [] }, 'without a tool request'],
  ])('refuses %s', (_name, value, message) => {
    expect(() => parseChatTurnOutput(value)).toThrow(message);
  });
});

describe('step cap and allowlist', () => {
  it.each([
    ['no policy', null, undefined, 12],
    ['a hard cap caps any request', { max_steps_hard: 5 }, 20, 5],
    ['the default is below the hard cap', { max_steps_hard: 8, max_steps_default: 3 }, undefined, 3],
    ['a request replaces the default', { max_steps_hard: 8, max_steps_default: 3 }, 6, 6],
    ['malformed values fall back to 12', { max_steps_hard: 0, max_steps_default: 2.5 }, -1, 12],
  ])('%s', (_name, policy, requested, expected) => {
    expect(resolveMaxSteps(policy, requested)).toBe(expected);
  });

  it.each([
    ['a valid policy list', { model_allowlist: ['quor.vault.read'] }, ['quor.vault.read']],
    [
      'duplicates fall back',
      { model_allowlist: ['a.b', 'a.b'] },
      ['quor.cognitive.recall', 'quor.vault.list', 'quor.vault.read', 'quor.vault.write', 'quor.vault.append'],
    ],
    [
      'an empty id falls back',
      { model_allowlist: [''] },
      ['quor.cognitive.recall', 'quor.vault.list', 'quor.vault.read', 'quor.vault.write', 'quor.vault.append'],
    ],
  ])('allowlist from %s', (_name, policy, expected) => {
    expect(resolveModelCapabilityAllowlist(null, policy)).toEqual(expected);
  });
});

describe('follow-ups', () => {
  const lookup = { call_id: 'look', capability_id: 'conduit.context.lookup', arguments: {} };
  const hits = (ordinals: number[]) => ok({ hits: ordinals.map((ordinal) => ({ ordinal })) });
  const ranges = (requests: ReturnType<typeof deriveAtlasExactReadFollowUps>) =>
    requests.map((request) => {
      const locator = request.arguments.locator as { start_ordinal: number; end_ordinal: number };
      return [request.call_id, locator.start_ordinal, locator.end_ordinal];
    });

  it.each([
    [
      'two runs',
      [9, 3, 4, 5, 4],
      [
        ['look__exact_1', 3, 5],
        ['look__exact_2', 9, 9],
      ],
    ],
    [
      'a run longer than 64',
      Array.from({ length: 70 }, (_, index) => index + 1),
      [
        ['look__exact_1', 1, 64],
        ['look__exact_2', 65, 70],
      ],
    ],
    ['ordinals that are not positive safe integers', [0, -1, 1.5, 2], [['look__exact_1', 2, 2]]],
  ])('exact reads after a lookup: %s', (_name, ordinals, expected) => {
    expect(ranges(deriveAtlasExactReadFollowUps(lookup, hits(ordinals), []))).toEqual(expected);
  });

  it('leaves out a range the queue already reads', () => {
    const queued = [{ call_id: 'x', capability_id: 'conduit.context.rehydrate', arguments: { locator: { start_ordinal: 3, end_ordinal: 5 } } }];
    expect(ranges(deriveAtlasExactReadFollowUps(lookup, hits([3, 4, 5, 9]), queued))).toEqual([['look__exact_2', 9, 9]]);
  });

  const write = { call_id: 'w', capability_id: 'quor.vault.write', arguments: {} };
  const created = ok({ path: 'notes/new.md', disposition: 'created', new_revision: 'sha256:1' });
  const bound = { boundProjectId: 'proj-1', snapshotAvailable: true };
  it.each([
    ['a new note in a bound conversation', created, bound, [], new Set<string>(), ['w__host_project_stamp']],
    ['the name taken', created, bound, [], new Set(['w__host_project_stamp']), ['w__host_project_stamp_2']],
    ['no bound project', created, { boundProjectId: null, snapshotAvailable: true }, [], new Set<string>(), []],
    ['a replaced note', ok({ path: 'a.md', disposition: 'replaced', new_revision: 'sha256:1' }), bound, [], new Set<string>(), []],
    [
      'the model stamps it itself',
      created,
      bound,
      [{ call_id: 'm', capability_id: 'quor.project.stamp', arguments: { project_id: 'proj-1', rel_paths: ['notes/new.md'], via: 'agent' } }],
      new Set<string>(),
      [],
    ],
  ])('project stamp after %s', (_name, result, scope, remaining, taken, expected) => {
    expect(deriveProjectStampFollowUp(write, result, remaining, scope, taken).map((request) => request.call_id)).toEqual(expected);
  });

  it.each([
    [
      'a created note',
      { path: 'a.md', disposition: 'created', new_revision: 'r' },
      { content: 'x' },
      { path: 'a.md', operation: 'create_new', kind: 'document', pushCard: true, content: 'x' },
    ],
    ['a replaced note', { path: 'a.md', disposition: 'replaced', new_revision: 'r' }, {}, { operation: 'replace_existing', pushCard: false }],
    ['a patch', { path: 'a.md', committed: true, new_revision: 'r', hunks_applied: 2 }, {}, { operation: 'patch_existing', autoReveal: true, pushCard: false }],
    ['a saved audio file', { saved_path: 'QUORVANTIS_Audio/x.m4a' }, {}, { kind: 'audio', autoReveal: false, pushCard: true }],
    ['a deck', { deck_path: 'deck.json' }, {}, { kind: 'deck' }],
  ])('produced artifact of %s', (_name, output, args, expected) => {
    expect(deriveProducedArtifact(output, args)).toMatchObject(expected);
  });
});

describe('confirmation card', () => {
  const confirmation = (capability_id: string, args: Record<string, unknown>, reason = 'write_side_effect'): Confirmation => ({
    required: true,
    reason,
    capability_id,
    call_id: 'c1',
    arguments: args,
    arguments_fingerprint: '',
  });

  it.each([
    [
      'a new note',
      'quor.vault.write',
      { path: 'notes/n.md', content: 'abc', operation: 'create_new' },
      'create',
      { folder: 'notes', name: 'n.md' },
      ['chat.confirm_opt_write', 'chat.confirm_opt_no'],
    ],
    [
      'an append',
      'quor.vault.append',
      { path: 'n.md', content: 'ab' },
      'append',
      { folder: '', name: 'n.md' },
      ['chat.confirm_opt_append', 'chat.confirm_opt_no'],
    ],
    [
      'a patch',
      'quor.vault.patch',
      { path: 'a/b.md', hunks: [{}, {}] },
      'patch',
      { folder: 'a', name: 'b.md' },
      ['chat.confirm_opt_continue', 'chat.confirm_opt_cancel'],
    ],
    [
      'a rename',
      'quor.vault.rename',
      { path: 'a/b.md', new_name: 'c.md' },
      'rename',
      { folder: 'a', name: 'c.md' },
      ['chat.confirm_opt_continue', 'chat.confirm_opt_cancel'],
    ],
    [
      'a move to the root',
      'quor.vault.move',
      { source_path: 'a/b.md', destination_parent: '.' },
      'move',
      { folder: '', name: 'b.md' },
      ['chat.confirm_opt_continue', 'chat.confirm_opt_cancel'],
    ],
    [
      'a folder',
      'quor.vault.create_folder',
      { parent_path: 'a', name: 'new' },
      'create_folder',
      { folder: 'a', name: 'new' },
      ['chat.confirm_opt_continue', 'chat.confirm_opt_cancel'],
    ],
    [
      'an audio save',
      'quor.vault.save_audio',
      { display_title: 'memo.m4a' },
      'save_audio',
      { folder: 'QUORVANTIS_Audio', name: 'memo.m4a' },
      ['chat.confirm_opt_continue', 'chat.confirm_opt_cancel'],
    ],
    [
      'an export',
      'document.export',
      { format: 'pdf', delivery: { suggested_basename: 'Report' } },
      'document_export',
      { folder: '', name: 'Report.pdf' },
      ['chat.confirm_opt_continue', 'chat.confirm_opt_cancel'],
    ],
    [
      'another outward action',
      'synapse.rewrite',
      { path: 'x.md' },
      'action',
      { folder: '', name: 'x.md' },
      ['chat.confirm_opt_continue', 'chat.confirm_opt_cancel'],
    ],
  ])('for %s', async (_name, id, args, kind, target, labels) => {
    const reason = id === 'synapse.rewrite' ? 'external_side_effect' : 'write_side_effect';
    const card = await buildConfirmationCard(confirmation(id, args, reason));
    expect(card.kind).toBe(kind);
    expect(card.target).toEqual(target);
    expect(card.options.map((entry) => entry.label)).toEqual(labels);
    expect(card.options.map((entry) => entry.letter)).toEqual(labels.map((_, index) => String.fromCharCode(65 + index)));
    expect(card.options.every((entry) => entry.description === `${entry.label}_d`)).toBe(true);
    expect(card.question).toBe(`chat.confirm_q_${kind}`);
  });

  it('names only message keys the catalog holds, for every kind', async () => {
    const cases: Array<[string, Record<string, unknown>, string]> = [
      ['quor.vault.write', { path: 'a.md', content: '', operation: 'create_new' }, 'write_side_effect'],
      ['quor.vault.write', { path: 'a.md', content: '', operation: 'replace_existing' }, 'write_side_effect'],
      ['quor.vault.append', { path: 'a.md', content: '' }, 'write_side_effect'],
      ['quor.vault.patch', { path: 'a.md', hunks: [] }, 'write_side_effect'],
      ...[
        'quor.vault.rename',
        'quor.vault.move',
        'quor.vault.copy',
        'quor.vault.create_folder',
        'quor.vault.save_audio',
        'quor.project.stamp',
        'quor.project.unstamp',
        'document.export',
        'synapse.translate_text',
        'synapse.summarize_text',
        'synapse.extract_actions',
        'task.cancel',
        'other.thing',
      ].map((id): [string, Record<string, unknown>, string] => [id, { path: 'a.md', source_path: 'a.md', rel_paths: ['a.md'] }, 'external_side_effect']),
    ];
    const texts = en.chat as Record<string, string>;
    for (const [id, args, reason] of cases) {
      const card = await buildConfirmationCard(confirmation(id, args, reason));
      const keys = [card.question, card.foot, ...card.facts.map((fact) => fact.key), ...card.options.flatMap((entry) => [entry.label, entry.description])];
      for (const key of keys) expect(texts[key.replace(/^chat\./, '')], `${id}: ${key}`).toBeTypeOf('string');
    }
  });

  it('hides the folder and name of a private target of an action', async () => {
    const card = await buildConfirmationCard(confirmation('quor.vault.rename', { path: 'private/x.md', new_name: 'y.md' }), {
      isPrivate: (path) => path.startsWith('private/'),
    });
    expect(card.target).toEqual({ folder: '', name: '••••••' });
    expect(card.facts.some((fact) => fact.key === 'chat.confirm_fact_from')).toBe(false);
  });

  it.each([
    ['approve', { approved: true }],
    ['save_as_new', { approved: true, effective_arguments: { path: 'notes/a（2）.md', operation: 'create_new', expected_revision: null } }],
    ['decline_use_append', { approved: false, resolution: 'replan' }],
    ['decline', { approved: false, resolution: 'present_content' }],
  ] as const)('turns the choice %s of a replace into loop input', async (choice, expected) => {
    const awaited = confirmation('quor.vault.write', { path: 'notes/a.md', content: 'x', operation: 'replace_existing', expected_revision: 'sha256:1' });
    const card = await buildConfirmationCard(awaited);
    const { decision, approval } = resolveCardChoice(card, awaited, choice, { run_id: 'r', step_n: 2 });
    expect(decision).toMatchObject(expected);
    expect(approval === null).toBe(!decision.approved);
  });

  it('cancels a declined action, and authorises leaving references only for a complete count', async () => {
    const move = confirmation('quor.vault.move', {
      source_path: 'a.md',
      destination_parent: 'b',
      reference_policy: 'leave_unchanged',
      vault_context: { namespace: 'master', reference_check_complete: true, known_reference_count: 2, leave_unchanged_authorized: false },
    });
    const card = await buildConfirmationCard(move);
    expect(resolveCardChoice(card, move, 'decline', { run_id: 'r', step_n: 1 }).decision).toMatchObject({ approved: false, resolution: 'cancel' });
    const approved = resolveCardChoice(card, move, 'approve', { run_id: 'r', step_n: 1 }).decision;
    expect(approved).toMatchObject({ approved: true, effective_arguments: { vault_context: { leave_unchanged_authorized: true } } });
    expect(cardKindFor(move)).toBe('move');
  });
});

describe('composeLoop without the core', () => {
  const manifest = [
    { id: 'quor.vault.read', side_effects: 'read', execution_locus: 'client', vault_aware: true },
    { id: 'conduit.context.lookup', side_effects: 'read', execution_locus: 'client' },
  ];
  const env: HandlerEnvironment = {
    vaultPath: '/v',
    settings: {},
    invoke: fakeCoreInvoke(async (_cmd, args) => ({
      path: (args.request as { path: string }).path,
      content: 'text',
      content_sha256: `sha256:${'0'.repeat(64)}`,
    })),
    egress: createEgressGuard({ isPrivate: () => false, readText: async () => '', readBytes: async () => new Uint8Array() }),
  };
  const outputs = (list: ChatTurnOutput[]) => {
    const steps: StepInput[] = [];
    return { steps, submit: async (step: StepInput) => (steps.push(step), list.shift() ?? { outcome: 'completed', response_text: 'end', tool_requests: [] }) };
  };

  it('fails the turn when a step asks for a capability it was not offered, and runs nothing', async () => {
    let ran = false;
    const { submit } = outputs([
      { outcome: 'requires_action', response_text: '', tool_requests: [{ call_id: 'x', capability_id: 'quor.vault.write', arguments: {} }] },
    ]);
    const loop = composeLoop({
      capabilities: manifest,
      environment: { ...env, invoke: async () => ((ran = true), {}) },
      isPrivatePath: () => false,
      runId: 'r',
      billingEventId: 'b',
      allowlist: ['quor.vault.read'],
      submit,
    });
    await expect(loop.run()).rejects.toMatchObject({ name: 'DispatchContractError', code: 'NotModelExposable' });
    expect(ran).toBe(false);
  });

  it('refuses to offer a lookup without its exact reads', () => {
    expect(() =>
      composeLoop({
        capabilities: manifest,
        environment: env,
        isPrivatePath: () => false,
        runId: 'r',
        billingEventId: 'b',
        allowlist: ['conduit.context.lookup'],
        submit: async () => ({ outcome: 'completed', response_text: '', tool_requests: [] }),
      }),
    ).toThrow('conduit.context.lookup 不能脱离 conduit.context.rehydrate 单独开放。');
  });

  it('ends as blocked when a result names a private path, sending nothing more', async () => {
    const { steps, submit } = outputs([
      {
        outcome: 'requires_action',
        response_text: 'reading',
        tool_requests: [{ call_id: 'r1', capability_id: 'quor.vault.read', arguments: { path: 'vault-private/a.md' } }],
      },
    ]);
    const loop = composeLoop({
      capabilities: manifest,
      environment: env,
      isPrivatePath: (path) => path.startsWith('/v/vault-private/'),
      runId: 'r',
      billingEventId: 'b',
      allowlist: ['quor.vault.read'],
      submit,
    });
    expect(await loop.run()).toEqual({ kind: 'sovereignty_blocked', steps: 1, response_text: 'reading' });
    expect(steps).toHaveLength(1);
  });

  it('reports each executed step and marks a result partial when the chat asks for a repair', async () => {
    const writes = [{ id: 'quor.vault.read', side_effects: 'read', execution_locus: 'client', vault_aware: true }];
    const answers: Record<string, unknown> = {
      'ok.md': { path: 'ok.md', disposition: 'created', new_revision: 'sha256:x' },
    };
    const reportEnv: HandlerEnvironment = {
      ...env,
      invoke: fakeCoreInvoke(async (_cmd, args) => {
        const path = (args.request as { path: string }).path;
        if (path === 'secret.md') throw { error_code: 'SovereignDataViolation', message: 'private' };
        return answers[path];
      }),
    };
    const { steps, submit } = outputs([
      {
        outcome: 'requires_action',
        response_text: '',
        tool_requests: [
          { call_id: 'a', capability_id: 'quor.vault.read', arguments: { path: 'ok.md' } },
          { call_id: 'b', capability_id: 'quor.vault.read', arguments: { path: 'secret.md' } },
        ],
      },
    ]);
    const reported: string[] = [];
    const loop = composeLoop({
      capabilities: writes,
      environment: reportEnv,
      isPrivatePath: () => false,
      runId: 'r',
      billingEventId: 'b',
      allowlist: ['quor.vault.read'],
      submit,
      onStep: (report) => reported.push(report.call_id),
      onArtifact: () => ({ repair_instruction: 'Repair the heading.' }),
    });
    expect(await loop.run()).toMatchObject({ kind: 'sovereignty_blocked' });
    expect(reported).toEqual(['a']);
    expect(steps).toHaveLength(1);
    const partial = await composeLoop({
      capabilities: writes,
      environment: reportEnv,
      isPrivatePath: () => false,
      runId: 'r2',
      billingEventId: 'b',
      allowlist: ['quor.vault.read'],
      submit,
      onArtifact: () => ({ repair_instruction: 'Repair the heading.' }),
    }).dispatchOne({ call_id: 'z', capability_id: 'quor.vault.read', arguments: { path: 'ok.md' }, provenance: { origin: 'provider', step_n: 1 } }, 1);
    expect(partial).toMatchObject({ kind: 'executed', result: { status: 'partial', semantic_note: 'Repair the heading.' } });
  });

  it('sends the results of a step with the next one, with their provenance', async () => {
    const { steps, submit } = outputs([
      { outcome: 'requires_action', response_text: '', tool_requests: [{ call_id: 'r1', capability_id: 'quor.vault.read', arguments: { path: 'a.md' } }] },
    ]);
    const loop = composeLoop({
      capabilities: manifest,
      environment: env,
      isPrivatePath: () => false,
      runId: 'r',
      billingEventId: 'b',
      allowlist: ['quor.vault.read'],
      submit,
    });
    expect(await loop.run()).toEqual({ kind: 'completed', steps: 2, response_text: 'end' });
    expect(steps[1]!.tool_results).toMatchObject([
      { call_id: 'r1', provenance: { origin: 'provider', step_n: 1 }, result: { status: 'ok', output: { path: 'a.md' } } },
    ]);
    expect(steps[0]!.tools.map((tool) => tool.name)).toEqual(['quor_vault_read']);
  });
});
