import { describe, expect, it } from 'vitest';
import {
  argumentsFingerprint,
  assertToolSurfaceIntegrity,
  buildCatalog,
  buildModelToolSurface,
  buildToolNameIndex,
  catalogFromManifest,
  deriveConfirmation,
  toolNameFor,
  toVendorToolSchema,
} from './catalog';
import { DispatchContractError, ok, type CapabilityDescriptor, type CapabilityResult } from './capabilityTypes';
import { createDispatchLedger, createRunContext, dispatch, type DispatchContext, type LocalHandler } from './dispatch';
import { holdsHostPath, validateAgainstSchema } from './schemaCheck';
import { readInvokeEnvelope } from './serverInvoker';

const descriptor = (id: string, side_effects: string, extra: Partial<CapabilityDescriptor> = {}): CapabilityDescriptor => ({
  id,
  side_effects,
  execution_locus: 'client',
  vault_aware: true,
  input_schema: { type: 'object', properties: { path: { type: 'string' } } },
  ...extra,
});

describe('tool names', () => {
  it.each([
    ['quor.vault.read', 'quor_vault_read'],
    ['9lives', '_9lives'],
    ['_private', '_private'],
    ['a-b/c d', 'a-b_c_d'],
    ['x'.repeat(80), 'x'.repeat(64)],
  ])('%s is offered as %s', (id, name) => {
    expect(toolNameFor(id)).toBe(name);
  });

  it('refuses two ids that would share a tool name', () => {
    expect(() => buildToolNameIndex([descriptor('a.b', 'none'), descriptor('a_b', 'none')])).toThrow(
      expect.objectContaining({ name: 'DispatchContractError', code: 'UnknownCapability' }),
    );
  });
});

describe('toVendorToolSchema', () => {
  it.each([
    ['a oneOf of a string and null', { oneOf: [{ type: 'string' }, { type: 'null' }] }, { type: 'string', nullable: true }],
    ['a type list with null', { type: ['string', 'null'] }, { type: 'string', nullable: true }],
    ['a oneOf of two members keeps only the description', { description: 'd', oneOf: [{ type: 'string' }, { type: 'integer' }] }, { description: 'd' }],
    ['an enum with null', { type: 'string', enum: ['a', null] }, { type: 'string', enum: ['a'], nullable: true }],
    ['an enum of only null is dropped', { enum: [null] }, { nullable: true }],
    [
      'unknown keys go, members are converted',
      { type: 'object', additionalProperties: false, properties: { p: { type: ['integer', 'null'], minimum: 1 } }, required: ['p'] },
      { type: 'object', properties: { p: { type: 'integer', nullable: true } }, required: ['p'] },
    ],
    [
      'array items',
      { type: 'array', items: { oneOf: [{ type: 'null' }, { type: 'number' }] }, minItems: 1 },
      { type: 'array', items: { type: 'number', nullable: true } },
    ],
  ])('%s', (_name, schema, expected) => {
    expect(toVendorToolSchema(schema)).toEqual(expected);
  });
});

describe('argumentsFingerprint', () => {
  it('is the same for keys in another order, at every depth', () => {
    expect(argumentsFingerprint({ b: 1, a: { d: [{ y: 1, x: 2 }], c: 2 } })).toBe(argumentsFingerprint({ a: { c: 2, d: [{ x: 2, y: 1 }] }, b: 1 }));
    expect(argumentsFingerprint({ a: [1, 2] })).not.toBe(argumentsFingerprint({ a: [2, 1] }));
  });
});

describe('deriveConfirmation', () => {
  const run = (trigger: 'model_tool_call' | 'user_direct' | 'background', approvals: Array<{ call_id: string; args: object }> = []) =>
    createRunContext({
      run_id: 'r',
      step_n: 2,
      trigger,
      approvals: approvals.map(({ call_id, args }) => ({ run_id: 'r', step_n: 2, call_id, arguments_fingerprint: argumentsFingerprint(args) })),
    });
  const args = { path: 'a.md', content: 'x' };
  it.each([
    ['user_direct', 'write', run('user_direct'), false, 'user_initiated'],
    ['background', 'write', run('background'), false, 'background_run'],
    ['none', 'none', run('model_tool_call'), false, 'no_side_effects'],
    ['read', 'read', run('model_tool_call'), false, 'read_only'],
    ['approved with the same arguments', 'write', run('model_tool_call', [{ call_id: 'c', args: { content: 'x', path: 'a.md' } }]), false, 'already_approved'],
    ['approved with other arguments', 'write', run('model_tool_call', [{ call_id: 'c', args: { path: 'a.md', content: 'y' } }]), true, 'approval_stale'],
    ['an approval of another call', 'write', run('model_tool_call', [{ call_id: 'other', args }]), true, 'write_side_effect'],
    ['external', 'external', run('model_tool_call'), true, 'external_side_effect'],
  ])('%s', (_name, effects, runContext, required, reason) => {
    expect(deriveConfirmation(descriptor('x.y', effects), { call_id: 'c', capability_id: 'x.y', arguments: args, run: runContext })).toEqual({
      required,
      reason,
    });
  });
});

