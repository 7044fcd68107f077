import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearSanctumRoots, setSanctumRoots } from '../memory';
import { installProjectVault, type FakeProjectVault } from './fakeProjectVault';
import {
  applyProjectMemberRepairs,
  expandFolderToMembers,
  fingerprintProjectMember,
  onProjectMembershipChanged,
  resolveProjectMembers,
  resolveProjectMembersForDisplay,
  toVaultRelativeMember,
} from './memberResolution';
import { createProject, readProject, saveProject, type FileMember, type ProjectRecord } from './projectLedger';

const id = 'proj-1';
let vault: FakeProjectVault;

beforeEach(() => {
  vault = installProjectVault('/v');
  setSanctumRoots(['/v/Private'], '/v');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vault.shell.restore();
  clearSanctumRoots();
  vi.useRealTimers();
});

/** The member as an add would record it: path, hash and the observation after hashing. */
async function recorded(path: string): Promise<FileMember> {
  const print = await fingerprintProjectMember('/v', path);
  return { path, content_hash: print.content_hash, ...(print.observation ? { observation: print.observation } : {}) };
}

async function projectOf(files: FileMember[], provenance: ProjectRecord['provenance'] = {}): Promise<ProjectRecord> {
  const project = { ...createProject({ id, title: 'Trip', now: 't0', members: files }), ...(provenance ? { provenance } : {}) };
  await saveProject('/v', project);
  return (await readProject('/v', id))!;
}

describe('full resolution', () => {
  it('finds a member moved with its content unchanged, writes its new path and moves its provenance', async () => {
    vault.write('photos/map.png', 'PNG-1');
    const project = await projectOf([await recorded('photos/map.png')], { 'photos/map.png': { by: 'you', via: 'pick', at: 't0' } });
    vault.move('photos/map.png', 'archive/map.png');
    const changed: string[][] = [];
    const stop = onProjectMembershipChanged((paths) => changed.push(paths));
    const set = await resolveProjectMembers('/v', project);
    stop();
    expect(set).toEqual({ files: ['archive/map.png'], allPaths: ['archive/map.png'], missingFiles: [], blockedByPrivate: 0 });
    const stored = (await readProject('/v', id))!;
    expect(stored.members.files.map((member) => member.path)).toEqual(['archive/map.png']);
    expect(stored.members.files[0]!.content_hash).toBe(project.members.files[0]!.content_hash);
    expect(stored.provenance).toEqual({ 'archive/map.png': { by: 'you', via: 'pick', at: 't0' } });
    expect(changed).toEqual([['/v/photos/map.png', '/v/archive/map.png']]);
  });

  it.each([
    [
      'two copies of a vanished member are ambiguous',
      (v: FakeProjectVault) => {
        v.move('photos/map.png', 'a/map.png');
        v.write('b/map.png', 'PNG-1');
      },
    ],
    ['a vanished member nowhere else stays missing', (v: FakeProjectVault) => void v.files.delete('/v/photos/map.png')],
    [
      'a lookup that fails keeps it missing',
      (v: FakeProjectVault) => void (v.move('photos/map.png', 'a/map.png'), v.failing.add('project_member_resolve_hashes')),
    ],
  ])('%s, and the ledger is left as it was', async (_label, change) => {
    vault.write('photos/map.png', 'PNG-1');
    const project = await projectOf([await recorded('photos/map.png')]);
    const before = vault.ledger(id);
    change(vault);
    expect(await resolveProjectMembers('/v', project)).toMatchObject({ files: [], missingFiles: ['photos/map.png'] });
    expect(vault.ledger(id)).toBe(before);
  });

  it('never looks up a vanished member that has no hash', async () => {
    const project = await projectOf([{ path: 'gone.png' }]);
    expect(await resolveProjectMembers('/v', project)).toMatchObject({ files: [], missingFiles: ['gone.png'] });
    expect(vault.shell.invocations('project_member_resolve_hashes')).toEqual([]);
  });

  it('keeps every one of more than 256 vanished members missing when the core refuses the batch', async () => {
    const members = Array.from({ length: 257 }, (_, i) => ({ path: `gone/${i}.png`, content_hash: vault.hashOf(`x${i}`), observation: { byte_length: 2 } }));
    for (let i = 0; i < 257; i++) vault.write(`moved/${i}.png`, `x${i}`);
    const project = await projectOf(members);
    const set = await resolveProjectMembers('/v', project);
    expect(set.files).toEqual([]);
    expect(set.missingFiles).toHaveLength(257);
    expect(vault.shell.invocations('project_member_resolve_hashes')).toHaveLength(1);
  });

  it('withholds a member that moved into a private folder, and still records where it went', async () => {
    vault.write('map.png', 'PNG-1');
    const project = await projectOf([await recorded('map.png')]);
    vault.move('map.png', 'Private/map.png');
    expect(await resolveProjectMembers('/v', project)).toEqual({ files: [], allPaths: [], missingFiles: [], blockedByPrivate: 1 });
    expect((await readProject('/v', id))!.members.files[0]!.path).toBe('Private/map.png');
  });
});

