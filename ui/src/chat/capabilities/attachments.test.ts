import { describe, expect, it } from 'vitest';
import { buildLocalCapabilityHandlers } from './localHandlers';
import { createEgressGuard } from './egressGuard';
import { createRunContext } from './dispatch';
import { RunAttachments, VaultPatchSnapshotLedger, type HandlerEnvironment } from './handlerEnvironment';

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

const call = (path: string, run = 'r1') => ({ call_id: path, capability_id: 'quor.vault.read_media', arguments: { path }, run: createRunContext({ run_id: run, step_n: 1 }) });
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
