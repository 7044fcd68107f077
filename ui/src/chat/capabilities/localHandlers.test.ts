import { describe, expect, it } from 'vitest';
import { buildLocalCapabilityHandlers } from './localHandlers';
import { createEgressGuard } from './egressGuard';
import { createRunContext } from './dispatch';
import { RunAttachments, VaultPatchSnapshotLedger, type HandlerEnvironment } from './handlerEnvironment';
import { fakeCoreInvoke } from './testSupport';

const mib = 1024 * 1024;

function environment(sizes: Record<string, number>, privatePrefix = '/v/private/') {
  const attachments = new RunAttachments();
  const env: HandlerEnvironment = {
    vaultPath: '/v',
    settings: {},
    invoke: async () => ({}),
    egress: createEgressGuard({
      isPrivate: (path) => path.startsWith(privatePrefix),
      readText: async () => '',
      readBytes: async (path) => {
        const size = sizes[path];
        if (size === undefined) throw new Error('gone');
        return new Uint8Array(size);
      },
    }),
    attachments,
    mimeTypeFor: (name) => (name.endsWith('.png') ? 'image/png' : null),
  };
  return { env, attachments, readMedia: buildLocalCapabilityHandlers(env).get('quor.vault.read_media')! };
}

const call = (path: string, run = 'r1') => ({
  call_id: path,
  capability_id: 'quor.vault.read_media',
  arguments: { path },
  run: createRunContext({ run_id: run, step_n: 1 }),
});
const descriptor = { id: 'quor.vault.read_media' };

describe('read media', () => {
  it.each([
    ['a hidden path', '.quorvantis/x.png', 'SovereignDataViolation'],
    ['traversal', 'a/../b.png', 'InvalidRequest'],
    ['a backslash', 'a\\b.png', 'InvalidRequest'],
    ['an empty segment', 'a//b.png', 'InvalidRequest'],
    ['a private file', 'private/p.png', 'SovereignDataViolation'],
    ['a missing file', 'gone.png', 'AdapterError'],
    ['an empty file', 'empty.png', 'empty_file'],
    ['a file over 20 MiB', 'huge.png', 'attachment_too_large'],
  ])('refuses %s', async (_name, path, code) => {
    const { readMedia, attachments } = environment({ '/v/private/p.png': 10, '/v/empty.png': 0, '/v/huge.png': 20 * mib + 1 });
    const result = await readMedia(call(path), descriptor);
    expect(result).toMatchObject({ status: 'failed', error: { code } });
    expect(attachments.of('r1')).toHaveLength(0);
  });

  it('attaches at most four files and 20 MiB per run, and keeps the attachments of two runs', async () => {
    const sizes: Record<string, number> = {};
    for (const name of ['a', 'b', 'c', 'd', 'e']) sizes[`/v/${name}.png`] = 10;
    sizes['/v/big1.bin'] = 12 * mib;
    sizes['/v/big2.bin'] = 9 * mib;
    const { readMedia, attachments } = environment(sizes);
    for (const name of ['a', 'b', 'c', 'd']) expect((await readMedia(call(`${name}.png`), descriptor)).status).toBe('ok');
    expect(await readMedia(call('e.png'), descriptor)).toMatchObject({ status: 'failed', error: { code: 'attachment_budget_exhausted' } });
    expect(attachments.of('r1').map((entry) => entry.name)).toEqual(['a.png', 'b.png', 'c.png', 'd.png']);

    expect((await readMedia(call('big1.bin', 'r2'), descriptor)).status).toBe('ok');
    expect(await readMedia(call('big2.bin', 'r2'), descriptor)).toMatchObject({ error: { code: 'attachment_budget_exhausted' } });
    expect(attachments.of('r2')[0]).toMatchObject({ name: 'big1.bin', mime_type: 'application/octet-stream', namespace: 'master' });

    // A third run drops the oldest run's attachments.
    expect((await readMedia(call('a.png', 'r3'), descriptor)).status).toBe('ok');
    expect(attachments.of('r1')).toHaveLength(0);
    expect(attachments.of('r2')).toHaveLength(1);
  });

  it('answers what it attached, and that the model sees it only in the next step', async () => {
    const { readMedia } = environment({ '/v/pics/a.png': 300 });
    const result = await readMedia(call('/pics/a.png'), descriptor);
    expect(result.output).toEqual({ path: 'pics/a.png', name: 'a.png', mime_type: 'image/png', bytes: 300, namespace: 'master', attached: true });
    expect(result.semantic_note).toContain('next step');
  });
});