describe('display resolution', () => {
  it('shows a member edited in place at once, hashes nothing, and records its new identity 350 ms later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    vault.write('notes.txt', 'first');
    const project = await projectOf([await recorded('notes.txt')]);
    const hashed = () => [
      ...vault.shell.invocations('project_member_fingerprint').map((call) => call.relativePath),
      ...vault.shell.invocations('project_member_fingerprint_batch').flatMap((call) => call.relativePaths),
    ];
    const prints = hashed().length;
    vault.write('notes.txt', 'second text');
    expect(await resolveProjectMembersForDisplay('/v', project)).toMatchObject({ files: ['notes.txt'], missingFiles: [] });
    expect(hashed()).toHaveLength(prints);
    // A second display while the repair waits schedules no second one.
    await resolveProjectMembersForDisplay('/v', project);
    await vi.advanceTimersByTimeAsync(350);
    await vi.waitFor(async () => expect((await readProject('/v', id))!.members.files[0]!.content_hash).toBe(vault.hashOf('second text')));
    expect((await readProject('/v', id))!.members.files[0]!.observation).toMatchObject({ byte_length: 11 });
    expect(hashed()).toEqual([...hashed().slice(0, prints), 'notes.txt']);
  });

  it('shows a moved member at its new path before any repair', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    vault.write('map.png', 'PNG-1');
    const project = await projectOf([await recorded('map.png')]);
    vault.move('map.png', 'trip/map.png');
    expect(await resolveProjectMembersForDisplay('/v', project)).toMatchObject({ files: ['trip/map.png'], missingFiles: [] });
    expect((await readProject('/v', id))!.members.files[0]!.path).toBe('map.png');
  });
});

describe('observing members in batches', () => {
  it.each([
    [0, []],
    [1, [1]],
    [1000, [1000]],
    [2500, [1000, 1000, 500]],
  ])('observes %i members in batches of %j paths, none one by one', async (count, sizes) => {
    const paths = Array.from({ length: count }, (_, i) => `box/${i}.bin`);
    paths.forEach((path, i) => vault.write(path, `b${i}`));
    // Recorded as they are on disk, so the display finds nothing to repair and leaves no pass behind.
    const members = await Promise.all(paths.map(recorded));
    const project = await projectOf(members);
    const set = await resolveProjectMembersForDisplay('/v', project);
    expect(set.files).toEqual(paths);
    const batches = vault.shell.invocations('project_member_observe_batch');
    expect(batches.map((batch) => batch.relativePaths.length)).toEqual(sizes);
    expect(batches.flatMap((batch) => batch.relativePaths)).toEqual(paths);
    expect(vault.shell.invocations('project_member_observe')).toEqual([]);
  });

  it('counts the members of a batch the core refused as not present, as failed single observations were', async () => {
    vault.write('a.png', 'A');
    const project = await projectOf([await recorded('a.png'), { path: 'b.png' }]);
    vault.failing.add('project_member_observe_batch');
    vault.failing.add('project_member_resolve_hashes');
    expect(await resolveProjectMembers('/v', project)).toEqual({ files: [], allPaths: [], missingFiles: ['a.png', 'b.png'], blockedByPrivate: 0 });
  });
});

describe('fingerprinting changed members in batches', () => {
  it.each([
    [0, []],
    [130, [64, 64, 2]],
  ])('hashes the %i members without a recorded identity in batches of %j, and records each', async (count, sizes) => {
    const paths = Array.from({ length: count }, (_, i) => `box/${i}.bin`);
    paths.forEach((path, i) => vault.write(path, `b${i}`));
    vault.write('kept.bin', 'kept');
    const project = await projectOf([await recorded('kept.bin'), ...paths.map((path) => ({ path }))]);
    const before = vault.shell.invocations('project_member_fingerprint_batch').length;
    expect((await resolveProjectMembers('/v', project)).files).toEqual(['kept.bin', ...paths]);
    const batches = vault.shell.invocations('project_member_fingerprint_batch').slice(before);
    expect(batches.map((batch) => batch.relativePaths.length)).toEqual(sizes);
    expect(batches.flatMap((batch) => batch.relativePaths)).toEqual(paths);
    expect((await readProject('/v', id))!.members.files.map((member) => member.content_hash)).toEqual(
      ['kept', ...paths.map((_, i) => `b${i}`)].map((text) => vault.hashOf(text)),
    );
  });

  it('keeps the members of a batch the core refused as recorded, and writes nothing for them', async () => {
    vault.write('a.png', 'A');
    const project = await projectOf([{ path: 'a.png' }]);
    const before = vault.ledger(id);
    vault.failing.add('project_member_fingerprint_batch');
    expect((await resolveProjectMembers('/v', project)).files).toEqual(['a.png']);
    expect(vault.ledger(id)).toBe(before);
  });
});

