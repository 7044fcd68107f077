import { describe, expect, it } from 'vitest';
import { argumentsFingerprint } from './catalog';
import type { CapabilityDescriptor } from './capabilityTypes';
import { createRunContext } from './dispatch';
import { createEgressGuard } from './egressGuard';
import { VaultPatchSnapshotLedger, type HandlerEnvironment } from './handlerEnvironment';
import { fakeCoreInvoke } from './testSupport';
import { makeVaultContextEnricher } from './vaultContextEnricher';

const entry = (path: string, digit = 'a') => ({ path, kind: 'file', entry_revision: `entry:${digit.repeat(64)}` });
const page = (entries: unknown[], extra: Record<string, unknown> = {}) => ({
  entries,
  snapshot_revision: `tree:${'b'.repeat(64)}`,
  has_more: false,
  next_cursor: null,
  ...extra,
});

function enricherOver(listPages: unknown[], extra: Partial<HandlerEnvironment> = {}) {
  const pages = [...listPages];
  const env: HandlerEnvironment = {
    vaultPath: '/v',
    settings: {},
    invoke: fakeCoreInvoke(async (cmd) => {
      if (cmd === 'vault_list_for_ai') return pages.shift() ?? page([]);
      throw { error_code: 'InvalidRequest', message: 'Vault path was not found.' };
    }),
    egress: createEgressGuard({
      isPrivate: (path) => path === '/v/private' || path.startsWith('/v/private/'),
      readText: async () => '',
      readBytes: async () => new Uint8Array(),
    }),
    referenceProjection: async () => ({ complete: true, count: 0 }),
    ...extra,
  };
  return makeVaultContextEnricher(env);
}

const request = (capability_id: string, args: Record<string, unknown>, approvals: string[] = []) => ({
  call_id: 'c1',
  capability_id,
  arguments: args,
  run: createRunContext({
    run_id: 'r',
    step_n: 1,
    approvals: approvals.map((fingerprint) => ({ run_id: 'r', step_n: 1, call_id: 'c1', arguments_fingerprint: fingerprint })),
  }),
});
const id = (value: string): CapabilityDescriptor => ({ id: value, side_effects: 'write', execution_locus: 'client' });

describe('makeVaultContextEnricher', () => {
  it.each([
    ['one complete page', [page([entry('notes/a.md')])], null],
    ['two entries with the same path', [page([entry('notes/a.md'), entry('notes/a.md', 'c')])], 'current revision of notes/a.md is unavailable'],
    [
      'a page with another snapshot',
      [page([], { has_more: true, next_cursor: 'k1' }), page([entry('notes/a.md')], { snapshot_revision: `tree:${'d'.repeat(64)}` })],
      'unavailable',
    ],
    ['a cursor seen before', [page([], { has_more: true, next_cursor: 'k1' }), page([], { has_more: true, next_cursor: 'k1' })], 'unavailable'],
    ['more pages without a cursor', [page([], { has_more: true, next_cursor: '' })], 'unavailable'],
  ])('reads a rename\u2019s source revision from %s', async (_name, pages, failure) => {
    const enrich = enricherOver(pages);
    const run = enrich(request('quor.vault.rename', { path: 'notes/a.md', new_name: 'b.md' }), id('quor.vault.rename'));
    if (failure === null)
      await expect(run).resolves.toMatchObject({ expected_source_revision: `entry:${'a'.repeat(64)}`, vault_context: { reference_check_complete: true } });
    else await expect(run).rejects.toThrow(failure);
  });

  it('fails a move whose reference count did not complete', async () => {
    const enrich = enricherOver([page([entry('a.md')]), page([])], { referenceProjection: async () => ({ complete: false, count: 0, reason: 'index busy' }) });
    await expect(enrich(request('quor.vault.move', { source_path: 'a.md', destination_parent: 'b' }), id('quor.vault.move'))).rejects.toThrow('index busy');
  });

  it('authorises leaving links unchanged only for an approval of exactly the authorised arguments', async () => {
    const args = { path: 'a.md', new_name: 'b.md', reference_policy: 'leave_unchanged' };
    const context = { namespace: 'master', reference_check_complete: true, known_reference_count: 3 };
    const authorised = argumentsFingerprint({
      ...args,
      expected_source_revision: `entry:${'a'.repeat(64)}`,
      vault_context: { ...context, leave_unchanged_authorized: true },
    });
    const withRefs = { referenceProjection: async () => ({ complete: true, count: 3 }) };
    const without = await enricherOver([page([entry('a.md')])], withRefs)(request('quor.vault.rename', args, ['other']), id('quor.vault.rename'));
    expect(without.vault_context).toMatchObject({ leave_unchanged_authorized: false });
    const approved = await enricherOver([page([entry('a.md')])], withRefs)(request('quor.vault.rename', args, [authorised]), id('quor.vault.rename'));
    expect(approved.vault_context).toMatchObject({ leave_unchanged_authorized: true });
  });

  it.each([
    [
      'a private target',
      'quor.vault.create_folder',
      { parent_path: 'private/', name: 'x' },
      { parent_path: 'private', vault_context: { namespace: 'sanctum' } },
    ],
    ['the vault root', 'quor.vault.create_folder', { parent_path: './', name: 'x' }, { parent_path: '.', vault_context: { namespace: 'master' } }],
  ])('gives a folder creation under %s its normalised parent and namespace', async (_name, capability, args, expected) => {
    expect(await enricherOver([])(request(capability, args), id(capability))).toEqual(expected);
  });

  it('takes the save_audio context from the descriptor\u2019s fixed values, and refuses a descriptor without them', async () => {
    const schema = {
      type: 'object',
      properties: { vault_context: { type: 'object', properties: { namespace: { const: 'master' }, sovereignty_scope: { const: 'cloud_eligible' } } } },
    };
    const enrich = enricherOver([]);
    expect(await enrich(request('quor.vault.save_audio', {}), { ...id('quor.vault.save_audio'), input_schema: schema })).toEqual({
      vault_context: { namespace: 'master', sovereignty_scope: 'cloud_eligible' },
    });
    await expect(enrich(request('quor.vault.save_audio', {}), id('quor.vault.save_audio'))).rejects.toThrow('trusted fixed values');
  });

  it('binds a patch to the revision the run read, never to a revision the model names', async () => {
    const ledger = new VaultPatchSnapshotLedger();
    const enrich = enricherOver([], { patchSnapshots: ledger });
    const named = { path: 'a.md', hunks: [{}], expected_revision: `sha256:${'9'.repeat(64)}` };
    await expect(enrich(request('quor.vault.patch', named), id('quor.vault.patch'))).rejects.toThrow('read the file again');
    ledger.record('/v', 'r', 'a.md', `sha256:${'1'.repeat(64)}`);
    expect(await enrich(request('quor.vault.patch', named), id('quor.vault.patch'))).toMatchObject({ expected_revision: `sha256:${'1'.repeat(64)}` });
  });
});
