import { describe, expect, it, vi } from 'vitest';
import { TEST_KEY } from '../../../tests/support/fake-remote/server.mjs';
import { useFakeRemote } from '../chat/testing';
import { holdForegroundWork, resetForegroundWorkForTests } from '../shell';
import { createEmbeddingService } from './EmbeddingService';
import { ATTEMPTED_UNINDEXED, FALLBACK_CAPS, FALLBACK_CAPS2, FALLBACK_WHITELIST } from './embeddingRules';
import type { EmbeddingCore, EmbeddingFiles, IndexVaultOptions, PassProgress } from './embeddingTypes';

// A vault on the side of the test: files with their content, size and time; and a store that
// behaves like the core's as far as a pass can see (stat rows compared by size and time, vectors
// by content hash).
function testVault(files: Record<string, string | { bytes: string; size?: number }>) {
  const content = new Map(Object.entries(files));
  const mtime = new Map<string, number>([...content.keys()].map((path) => [path, 1]));
  const sizeOf = (path: string) => {
    const entry = content.get(path)!;
    return typeof entry === 'string' ? new TextEncoder().encode(entry).length : (entry.size ?? entry.bytes.length);
  };
  const stat = new Map<string, { size: number; mtime: number; hash: string }>();
  const vectors = new Map<string, { hash: string; chunks: number; media_type: string }>();
  const deleted: string[] = [];
  const fileSystem: EmbeddingFiles = {
    readText: async (path) => content.get(path) as string,
    readBytes: async (path) => new TextEncoder().encode((content.get(path) as { bytes: string }).bytes),
    size: async (path) => sizeOf(path),
    exists: async (path) => content.has(path),
  };
  const core: EmbeddingCore = {
    planScan: async (paths) => {
      const needs = paths.filter((path) => {
        const row = stat.get(path);
        return !(row && row.size === sizeOf(path) && row.mtime === mtime.get(path));
      });
      return { needs_work: needs, stat_skipped: paths.length - needs.length, missing: 0 };
    },
    checkSkip: async (path, hash) => vectors.get(path)?.hash === hash,
    recordStat: async (path, hash) => void stat.set(path, { size: sizeOf(path), mtime: mtime.get(path)!, hash }),
    upsert: async (record) => {
      vectors.set(record.file_path, { hash: record.content_hash, chunks: 0, media_type: record.media_type });
      return 'embedded';
    },
    upsertChunked: async (base, chunks) => {
      vectors.set(base.file_path, { hash: base.content_hash, chunks: chunks.length, media_type: base.media_type });
      return 'embedded';
    },
    delete: async (path) => {
      deleted.push(path);
      vectors.delete(path);
    },
  };
  const touch = (path: string, next: string) => {
    content.set(path, next);
    mtime.set(path, mtime.get(path)! + 1);
  };
  return { core, files: fileSystem, stat, vectors, deleted, touch, paths: [...content.keys()] };
}

const manifestOf = (paths: readonly string[]) => paths.map((path) => ({ path, ext: path.slice(path.lastIndexOf('.') + 1), isDir: false }));