describe('host paths', () => {
  it.each([
    ['a relative path', { path: 'notes/a.md' }, false],
    ['an absolute path', { path: '/home/u/v/a.md' }, true],
    ['a drive path', { file_path: 'C:/v/a.md' }, true],
    ['a backslash', { source_path: 'notes\\a.md' }, true],
    ['traversal', { path: 'notes/../../etc' }, true],
    ['a dot directory', { directory: '.' }, false],
    ['a root parent', { parent_path: '/' }, false],
    ['an absolute parent', { parent_path: '/etc' }, true],
    ['any vault_path', { vault_path: 'x' }, true],
    ['a nested list', { result: { members: { md: ['a.md', '/abs/b.md'] } } }, true],
    ['a clean nested list', { result: { rel_paths: ['a.md', 'b/c.md'] } }, false],
    ['an unrelated key with a slash', { content: '/not/a/path' }, false],
  ])('%s', (_name, value, expected) => {
    expect(holdsHostPath(value)).toBe(expected);
  });
});

describe('validateAgainstSchema', () => {
  const schema = {
    type: 'object',
    required: ['path', 'hunks'],
    additionalProperties: false,
    properties: {
      path: { type: 'string', minLength: 1 },
      hunks: { type: 'array', minItems: 1, items: { type: 'object', properties: { n: { type: 'integer', minimum: 1 } } } },
      mode: { enum: ['a', 'b'] },
    },
  };
  it.each([
    ['a valid value', { path: 'a', hunks: [{ n: 1 }] }, []],
    ['a missing and an undeclared property', { hunks: [{ n: 1 }], extra: 1 }, ['$.path: required property is missing', '$.extra: property is not allowed']],
    [
      'an item below its minimum, and a number where an integer is asked',
      { path: 'a', hunks: [{ n: 0 }, { n: 1.5 }] },
      ['$.hunks[0].n: must be at least 1', '$.hunks[1].n: expected integer'],
    ],
    [
      'an empty list and a value outside its enum',
      { path: '', hunks: [], mode: 'c' },
      ['$.path: must be at least 1 characters', '$.hunks: expected at least 1 items', '$.mode: must be one of "a", "b"'],
    ],
    ['a type mismatch stops the check of that value', 'text', ['$: expected object']],
  ])('%s', (_name, value, expected) => {
    expect(validateAgainstSchema(schema, value)).toEqual(expected);
  });
});

describe('surface building', () => {
  const catalog = catalogFromManifest([
    {
      id: 'quor.vault.write',
      side_effects: 'write',
      input_schema: {
        type: 'object',
        properties: { path: {}, content: {}, operation: {}, vault_context: {}, mode: { const: 'x' } },
        required: ['path', 'operation', 'mode'],
      },
      _render: { md: '' },
    },
    { id: 'quor.vault.read', side_effects: 'read', display: { summary: '  Read a note  ' } },
  ]);
  it('strips the derived and constant fields and keeps the name index', () => {
    const surface = buildModelToolSurface(catalog, ['quor.vault.write', 'quor.vault.read'], ['operation', 'vault_context']);
    expect(surface.definitions[0]!.parameters).toEqual({ type: 'object', properties: { path: {}, content: {} }, required: ['path'] });
    expect(surface.definitions[1]!.description).toBe('Read a note');
    expect(() => assertToolSurfaceIntegrity(surface, catalog, ['quor.vault.write', 'quor.vault.read'])).not.toThrow();
    expect(() => assertToolSurfaceIntegrity(surface, catalog, ['quor.vault.read'])).toThrow(DispatchContractError);
    expect(catalog.get('quor.vault.write')).not.toHaveProperty('_render');
  });
});

