import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TEST_KEY } from '../../../tests/support/fake-remote/server.mjs';
import { useFakeRemote } from '../chat/testing';
import { createFakeVaultFs, installVaultShell, type FakeVaultFs } from '../filetree';
import { clearSanctumRoots, setSanctumRoots } from '../memory';
import { initialAppData, useAppStore } from '../shell';
import { createEmbeddingService } from './EmbeddingService';
import { reindexFile, runEmbeddingIndex, setEmbeddingServiceForTests } from './embeddingRun';

// The change path over the real client: the shell's files and commands are fakes, the remote
// service is the fake service.
describe('re-indexing a changed file', () => {
  const remote = useFakeRemote();
  let vault: FakeVaultFs;
  let shell: ReturnType<typeof installVaultShell>;
  let fullText: () => unknown;

  beforeEach(() => {
    vault = createFakeVaultFs();
    fullText = () => null;
    shell = installVaultShell(vault, {
      commands: {
        search_reindex_file: () => fullText(),
        embedding_check_skip: () => false,
        embedding_upsert: ({ record }) => ({ outcome: 'embedded', file_path: (record as { file_path: string }).file_path, vault_namespace: 'master' }),
        embedding_delete: () => null,
      },
    });
    useAppStore.setState(initialAppData());
    useAppStore.getState().updateSettings({ serverUrl: remote.base, apiKey: TEST_KEY });
    useAppStore.setState({ vaultPath: '/v' });
    setSanctumRoots(['/v/Private'], '/v');
    setEmbeddingServiceForTests(createEmbeddingService());
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    shell.restore();
    clearSanctumRoots();
    vi.restoreAllMocks();
  });

  const embedded = () => shell.invocations('embedding_upsert').map(({ record }) => (record as { file_path: string }).file_path);
  const settled = () =>
    vi.waitFor(() => expect(shell.invocations('embedding_upsert').length + shell.invocations('embedding_delete').length).toBeGreaterThan(0));

  // While the full-text index is being built the command refuses every file, and a deleted image
  // was never in it; the vector store must follow the file all the same.
  it.each([
    { name: 'the full-text index answers', answer: () => null },
    {
      name: 'the full-text index is not built yet',
      answer: () => {
        throw 'Search index not built yet';
      },
    },
  ])('when $name, a saved note is embedded and a deleted image loses its vectors', async ({ answer }) => {
    fullText = answer;
    vault.file('/v/notes/a.md', '# A\n\nalpha');
    await reindexFile('/v/notes/a.md').catch(() => undefined);
    await settled();
    expect(embedded()).toEqual(['/v/notes/a.md']);
    expect((await remote.control.log()).map((entry) => entry.path)).toEqual(['/api/embedding/embed_text']);

    await reindexFile('/v/pictures/gone.png').catch(() => undefined);
    await vi.waitFor(() => expect(shell.invocations('embedding_delete')).toEqual([{ filePath: '/v/pictures/gone.png' }]));
  });

  it('a private note, a history note and an unlisted extension reach neither the service nor the store', async () => {
    for (const path of ['/v/Private/a.md', '/v/QUORVANTIS/history/chat.md', '/v/tool.exe']) {
      vault.file(path, 'text');
      await reindexFile(path);
    }
    expect(shell.invocations('search_reindex_file')).toHaveLength(3);
    await Promise.resolve();
    expect(shell.invocations('embedding_upsert')).toEqual([]);
    expect(shell.invocations('embedding_check_skip')).toEqual([]);
    expect(await remote.control.log()).toEqual([]);
  });

  it('an image over its cap is noted as refused and never sent; once it shrinks the note goes', async () => {
    useAppStore.getState().setEmbeddingCaps({ ...useAppStore.getState().embeddingCaps, image_max_bytes: 4 });
    vault.file('/v/p.png', 'too big');
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await reindexFile('/v/p.png');
    await vi.waitFor(() => expect(useAppStore.getState().embeddingRejectedPaths).toEqual({ '/v/p.png': 'size_cap_exceeded' }));
    vault.file('/v/p.png', 'ok');
    await reindexFile('/v/p.png');
    await settled();
    expect(useAppStore.getState().embeddingRejectedPaths).toEqual({});
    expect((await remote.control.log()).map((entry) => entry.path)).toEqual(['/api/embedding/embed_image']);
  });
});

describe('a pass and the open vault', () => {
  afterEach(() => vi.restoreAllMocks());

  it('stops taking files once another vault is current, and none of its progress reaches the store', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const summary = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const paths = Array.from({ length: 8 }, (_, n) => `/v/n${n}.md`);
    const asked: string[] = [];
    const pending: Array<() => void> = [];
    const service = createEmbeddingService({
      fetch: async (_url, init) => {
        asked.push(JSON.parse(String(init?.body)).text);
        await new Promise<void>((release) => pending.push(release));
        return new Response(JSON.stringify({ vector: [1, 0], model_id: 'm', token_count: 1 }), { status: 200 });
      },
      files: { readText: async (path) => `text of ${path}`, readBytes: async () => new Uint8Array(), size: async () => 1, exists: async () => true },
      core: {
        planScan: async (filePaths) => ({ needs_work: filePaths, stat_skipped: 0, missing: 0 }),
        checkSkip: async () => false,
        recordStat: async () => {},
        upsert: async () => 'embedded',
        upsertChunked: async () => 'embedded',
        delete: async () => {},
      },
      isSanctumPath: () => false,
    });
    setEmbeddingServiceForTests(service);
    useAppStore.setState(initialAppData());
    useAppStore.getState().updateSettings({ serverUrl: 'http://embed.test', apiKey: 'k' });
    useAppStore.setState({ vaultPath: '/v' });
    runEmbeddingIndex(
      '/v',
      paths.map((path) => ({ path, relativePath: path.slice(3), name: path, nameWithExt: path, ext: 'md', isDir: false })),
    );
    await vi.waitFor(() => expect(asked).toHaveLength(4));
    expect(useAppStore.getState().embeddingIndexProgress).toEqual({ current: 0, total: 8, running: true, vaultPath: '/v' });

    useAppStore.setState({ vaultPath: '/w', embeddingIndexProgress: null });
    for (const release of pending.splice(0)) release();
    // The pass ends with its summary: the four files in flight finished, no other was taken.
    await vi.waitFor(() => expect(summary).toHaveBeenCalledWith(expect.stringContaining('completed=4/8 (未跑完)')));
    expect(asked).toHaveLength(4);
    expect(useAppStore.getState().embeddingIndexProgress).toBeNull();
  });
});