describe('VaultPatchSnapshotLedger', () => {
  it('binds a call to the revision seen first, and forgets a run', () => {
    const ledger = new VaultPatchSnapshotLedger();
    const first = `sha256:${'1'.repeat(64)}`;
    const second = `sha256:${'2'.repeat(64)}`;
    ledger.record('/v', 'r', 'notes/a.md', 'not-a-revision');
    expect(ledger.bind('/v', 'r', 'c0', 'notes/a.md')).toBeNull();
    ledger.record('/v', 'r', 'notes/a.md', first);
    expect(ledger.bind('/v', 'r', 'c1', 'notes/a.md')).toBe(first);
    ledger.record('/v', 'r', 'notes/a.md', second);
    expect(ledger.bind('/v', 'r', 'c1', 'notes/a.md')).toBe(first);
    expect(ledger.bind('/v', 'r', 'c2', 'notes/a.md')).toBe(second);
    expect(ledger.bind('/v', 'other', 'c3', 'notes/a.md')).toBeNull();
    ledger.clearRun('r');
    expect(ledger.bind('/v', 'r', 'c1', 'notes/a.md')).toBeNull();
  });
});

describe('recall, listing and writes under a project boundary', () => {
  const bound = { boundProjectId: 'proj-1', memberAbsPaths: ['/v/notes/a.md', '/v/notes/b.md'], snapshotAvailable: true };
  function handlers(scopeSource: HandlerEnvironment['scopeSource'], answers: Record<string, unknown> = {}) {
    const calls: Array<[string, Record<string, unknown>]> = [];
    const recalls: unknown[] = [];
    const env: HandlerEnvironment = {
      vaultPath: '/v',
      settings: { apiKey: 'k' },
      scopeSource,
      invoke: fakeCoreInvoke(async (cmd, args) => (calls.push([cmd, args]), answers[cmd] ?? {})),
      egress: createEgressGuard({ isPrivate: () => false, readText: async () => '', readBytes: async () => new Uint8Array() }),
      recall: { recallForAi: async (_settings, request, vault, options) => (recalls.push({ request, vault, ...options }), { groups: [] }) },
      retrievalAgent: { compile: (query, options) => ({ compiled: query, ...options }) },
    };
    return { map: buildLocalCapabilityHandlers(env), calls, recalls };
  }
  const run = (capability_id: string, args: Record<string, unknown>) => ({
    call_id: 'c',
    capability_id,
    arguments: args,
    run: createRunContext({ run_id: 'r', step_n: 1 }),
  });

  it.each([
    ['a global conversation', null, { scope_intent: 'global' }],
    ['a bound conversation', bound, { scope_intent: 'project', project_boundary: { member_paths: ['/v/notes/a.md', '/v/notes/b.md'] } }],
  ])('recalls with the scope of %s and only the AI recall fields', async (_name, scope, expected) => {
    const { map, recalls } = handlers(scope);
    const result = await map.get('quor.cognitive.recall')!(
      run('quor.cognitive.recall', { protocol_version: 'cfp/0.1', query: 'q', profiles: ['default_search'], extra: 1 }),
      { id: 'quor.cognitive.recall', default_timeout: 90 },
    );
    expect(result.status).toBe('ok');
    expect(recalls).toEqual([
      {
        request: { protocol_version: 'cfp/0.1', query: 'q', profiles: ['default_search'] },
        vault: '/v',
        timeoutSecs: 90,
        scope: expected,
        compiled: { compiled: 'q', mode: 'search', profiles: ['default_search'] },
      },
    ]);
  });

  it.each([
    ['no profiles', { protocol_version: 'cfp/0.1', query: 'q', profiles: [] }],
    ['a fractional limit', { protocol_version: 'cfp/0.1', query: 'q', profiles: ['p'], limit: 1.5 }],
  ])('refuses a recall with %s', async (_name, args) => {
    const { map, recalls } = handlers(null);
    expect(await map.get('quor.cognitive.recall')!(run('quor.cognitive.recall', args), { id: 'quor.cognitive.recall' })).toMatchObject({
      status: 'failed',
      error: { code: 'InvalidRequest' },
    });
    expect(recalls).toEqual([]);
  });

  it('narrows a listing to the project\u2019s member files and never pages further', async () => {
    const listing = {
      entries: [
        { path: 'notes/a.md', kind: 'file' },
        { path: 'notes/c.md', kind: 'file' },
        { path: 'notes', kind: 'directory' },
      ],
      has_more: true,
      next_cursor: 'x',
    };
    const { map } = handlers(bound, { vault_list_for_ai: listing });
    const result = await map.get('quor.vault.list')!(run('quor.vault.list', { directory: '.' }), { id: 'quor.vault.list' });
    expect(result.output).toMatchObject({ entries: [{ path: 'notes/a.md', kind: 'file' }], has_more: false, next_cursor: null });
    expect(result.semantic_note).toContain('2 members');
  });

  it.each([
    ['a read outside the members', 'quor.vault.read', { path: 'notes/c.md' }, bound, 'OutsideProjectBoundary'],
    [
      'a replace outside the members',
      'quor.vault.write',
      { path: 'notes/c.md', content: 'x', operation: 'replace_existing', expected_revision: null },
      bound,
      'OutsideProjectBoundary',
    ],
    [
      'a write without its boundary snapshot',
      'quor.vault.write',
      { path: 'notes/a.md', content: 'x', operation: 'create_new' },
      { ...bound, snapshotAvailable: false },
      'BoundarySnapshotUnavailable',
    ],
    [
      'a whole replacement of an HTML artifact',
      'quor.vault.write',
      { path: 'site/index.html', content: 'x', operation: 'replace_existing' },
      null,
      'InvalidRequest',
    ],
  ])('refuses %s without calling the core', async (_name, id, args, scope, code) => {
    const { map, calls } = handlers(scope);
    expect(await map.get(id)!(run(id, args), { id })).toMatchObject({ status: 'failed', error: { code } });
    expect(calls).toEqual([]);
  });

  it('does not register handlers whose services are absent', () => {
    const env: HandlerEnvironment = {
      vaultPath: '/v',
      settings: {},
      invoke: async () => ({}),
      egress: createEgressGuard({ isPrivate: () => false, readText: async () => '', readBytes: async () => new Uint8Array() }),
    };
    const ids = [...buildLocalCapabilityHandlers(env).keys()];
    for (const id of ['quor.cognitive.recall', 'quor.vault.read_media', 'quor.project.stamp', 'document.export']) expect(ids).not.toContain(id);
    expect(ids).toContain('quor.vault.write');
  });
});

