import { beforeEach, describe, expect, it, vi } from 'vitest';
import { TEST_KEY, defaultManifest, defaultPolicy } from '../../../tests/support/fake-remote/server.mjs';
import { useFakeRemote } from '../chat/testing';
import { createFoundryService, mirrorFileName, policyYaml, type MirrorFiles } from './FoundryService';
import { initialFoundryData, recallTimeoutSecs, useFoundryStore } from './foundryStore';

function memoryFiles(initial: Record<string, string> = {}) {
  const files = new Map(Object.entries(initial));
  const writes: string[] = [];
  const port: MirrorFiles = {
    mkdir: async () => {},
    readText: async (path) => files.get(path) ?? null,
    writeText: async (path, text) => void (writes.push(path), files.set(path, text)),
    list: async (folder) =>
      [...files.keys()]
        .filter((path) => path.startsWith(`${folder}/`) && !path.slice(folder.length + 1).includes('/'))
        .map((path) => ({ name: path.slice(folder.length + 1), isFile: true })),
    remove: async (path) => void files.delete(path),
  };
  return { files, writes, port };
}

const vault = '/vaults/v';
const manifestDir = `${vault}/.quorvantis/foundry-manifest`;

describe('foundry pulls against the fake service', () => {
  const remote = useFakeRemote();
  beforeEach(() => {
    useFoundryStore.setState(initialFoundryData());
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  const service = (files: MirrorFiles) =>
    createFoundryService({
      files,
      sleep: async () => {},
      clientVersion: async () => '1.0.1',
      context: () => ({ vaultPath: vault, settings: { serverUrl: remote.base, apiKey: TEST_KEY } }),
    });

  it('keeps the manifest, mirrors each capability, and removes the mirrors of a dropped one only', async () => {
    const { files, port } = memoryFiles({ [`${manifestDir}/notes.txt`]: 'kept', [`${manifestDir}/old.cap.md`]: 'stale' });
    await service(port).triggerManifestPull();
    const state = useFoundryStore.getState().manifest;
    expect(state).toMatchObject({ status: 'ok', lastError: null, count: 19 });
    expect(state.capabilities.map((entry) => entry.id)).toContain('quor.vault.read');
    expect(files.get(`${manifestDir}/quor.vault.read.md`)).toContain('# quor.vault.read');
    expect(files.has(`${manifestDir}/old.cap.md`)).toBe(false);
    expect(files.get(`${manifestDir}/notes.txt`)).toBe('kept');

    const manifest = defaultManifest();
    manifest.capabilities = manifest.capabilities.filter((entry) => (entry as { id: string }).id !== 'quor.vault.read');
    await fetch(`${remote.base}/__fake/manifest`, { method: 'POST', body: JSON.stringify(manifest) });
    await service(port).triggerManifestPull();
    expect(files.has(`${manifestDir}/quor.vault.read.md`)).toBe(false);
    expect(files.has(`${manifestDir}/quor.vault.read.yaml`)).toBe(false);
    expect(files.has(`${manifestDir}/quor.vault.list.md`)).toBe(true);
  });

  it('sends the client version with the policy pull and leaves an unchanged policy file alone', async () => {
    const { files, writes, port } = memoryFiles();
    await service(port).triggerPolicyPull();
    await service(port).triggerPolicyPull();
    expect(writes).toEqual([`${vault}/.quorvantis/foundry-policy/policy.yaml`]);
    expect(files.get(writes[0]!)).toBe(policyYaml(defaultPolicy()));
    const policy = useFoundryStore.getState().policy;
    expect(policy).toMatchObject({ status: 'ok', timeoutUnit: 's', orchestration: { max_steps_hard: 12 } });
    expect(recallTimeoutSecs(policy)).toBe(90);
    const pulls = (await remote.control.log()).filter((entry) => entry.path === '/api/foundry/policy');
    expect(pulls[0]!.headers['x-quorvantis-client-version']).toBe('1.0.1');
  });

  it.each([
    ['a policy without a time-out', 'policy', { status: 200, body: { whitelist: {} } }, 'malformed policy: missing timeout'],
    ['a manifest without a list', 'manifest', { status: 200, body: { capabilities: {} } }, 'malformed manifest: capabilities not an array'],
    ['a refusal with an error word', 'manifest', { status: 503, body: { error: 'E_DOWN', message: 'maintenance' } }, 'E_DOWN: maintenance'],
  ])('fails soft on %s after three attempts, keeping the previous values', async (_name, endpoint, answer, message) => {
    const { port } = memoryFiles();
    useFoundryStore.getState().setPolicy({ timeout: { recall_intensive: 30 } });
    useFoundryStore.getState().setManifest({ capabilities: [{ id: 'kept.cap' }] });
    await remote.control.script({ endpoints: { [endpoint]: [answer, answer, answer] } });
    const foundry = service(port);
    await (endpoint === 'policy' ? foundry.triggerPolicyPull() : foundry.triggerManifestPull());
    const record = endpoint === 'policy' ? useFoundryStore.getState().policy : useFoundryStore.getState().manifest;
    expect(record).toMatchObject({ status: 'error', lastError: message });
    expect(useFoundryStore.getState().policy.timeout).toEqual({ recall_intensive: 30 });
    expect(useFoundryStore.getState().manifest.capabilities).toEqual([{ id: 'kept.cap' }]);
    expect((await remote.control.log()).filter((entry) => entry.path === `/api/foundry/${endpoint}`)).toHaveLength(3);
  });
});

describe('policy YAML and mirror names', () => {
  it.each([
    ['an empty list', { extensions: [] }, 'extensions: []'],
    ['a list of scalars', { list: ['md', 2] }, 'list:\n  - "md"\n  - 2'],
    ['a list of objects', { list: [{ a: 1 }] }, 'list:\n  -\n    a: 1'],
    ['a nested object', { timeout: { recall_intensive: 90 } }, 'timeout:\n  recall_intensive: 90'],
    ['escapes', { text: 'say "hi" \\ bye' }, 'text: "say \\"hi\\" \\\\ bye"'],
    ['null and non-finite numbers', { a: null, b: Number.POSITIVE_INFINITY, c: true }, 'a: null\nb: null\nc: true'],
  ])('%s', (_name, value, expected) => {
    expect(policyYaml(value).split('\n').slice(3).join('\n')).toBe(`${expected}\n`);
  });

  it('replaces characters no file system accepts', () => {
    expect(mirrorFileName('a/b\\c:d*e?f"g<h>i|j')).toBe('a_b_c_d_e_f_g_h_i_j');
  });
});

describe('retry waits', () => {
  it('waits 1 s, then 2 s between the three attempts', async () => {
    const waits: number[] = [];
    const foundry = createFoundryService({
      fetch: async () => new Response('down', { status: 500 }),
      files: memoryFiles().port,
      sleep: async (ms) => void waits.push(ms),
      clientVersion: async () => null,
      context: () => ({ vaultPath: vault, settings: { serverUrl: 'https://svc.example', apiKey: 'k' } }),
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await foundry.triggerPolicyPull();
    expect(waits).toEqual([1000, 2000]);
    expect(useFoundryStore.getState().policy.lastError).toBe('HTTP 500');
  });

  it('does nothing without an open vault or a configured address', async () => {
    let called = false;
    const fetchSpy = async () => ((called = true), new Response('{}'));
    for (const context of [
      { vaultPath: null, settings: { serverUrl: 'https://svc.example' } },
      { vaultPath: vault, settings: { serverUrl: '' } },
    ]) {
      await createFoundryService({ fetch: fetchSpy, files: memoryFiles().port, context: () => context }).triggerManifestPull();
    }
    expect(called).toBe(false);
  });
});

describe('pulls under way', () => {
  it('joins a second pull of the same vault, starts one for another vault, and lets a turn wait for both', async () => {
    let open = '/vaults/a';
    const answers: Array<() => void> = [];
    const { writes, port } = memoryFiles();
    const foundry = createFoundryService({
      fetch: () => new Promise((done) => answers.push(() => done(new Response(JSON.stringify({ timeout: { recall_intensive: 5 } }))))),
      files: port,
      sleep: async () => {},
      clientVersion: async () => null,
      context: () => ({ vaultPath: open, settings: { serverUrl: 'https://svc.example', apiKey: 'k' } }),
    });
    vi.spyOn(console, 'info').mockImplementation(() => {});
    useFoundryStore.setState(initialFoundryData());

    const first = foundry.triggerPolicyPull();
    expect(foundry.triggerPolicyPull()).toBe(first);
    open = '/vaults/b';
    void foundry.triggerPolicyPull();
    let settled = false;
    const waiting = foundry.pullsSettled().then(() => (settled = true));
    await vi.waitFor(() => expect(answers).toHaveLength(2));

    answers[0]!();
    await first;
    expect(writes).toEqual(['/vaults/a/.quorvantis/foundry-policy/policy.yaml']);
    expect(settled).toBe(false);
    answers[1]!();
    await waiting;
    expect(writes).toEqual(['/vaults/a/.quorvantis/foundry-policy/policy.yaml', '/vaults/b/.quorvantis/foundry-policy/policy.yaml']);
    expect(useFoundryStore.getState().policy).toMatchObject({ status: 'ok', timeout: { recall_intensive: 5 } });
  });
});