describe('the repair pass after a display', () => {
  it.each([
    ['unchanged since', () => undefined, 1, 'trip/map.png'],
    ['moved once more since', (v: FakeProjectVault) => v.move('trip/map.png', 'later/map.png'), 2, 'later/map.png'],
    ['edited since', (v: FakeProjectVault) => v.write('trip/map.png', 'PNG-2'), 2, 'map.png'],
  ])('takes over the display’s find of a moved member only while the found file is %s', async (_label, change, lookups, stored) => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    vault.write('map.png', 'PNG-1');
    // A project of its own: a repair pass another case left waiting would take this one's place.
    const own = `proj-after-display-${lookups}-${stored.replace(/\W/g, '-')}`;
    await saveProject('/v', createProject({ id: own, title: 'Trip', now: 't0', members: [await recorded('map.png')] }));
    const project = (await readProject('/v', own))!;
    vault.move('map.png', 'trip/map.png');
    await resolveProjectMembersForDisplay('/v', project);
    change(vault);
    const before = vault.ledger(own);
    await vi.advanceTimersByTimeAsync(350);
    // Where the ledger ends and how many times the vault's content was read to get there.
    await vi.waitFor(async () =>
      expect([(await readProject('/v', own))!.members.files[0]!.path, vault.shell.invocations('project_member_resolve_hashes').length]).toEqual([
        stored,
        lookups,
      ]),
    );
    if (stored === 'map.png') expect(vault.ledger(own)).toBe(before);
  });
});

describe('applying repairs', () => {
  it('skips a repair whose target is meanwhile another member, and counts it', async () => {
    vault.write('a.png', 'A');
    vault.write('b.png', 'B');
    const a = await recorded('a.png');
    await projectOf([a, await recorded('b.png')]);
    const before = vault.ledger(id);
    const outcome = await applyProjectMemberRepairs(
      '/v',
      id,
      [{ old_path: 'a.png', expected_old_hash: a.content_hash!, expected_old_observation: a.observation!, next: { ...a, path: 'b.png' } }],
      't1',
    );
    expect(outcome).toMatchObject({ applied: 0, skipped: 1 });
    expect(vault.ledger(id)).toBe(before);
  });

  it.each([
    ['the recorded hash changed since', { expected_old_hash: 'f'.repeat(64) }],
    ['the recorded observation changed since', { expected_old_observation: { byte_length: 99 } }],
    ['the path is no member', { old_path: 'other.png' }],
  ])('skips a repair when %s', async (_label, override) => {
    vault.write('a.png', 'A');
    const a = await recorded('a.png');
    await projectOf([a]);
    vault.move('a.png', 'b.png');
    const next = { path: 'b.png', content_hash: a.content_hash!, observation: (await recorded('b.png')).observation! };
    const repair = { old_path: 'a.png', expected_old_hash: a.content_hash!, expected_old_observation: a.observation!, next, ...override };
    expect(await applyProjectMemberRepairs('/v', id, [repair], 't1')).toMatchObject({ applied: 0, skipped: 1 });
  });
});

describe('folder expansion', () => {
  it('gives no member for the vault root', async () => {
    vault.write('a.md', 'x');
    expect(await expandFolderToMembers('/v', '/')).toEqual({ paths: [], blockedByPrivate: 0, truncated: false });
  });

  it('walks depth first, leaving out hidden entries and __pycache__, counting private files', async () => {
    for (const path of ['Trip/a.md', 'Trip/.hidden.md', 'Trip/sub/b.png', 'Trip/.git/c', 'Trip/__pycache__/d.pyc', 'Trip/z.txt']) vault.write(path, 'x');
    setSanctumRoots(['/v/Trip/sub'], '/v');
    expect(await expandFolderToMembers('/v', './Trip/')).toEqual({ paths: ['Trip/a.md', 'Trip/z.txt'], blockedByPrivate: 1, truncated: false });
  });

  it('stops at 5000 files', async () => {
    for (let i = 0; i < 6000; i++) vault.write(`Big/${i}.txt`, 'x');
    const expansion = await expandFolderToMembers('/v', 'Big');
    expect(expansion.truncated).toBe(true);
    expect(expansion.paths).toEqual(Array.from({ length: 5000 }, (_, i) => `Big/${i}.txt`));
  });
});

describe('vault-relative member paths', () => {
  it.each([
    ['/v/Notes/a.md', '/v/', 'Notes/a.md'],
    ['/v', '/v/', null],
    ['/v/', '/v', null],
    ['/vault2/a.md', '/v/', null],
    ['./Notes//a.md', '/v/', 'Notes/a.md'],
    ['C:/v/a.md', '/v/', null],
    ['C:\\vault\\a.md', 'C:/vault', 'a.md'],
    ['C:/vault', 'C:/vault/', null],
    ['  ', '/v/', null],
  ])('%j in %j is %j', (path, root, member) => {
    expect(toVaultRelativeMember(path, root)).toBe(member);
  });
});
