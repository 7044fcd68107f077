import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parse } from 'yaml';
import { clearSanctumRoots, setSanctumRoots } from '../memory';

// The vault as a map of absolute paths to texts; the core's two project commands work on it.
const disk = vi.hoisted(() => new Map<string, string>());
const fingerprintFails = vi.hoisted(() => new Set<string>());
vi.mock('../shell/shellServices', () => ({
  fsService: {
    exists: async (path: string) => disk.has(path) || [...disk.keys()].some((key) => key.startsWith(`${path}/`)),
    readTextFile: async (path: string) => {
      if (!disk.has(path)) throw new Error(`no file ${path}`);
      return disk.get(path)!;
    },
    writeTextFile: async (path: string, text: string) => void disk.set(path, text),
    mkdir: async () => undefined,
    readDir: async (folder: string) =>
      [...disk.keys()]
        .filter((key) => key.startsWith(`${folder}/`) && !key.slice(folder.length + 1).includes('/'))
        .map((key) => ({ name: key.slice(folder.length + 1), isFile: true, isDirectory: false, isSymlink: false })),
  },
}));
vi.mock('../shell/bridge', () => {
  const fingerprint = (vaultPath: string, relativePath: string) => {
    const text = disk.get(`${vaultPath}/${relativePath}`);
    if (text === undefined || fingerprintFails.has(relativePath)) throw new Error('PROJECT_MEMBER_NOT_FOUND');
    return { content_hash: 'ab'.repeat(32), observation: { byte_length: text.length, modified_ns: '17', file_identity: '1:2', change_token: null } };
  };
  return {
    invoke: async (cmd: string, args: Record<string, string> & { relativePaths?: string[] }) => {
      if (cmd === 'project_member_atomic_write_ledger') {
        disk.set(`${args.vaultPath}/.quorvantis/projects/${args.projectId}.yaml`, args.yaml!);
        return null;
      }
      if (cmd === 'project_member_fingerprint') return fingerprint(args.vaultPath!, args.relativePath!);
      if (cmd === 'project_member_fingerprint_batch') {
        return args.relativePaths!.map((path) => {
          try {
            return { ...fingerprint(args.vaultPath!, path), error: null };
          } catch (error) {
            return { content_hash: null, observation: null, error: (error as Error).message };
          }
        });
      }
      throw new Error(`unexpected ${cmd}`);
    },
  };
});

const ledger = await import('./projectLedger');
const members = await import('./projectMembers');
const resolution = await import('./memberResolution');
const { buildValidateCrystalClient } = await import('../memory/crystalGate');

const vault = '/v';
const stampsOf = (path: string) => {
  const text = disk.get(`${vault}/${path}`)!;
  return (parse(/^---\n([\s\S]*?)\n---\n/.exec(text)![1]!) as Record<string, unknown>)['user:projects'];
};
const stored = async (id: string) => (await ledger.readProject(vault, id))!;