describe('dispatch', () => {
  const handlerResult: CapabilityResult = ok({ path: 'a.md' });
  const context = (handlers: Record<string, LocalHandler>, descriptors: CapabilityDescriptor[], allowlist?: string[]): DispatchContext => ({
    catalog: buildCatalog(descriptors),
    allowlist: allowlist ?? descriptors.map((entry) => entry.id),
    localHandlers: new Map(Object.entries(handlers)),
    ledger: createDispatchLedger(),
  });
  const request = (capability_id: string, args: Record<string, unknown> = { path: 'a.md' }, run = createRunContext({ run_id: 'r', step_n: 1 })) => ({
    call_id: 'c1',
    capability_id,
    arguments: args,
    run,
  });

  it.each([
    ['an unknown id', [], 'quor.vault.nope', 'UnknownCapability'],
    ['an id outside the allowlist', [descriptor('quor.vault.read', 'read')], 'quor.vault.read', 'NotModelExposable', []],
    ['an unknown locus', [descriptor('x.y', 'read', { execution_locus: 'edge' })], 'x.y', 'UnknownExecutionLocus'],
    ['missing side effects', [descriptor('x.y', undefined as never)], 'x.y', 'UnknownSideEffects'],
    ['a client capability without its handler', [descriptor('x.y', 'read')], 'x.y', 'NoLocalHandler'],
  ])('refuses %s', async (_name, descriptors, id, code, allowlist?: string[]) => {
    const outcome = await dispatch(request(id), context({}, descriptors, allowlist));
    expect(outcome).toMatchObject({ kind: 'refused', error: { code, capability_id: id, call_id: 'c1' } });
  });

  it('refuses a host path in the model arguments before anything runs', async () => {
    let ran = false;
    const outcome = await dispatch(
      request('x.y', { path: '/etc/passwd' }),
      context({ 'x.y': async () => ((ran = true), handlerResult) }, [descriptor('x.y', 'read')]),
    );
    expect(outcome).toMatchObject({ kind: 'refused', error: { code: 'InvalidArguments' } });
    expect(ran).toBe(false);
  });

  it('cuts off a result holding a host path', async () => {
    const leak: LocalHandler = async () => ok({ path: '/home/user/vault/a.md' });
    const read = await dispatch(request('x.y'), context({ 'x.y': leak }, [descriptor('x.y', 'read')]));
    expect(read).toMatchObject({
      kind: 'executed',
      result: { status: 'failed', output: null, error: { code: 'SovereignDataViolation' } },
      contract_violations: ['$.output: AI-visible Vault path must remain Vault-relative'],
    });
    const write = await dispatch(request('x.w'), context({ 'x.w': leak }, [descriptor('x.w', 'write')]));
    expect(write).toMatchObject({ kind: 'requires_action' });
  });

  it('runs a call dispatched twice while the first runs only once, and answers both alike', async () => {
    let runs = 0;
    const slow: LocalHandler = async () => {
      runs += 1;
      await new Promise((done) => setTimeout(done, 5));
      return handlerResult;
    };
    const ctx = context({ 'x.y': slow }, [descriptor('x.y', 'read')]);
    const [first, second] = await Promise.all([dispatch(request('x.y'), ctx), dispatch(request('x.y'), ctx)]);
    expect(runs).toBe(1);
    expect(second).toBe(first);
    expect(await dispatch(request('x.y'), ctx)).toBe(first);
  });

  it.each([
    ['a system run may not write, even when allowed', 'system', ['x.w'], 'BackgroundWriteForbidden'],
    ['a run outside its allowlist', 'user_derived', [], 'NotInBackgroundAllowlist'],
  ] as const)('refuses %s', async (_name, origin, allowlist, code) => {
    const run = createRunContext({ run_id: 'r', step_n: 1, trigger: 'background', background_origin: origin, background_allowlist: allowlist });
    const outcome = await dispatch(request('x.w', { path: 'a.md' }, run), context({ 'x.w': async () => handlerResult }, [descriptor('x.w', 'write')]));
    expect(outcome).toMatchObject({ kind: 'refused', error: { code } });
  });

  it('turns a thrown handler error into a failed AdapterError result', async () => {
    const outcome = await dispatch(request('x.y'), context({ 'x.y': async () => Promise.reject(new Error('disk gone')) }, [descriptor('x.y', 'read')]));
    expect(outcome).toMatchObject({ kind: 'executed', result: { status: 'failed', error: { code: 'AdapterError', message: 'disk gone' } } });
  });
});

describe('readInvokeEnvelope', () => {
  const good = { status: 'ok', output: {}, error: null, semantic_note: null, telemetry_ref: null };
  it.each([
    ['the exact five keys', good, null],
    ['an extra key', { ...good, extra: 1 }, 'answer keys drifted: error,extra,output,semantic_note,status,telemetry_ref'],
    ['a missing key', { status: 'ok', output: {}, error: null, semantic_note: null }, 'answer keys drifted'],
    ['an unknown status', { ...good, status: 'done' }, 'invalid status'],
    ['an error without a message', { ...good, error: { code: 'X' } }, 'error must be null'],
  ])('%s', (_name, body, error) => {
    if (error === null) expect(readInvokeEnvelope(body)).toEqual(good);
    else expect(() => readInvokeEnvelope(body)).toThrow(error);
  });
});