describe('the background pass against the fake service', () => {
  const remote = useFakeRemote();
  const settings = () => ({ serverUrl: remote.base, apiKey: TEST_KEY });
  const embedRequests = async () => (await remote.control.log()).filter((entry) => entry.path.startsWith('/api/embedding/embed_')).map((entry) => entry.path);

  async function pass(vault: ReturnType<typeof testVault>, options: IndexVaultOptions = {}, sanctum: (path: string) => boolean = () => false) {
    const log = vi.fn();
    const service = createEmbeddingService({ core: vault.core, files: vault.files, isSanctumPath: sanctum, log });
    const reports: PassProgress[] = [];
    const counters = await service.indexVault(
      settings(),
      manifestOf(vault.paths),
      FALLBACK_WHITELIST,
      FALLBACK_CAPS,
      (progress) => reports.push(progress),
      FALLBACK_CAPS2,
      () => false,
      options,
    );
    return { counters, reports, log };
  }

  it('embeds every file once, and a second pass over the unchanged vault sends nothing', async () => {
    const vault = testVault({ '/v/a.md': '# A\n\nalpha', '/v/b.txt': 'beta', '/v/c.md': 'gamma', '/v/skip.bin': 'x', '/v/.quorvantis/x.md': 'internal' });
    const first = await pass(vault);
    expect(first.counters).toEqual({ embedded: 3, skipped: 0, statSkipped: 0, rejected: 0, failed: 0, total: 3 });
    expect(first.reports[0]).toEqual({ current: 0, total: 3, running: true });
    expect(first.reports.at(-1)).toEqual({ current: 3, total: 3, running: false });
    expect(first.reports.filter((report) => report.current === 3).every((report) => !report.running)).toBe(true);
    expect(await embedRequests()).toHaveLength(3);

    await remote.control.reset();
    const second = await pass(vault);
    expect(second.counters).toEqual({ embedded: 0, skipped: 0, statSkipped: 3, rejected: 0, failed: 0, total: 3 });
    expect(second.reports).toEqual([{ current: 3, total: 3, running: false }]);
    expect(await embedRequests()).toEqual([]);
  });

  it('an edited note whose content is already stored is hashed again but not sent', async () => {
    const vault = testVault({ '/v/a.md': 'alpha' });
    await pass(vault);
    vault.touch('/v/a.md', 'alpha');
    await remote.control.reset();
    expect((await pass(vault)).counters).toMatchObject({ skipped: 1, embedded: 0 });
    expect(await embedRequests()).toEqual([]);
  });

  // A refusal means the file itself is at fault: it is marked and not sent again until it
  // changes. A server error, a time-out or a dead service says nothing about the file: it is left
  // unmarked, so the next pass sends it again once the service answers.
  it.each([
    { name: '413', answer: { status: 413, body: { error: 'too large' } }, counted: 'rejected', marked: true },
    { name: '400', answer: { status: 400, body: { error: 'bad text' } }, counted: 'rejected', marked: true },
    { name: '"content_invalid"', answer: { status: 422, body: { error: 'unreadable', reject_reason: 'content_invalid' } }, counted: 'rejected', marked: true },
    { name: '500', answer: { status: 500, body: { error: 'down' } }, counted: 'failed', marked: false },
    { name: '503', answer: { status: 503, body: { error: 'busy' } }, counted: 'failed', marked: false },
    { name: 'a closed connection', answer: { destroy: true }, counted: 'failed', marked: false },
    { name: 'a time-out', answer: { hang: true }, counted: 'failed', marked: false },
  ])('after $name the file counts $counted, marked: $marked', async ({ answer, counted, marked }) => {
    const vault = testVault({ '/v/a.md': 'alpha' });
    await remote.control.script({ endpoints: { embed: [answer] } });
    const first = await pass(vault, { perFileTimeoutMs: 200 });
    expect(first.counters).toMatchObject({ [counted]: 1, embedded: 0 });
    expect(vault.stat.get('/v/a.md')?.hash).toBe(marked ? ATTEMPTED_UNINDEXED : undefined);
    if (answer.hang)
      expect(first.log).toHaveBeenCalledWith('[indexVault] failed for /v/a.md:', new Error('embedding pipeline for /v/a.md timed out after 200ms'));

    const second = await pass(vault);
    expect(second.counters).toMatchObject(marked ? { statSkipped: 1, embedded: 0 } : { statSkipped: 0, embedded: 1 });
    expect(vault.vectors.has('/v/a.md')).toBe(!marked);
  });

  it('a rule on one phrase refuses only the note that holds it; the others are embedded beside it', async () => {
    await fetch(`${remote.base}/__fake/embedding-rules`, { method: 'POST', body: JSON.stringify({ rules: [{ holds: 'classified', status: 413 }] }) });
    const vault = testVault({ '/v/a.md': 'alpha', '/v/b.md': 'classified beta', '/v/c.md': 'gamma', '/v/d.md': 'delta', '/v/e.md': 'epsilon' });
    const { counters } = await pass(vault);
    expect(counters).toEqual({ embedded: 4, skipped: 0, statSkipped: 0, rejected: 1, failed: 0, total: 5 });
    expect([...vault.vectors.keys()].sort()).toEqual(['/v/a.md', '/v/c.md', '/v/d.md', '/v/e.md']);
  });

  const mib = 1024 * 1024;
  it.each([
    { path: '/v/p.png', size: 10 * mib, embedded: true },
    { path: '/v/p.png', size: 10 * mib + 1, embedded: false },
    { path: '/v/d.pdf', size: 100 * mib, embedded: true },
    { path: '/v/d.pdf', size: 100 * mib + 1, embedded: false },
    { path: '/v/s.wav', size: 100 * mib, embedded: true },
    { path: '/v/s.wav', size: 100 * mib + 1, embedded: false },
    { path: '/v/m.mp4', size: 500 * mib, embedded: true },
    { path: '/v/m.mp4', size: 500 * mib + 1, embedded: false },
  ])('$path of $size bytes: embedded $embedded', async ({ path, size, embedded }) => {
    const vault = testVault({ [path]: { bytes: 'payload', size } });
    const { counters } = await pass(vault);
    expect(counters).toMatchObject(embedded ? { embedded: 1, rejected: 0 } : { embedded: 0, rejected: 1 });
    expect(vault.stat.get(path)?.hash === ATTEMPTED_UNINDEXED).toBe(!embedded);
    // A file over its limit is never read, let alone sent.
    expect(await embedRequests()).toHaveLength(embedded ? 1 : 0);
  });

  it('a PDF the service cannot page goes again as one document', async () => {
    await remote.control.script({ endpoints: { embed_pdf_paged: [{ status: 422, body: { error: 'no pages', reject_reason: 'content_invalid' } }] } });
    const vault = testVault({ '/v/scan.pdf': { bytes: '%PDF-flat' } });
    expect((await pass(vault)).counters).toMatchObject({ embedded: 1 });
    expect(vault.vectors.get('/v/scan.pdf')).toMatchObject({ chunks: 0, media_type: 'pdf' });
    expect(await embedRequests()).toEqual(['/api/embedding/embed_pdf_paged', '/api/embedding/embed_pdf']);
  });

  it('paged PDFs, audio and video land as the service chunked them', async () => {
    const vault = testVault({ '/v/book.pdf': { bytes: '%PDF' }, '/v/talk.mp3': { bytes: 'ID3' }, '/v/clip.mov': { bytes: 'moov' } });
    const stored: Record<string, unknown[]> = {};
    const upsertChunked = vault.core.upsertChunked;
    vault.core.upsertChunked = async (base, chunks) => {
      stored[base.file_path] = chunks.map(({ vector, ...rest }) => ({ ...rest, dimension: vector.length }));
      return upsertChunked(base, chunks);
    };
    await pass(vault);
    const row = (fields: Record<string, number | null>) => ({
      chunk_start_ms: null,
      chunk_end_ms: null,
      chunk_page: null,
      chunk_frame: null,
      dimension: 256,
      ...fields,
    });
    expect(stored).toEqual({
      '/v/book.pdf': [row({ chunk_page: 1 }), row({ chunk_page: 2 })],
      '/v/talk.mp3': [row({ chunk_start_ms: 0, chunk_end_ms: 60000 }), row({ chunk_start_ms: 60000, chunk_end_ms: 120000 })],
      '/v/clip.mov': [
        row({ chunk_start_ms: 0, chunk_end_ms: 60000, chunk_frame: 0 }),
        row({ chunk_start_ms: 60000, chunk_end_ms: 120000, chunk_frame: 60000 }),
      ],
    });
  });

  it('a paged PDF refused for another reason is not sent again as one document', async () => {
    await remote.control.script({ endpoints: { embed_pdf_paged: [{ status: 500, body: { error: 'down' } }] } });
    const vault = testVault({ '/v/book.pdf': { bytes: '%PDF' } });
    expect((await pass(vault)).counters).toMatchObject({ failed: 1 });
    expect(await embedRequests()).toEqual(['/api/embedding/embed_pdf_paged']);
  });

  it('private files, blank notes and a vault without candidates send nothing', async () => {
    const vault = testVault({ '/v/Private/a.md': 'secret', '/v/blank.md': '  \n ' });
    const { counters } = await pass(vault, {}, (path) => path.startsWith('/v/Private/'));
    expect(counters).toEqual({ embedded: 0, skipped: 1, statSkipped: 0, rejected: 0, failed: 0, total: 1 });
    expect(vault.stat.has('/v/blank.md')).toBe(false);

    const empty = await pass(testVault({ '/v/x.bin': 'x' }));
    expect(empty.reports).toEqual([{ current: 0, total: 0, running: false }]);
    expect(await embedRequests()).toEqual([]);
  });

  it('takes no file while foreground work is held, goes on once it is quiet, and a stop while waiting ends it there', async () => {
    resetForegroundWorkForTests();
    const waiting = testVault({ '/v/a.md': 'alpha', '/v/b.md': 'beta' });
    const release = holdForegroundWork();
    const held = pass(waiting);
    await new Promise((done) => setTimeout(done, 250));
    expect(await embedRequests()).toEqual([]);
    expect(waiting.stat.size).toBe(0);
    release();
    expect((await held).counters).toMatchObject({ embedded: 2, failed: 0 });
    expect(await embedRequests()).toHaveLength(2);

    await remote.control.reset();
    const stopping = testVault({ '/v/c.md': 'gamma' });
    const stillHeld = holdForegroundWork();
    let stop = false;
    const service = createEmbeddingService({ core: stopping.core, files: stopping.files, isSanctumPath: () => false, log: vi.fn() });
    const reports: PassProgress[] = [];
    const stopped = service.indexVault(
      settings(),
      manifestOf(stopping.paths),
      FALLBACK_WHITELIST,
      FALLBACK_CAPS,
      (p) => reports.push(p),
      FALLBACK_CAPS2,
      () => stop,
    );
    await new Promise((done) => setTimeout(done, 150));
    stop = true;
    expect(await stopped).toMatchObject({ embedded: 0, failed: 0, total: 1 });
    expect(reports.at(-1)).toEqual({ current: 0, total: 1, running: false });
    expect(await embedRequests()).toEqual([]);
    stillHeld();
    resetForegroundWorkForTests();
  });

  it('a maintenance pass writes through the fence with its token and ends at the first failure', async () => {
    const vault = testVault({ '/v/a.md': 'alpha', '/v/b.md': 'beta' });
    const token = { runtimeEpoch: 'e', expectedContextGeneration: 1, expectedVaultId: 'id' };
    const fenced: string[] = [];
    const nativePort = {
      planScan: async (given: unknown, paths: readonly string[]) => (fenced.push(`plan ${JSON.stringify(given)}`), vault.core.planScan(paths)),
      checkSkip: async (_given: unknown, path: string, hash: string) => vault.core.checkSkip(path, hash),
      recordStat: async (_given: unknown, path: string, hash: string) => vault.core.recordStat(path, hash),
      upsert: async (_given: unknown, record: never) => ({ outcome: await vault.core.upsert(record) }),
      upsertChunked: async () => ({ outcome: 'embedded' }),
    };
    const maintenance = { token, nativePort, signal: new AbortController().signal, checkpoint: async () => {} };
    expect((await pass(vault, { maintenance })).counters).toMatchObject({ embedded: 2 });
    expect(fenced).toEqual([`plan ${JSON.stringify(token)}`]);

    await remote.control.script({ endpoints: { embed: [{ status: 413, body: { error: 'too large' } }] } });
    vault.touch('/v/a.md', 'alpha two');
    await expect(pass(vault, { maintenance })).rejects.toMatchObject({ status: 413 });
  });
});