beforeEach(() => {
  disk.clear();
  fingerprintFails.clear();
  setSanctumRoots([`${vault}/Private`], vault);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => clearSanctumRoots());

describe('ledger coercion', () => {
  it.each([
    ['members given as a list', { id: 'p', title: 't', members: ['a.png'] }, []],
    ['files given as a mapping', { id: 'p', title: 't', members: { files: { path: 'a.png' } } }, []],
    ['the same path twice, once with "./"', { id: 'p', title: 't', members: { files: ['a/b.png', './a/b.png'] } }, [{ path: 'a/b.png' }]],
    [
      'an upper-case hash and a short one',
      {
        id: 'p',
        title: 't',
        members: {
          files: [
            { path: 'x.png', content_hash: 'AB'.repeat(32) },
            { path: 'y.png', content_hash: 'a'.repeat(63) },
          ],
        },
      },
      [{ path: 'x.png', content_hash: 'ab'.repeat(32) }, { path: 'y.png' }],
    ],
    [
      'an observation with a bad length, and one with blanks',
      {
        id: 'p',
        title: 't',
        members: {
          files: [
            { path: 'x', observation: { byte_length: -1 } },
            { path: 'y', observation: { byte_length: 3, modified_ns: ' ' } },
          ],
        },
      },
      [{ path: 'x' }, { path: 'y', observation: { byte_length: 3 } }],
    ],
  ])('%s', (_label, data, files) => {
    expect(ledger.coerceProject(data)!.members.files).toEqual(files);
  });

  it.each([
    ['no id', { title: 't' }],
    ['a blank title', { id: 'p', title: '  ' }],
    ['not a mapping', ['p']],
  ])('a ledger with %s is no project', (_label, data) => {
    expect(ledger.coerceProject(data)).toBeNull();
  });

  it('keeps filters and provenance through a rewrite, and reads an unquoted timestamp as no time', async () => {
    const text = ledger.serializeProject({
      ...ledger.createProject({
        id: 'proj-1',
        title: ' Plan ',
        now: '2026-01-01T00:00:00.000Z',
        members: ['a.png'],
        provenance: { './a.png': { by: 'you', via: 'pick' } },
      }),
      filters: { status: ['raw'], confidence_min: 0.2 },
    });
    expect(text.startsWith('---\nid: proj-1\ntitle: Plan\ncreated_at:')).toBe(true);
    expect(text.endsWith('---\n\n')).toBe(true);
    const back = ledger.coerceProject(parse(text.slice(4, text.lastIndexOf('---'))))!;
    expect(back).toMatchObject({ title: 'Plan', filters: { status: ['raw'], confidence_min: 0.2 }, provenance: { 'a.png': { by: 'you', via: 'pick' } } });
    disk.set(`${vault}/.quorvantis/projects/proj-2.yaml`, '---\nid: proj-2\ntitle: t\nupdated_at: 2026-01-01 10:00:00\n---\n\n');
    expect((await stored('proj-2')).updated_at).toBe('');
  });

  it('lists the projects of the vault newest first, and none without the folder', async () => {
    expect(await ledger.listProjects(vault)).toEqual([]);
    await ledger.saveProject(vault, ledger.createProject({ id: 'proj-old', title: 'Old', now: '2026-01-01T00:00:00Z' }));
    await ledger.saveProject(vault, ledger.createProject({ id: 'proj-new', title: 'New', now: '2026-02-01T00:00:00Z' }));
    disk.set(`${vault}/.quorvantis/projects/.proj-x.1234.tmp`, 'partial');
    disk.set(`${vault}/.quorvantis/projects/broken.yaml`, '---\n: : :\n---\n');
    expect((await ledger.listProjects(vault)).map((p) => p.id)).toEqual(['proj-new', 'proj-old']);
  });

  it('orders read-modify-writes of one project so none is lost', async () => {
    await ledger.saveProject(vault, ledger.createProject({ id: 'proj-1', title: 'P', now: 't0' }));
    await Promise.all(
      ['a.png', 'b.png', 'c.png'].map((path, i) =>
        ledger.mutateProject(vault, 'proj-1', `t${i + 1}`, (record) => ({
          ...record,
          members: { files: ledger.addProjectFileMembers(record.members.files, [path]) },
        })),
      ),
    );
    expect((await stored('proj-1')).members.files.map((f) => f.path)).toEqual(['a.png', 'b.png', 'c.png']);
  });

  it('never writes a ledger that is gone', async () => {
    expect(await ledger.mutateProject(vault, 'proj-missing', 't', (record) => record)).toBeNull();
    expect(disk.size).toBe(0);
  });
});

describe('member paths', () => {
  it('screens bad, managed, repeated and private inputs', () => {
    const inputs = [
      '../x.md',
      '/abs/a.md',
      '.quorvantis/vault.json',
      'QUORVANTIS/History/c.md',
      '../x.md',
      'a\\b.md',
      './a/b.md',
      'Private/s.md',
      'C:/x.md',
      'ok.png',
    ];
    expect(members.screenMembers(vault, inputs)).toEqual({ clean: ['a/b.md', 'ok.png'], blocked: 1, rejected: 5, considered: 8 });
  });
});

describe('adding members', () => {
  const id = 'proj-1';
  beforeEach(async () => {
    await ledger.saveProject(vault, ledger.createProject({ id, title: 'Plan', now: '2026-01-01T00:00:00Z' }));
    disk.set(`${vault}/Notes/a.md`, '---\ntitle: A\n---\n\nBody stays.\n');
    disk.set(`${vault}/bare.md`, 'No front matter.\n');
    disk.set(`${vault}/photo.png`, 'PNG');
    disk.set(`${vault}/crystal.md`, '---\nquor_id: q1\n---\n\nCrystal.\n');
  });

  it('stamps notes, fingerprints other files into the ledger and records provenance once', async () => {
    const seen: string[][] = [];
    const stop = resolution.onProjectMembershipChanged((paths) => seen.push(paths));
    const first = await members.addRelPathsToProject(vault, id, ['Notes/a.md', 'bare.md', 'photo.png', 'gone.png'], 'pick', {});
    stop();
    expect(first).toMatchObject({ added: 3, stamped_md: 2, ledger_files: 1, missing: ['gone.png'], blocked_private: 0, rejected: 0 });
    expect(stampsOf('Notes/a.md')).toEqual([id]);
    expect(disk.get(`${vault}/Notes/a.md`)).toMatch(/\n---\n\nBody stays\.\n$/);
    expect(stampsOf('bare.md')).toEqual([id]);
    expect(disk.get(`${vault}/bare.md`)!.endsWith('---\nNo front matter.\n')).toBe(true);
    const project = await stored(id);
    expect(project.members.files).toEqual([
      { path: 'photo.png', content_hash: 'ab'.repeat(32), observation: { byte_length: 3, modified_ns: '17', file_identity: '1:2' } },
    ]);
    expect(Object.keys(project.provenance!)).toEqual(['Notes/a.md', 'bare.md', 'photo.png']);
    expect(project.provenance!['photo.png']).toMatchObject({ by: 'you', via: 'pick' });
    expect(seen).toEqual([['/v/Notes/a.md', '/v/bare.md', '/v/photo.png']]);

    const at = project.provenance!['Notes/a.md']!.at;
    const again = await members.addRelPathsToProject(vault, id, ['Notes/a.md'], 'folder', {});
    expect(again).toMatchObject({ added: 1, stamped_md: 1 });
    expect(stampsOf('Notes/a.md')).toEqual([id]);
    expect((await stored(id)).provenance!['Notes/a.md']).toEqual({ by: 'you', via: 'pick', at });
  });

  it('refuses a crystal note without the validator and stamps a plain note all the same', async () => {
    const result = await members.addRelPathsToProject(vault, id, ['crystal.md', 'bare.md'], 'pick', {});
    expect(result).toMatchObject({ added: 1, missing: ['crystal.md'] });
    expect(disk.get(`${vault}/crystal.md`)).toBe('---\nquor_id: q1\n---\n\nCrystal.\n');
    expect(console.warn).toHaveBeenCalledWith(
      '[QMC] stamp failed:',
      'crystal.md',
      new Error('Canonical crystal validation rejected project stamp: crystal gate unavailable (no settings)'),
    );
  });

  it('leaves a note alone whose front matter is not a key-value block, instead of writing over it', async () => {
    const kept = {
      'line.md': '---\nJust a line the user wrote\n---\n\nBody.\n',
      'list.md': '---\n- one\n- two\n---\n',
      'comment.md': '---\n# draft, do not share\n---\nText\n',
    };
    for (const [path, text] of Object.entries(kept)) disk.set(`${vault}/${path}`, text);
    const result = await members.addRelPathsToProject(vault, id, [...Object.keys(kept), 'bare.md'], 'pick', {});
    expect(result).toMatchObject({ added: 1, stamped_md: 1, missing: Object.keys(kept) });
    for (const [path, text] of Object.entries(kept)) expect(disk.get(`${vault}/${path}`)).toBe(text);
    expect(stampsOf('bare.md')).toEqual([id]);
  });

  it('reads no private file and writes nothing when only private or absent files are given', async () => {
    disk.set(`${vault}/Private/s.png`, 'secret');
    const before = disk.get(`${vault}/.quorvantis/projects/${id}.yaml`);
    expect(await members.addRelPathsToProject(vault, id, ['Private/s.png'], 'pick', {})).toMatchObject({ project: null, added: 0, blocked_private: 1 });
    expect(await members.addRelPathsToProject(vault, id, ['gone.md'], 'pick', {})).toMatchObject({ project: null, missing: ['gone.md'] });
    expect(disk.get(`${vault}/.quorvantis/projects/${id}.yaml`)).toBe(before);
  });

  it('adds nothing to a project that does not exist', async () => {
    expect(await members.addRelPathsToProject(vault, 'proj-none', ['bare.md'], 'pick', {})).toMatchObject({ project: null, missing: ['bare.md'] });
    expect(disk.get(`${vault}/bare.md`)).toBe('No front matter.\n');
  });

  it('creates a project from the files, and none from absent ones', async () => {
    fingerprintFails.add('photo.png');
    const made = await members.createProjectFromRelPaths(vault, '  Trip  ', ['bare.md', 'photo.png'], 'pick', {});
    expect(made).toMatchObject({ added: 1, missing: ['photo.png'], stamped_md: 1, ledger_files: 0 });
    expect(made.project).toMatchObject({ title: 'Trip' });
    expect(made.project!.id).toMatch(/^proj-[0-9a-f-]{36}$/);
    expect(stampsOf('bare.md')).toEqual([made.project!.id]);
    const count = (await ledger.listProjects(vault)).length;
    expect(await members.createProjectFromRelPaths(vault, 'Empty', ['gone.md', 'gone.png'], 'pick', {})).toMatchObject({ project: null, added: 0 });
    expect((await ledger.listProjects(vault)).length).toBe(count);
  });
});

describe('crystal validator', () => {
  const answer = (status: number, body: unknown) => vi.fn(async () => new Response(JSON.stringify(body), { status }));
  it.each([
    ['accepted', answer(200, { ok: true }), { ok: true }],
    ['refused with a reason', answer(200, { ok: false, error: 'bad key order' }), { ok: false, error: 'bad key order' }],
    ['refused without one', answer(200, { ok: false }), { ok: false, error: 'Canonical validator rejected the crystal.' }],
    ['unauthorised', answer(401, {}), { ok: false, error: 'Crystal validation authorization failed.' }],
    ['failing', answer(502, {}), { ok: false, error: 'Crystal validation failed (502).' }],
  ])('%s', async (_label, fetcher, verdict) => {
    expect(await buildValidateCrystalClient('https://s.example/', 'k', fetcher)('# x')).toEqual(verdict);
    expect(fetcher).toHaveBeenCalledWith(
      'https://s.example/api/validate-crystal',
      expect.objectContaining({ method: 'POST', body: JSON.stringify({ markdown: '# x' }) }),
    );
  });

  it('asks nothing without a key', async () => {
    const fetcher = vi.fn();
    expect(await buildValidateCrystalClient('https://s.example', '', fetcher)('# x')).toEqual({
      ok: false,
      error: 'Crystal validation is unavailable offline or without an API key.',
    });
    expect(fetcher).not.toHaveBeenCalled();
  });
});