describe('moves and renames by the assistant', () => {
  const answered = (old_path: string, new_path: string) => ({ old_path, new_path, kind: 'file', known_references_left_unchanged: 0 });
  it.each([
    ['quor.vault.move', 'vault_move_for_ai', { source_path: 'a.md', destination_parent: 'Dest' }, answered('a.md', 'Dest/a.md'), [['a.md', 'Dest/a.md']]],
    ['quor.vault.rename', 'vault_rename_for_ai', { path: 'a.md', new_name: 'b.md' }, answered('a.md', 'b.md'), [['a.md', 'b.md']]],
  ])('%s tells the page which path moved once the core moved it', async (capability, command, args, answer, expected) => {
    const moves: Array<[string, string]> = [];
    const commands: string[] = [];
    const { env } = environment({});
    const handler = buildLocalCapabilityHandlers({
      ...env,
      invoke: fakeCoreInvoke(async (cmd) => {
        commands.push(cmd);
        return answer;
      }),
      pathMoved: (from, to) => moves.push([from, to]),
    }).get(capability)!;
    const request = { call_id: 'c1', capability_id: capability, arguments: args, run: createRunContext({ run_id: 'r1', step_n: 1 }) };
    expect((await handler(request, { id: capability })).status).toBe('ok');
    expect(commands).toEqual([command]);
    expect(moves).toEqual(expected);
  });

  it('a refused move tells the page nothing', async () => {
    const moves: Array<[string, string]> = [];
    const { env } = environment({});
    const handler = buildLocalCapabilityHandlers({
      ...env,
      invoke: async () => Promise.reject({ error_code: 'InvalidRequest', message: 'Vault rename destination already exists.' }),
      pathMoved: (from, to) => moves.push([from, to]),
    }).get('quor.vault.move')!;
    const request = {
      call_id: 'c1',
      capability_id: 'quor.vault.move',
      arguments: { source_path: 'a.md', destination_parent: 'Dest' },
      run: createRunContext({ run_id: 'r1', step_n: 1 }),
    };
    expect(await handler(request, { id: 'quor.vault.move' })).toMatchObject({ status: 'failed', error: { code: 'InvalidRequest' } });
    expect(moves).toEqual([]);
  });
});
