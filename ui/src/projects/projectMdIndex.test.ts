import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ManifestEntry } from '../shell';
import { installProjectVault, type FakeProjectVault } from './fakeProjectVault';
import {
  buildProjectMdIndex,
  isSessionArchivePath,
  loadProjectMdIndex,
  manifestNotesFor,
  patchProjectMdIndex,
  pathsSignature,
  projectsOfMdIn,
  resetProjectMdIndexCache,
  shouldRefreshOnForeground,
} from './projectMdIndex';
import { ProjectMdIndexFeed, type MdIndexFeedPorts, type MdIndexState } from './projectMdIndexFeed';

let vault: FakeProjectVault;
const stamped = (...ids: string[]) => `---\ntitle: x\nuser:projects:\n${ids.map((id) => `  - ${id}`).join('\n')}\n---\n\nBody\n`;
const notes = () => [...vault.files.keys()].filter((path) => /\.(md|markdown)$/i.test(path));
const reads = () => vault.shell.requests.filter((request) => request.kind === 'service' && request.op === 'readTextFile').length;
const asObject = (index: ReadonlyMap<string, readonly string[]>) => Object.fromEntries(index);

beforeEach(() => {
  vault = installProjectVault('/v');
  resetProjectMdIndexCache();
  vault.write('a.md', stamped('p1', 'p2'));
  vault.write('Notes/b.markdown', stamped('p2'));
  vault.write('plain.md', '# no front matter\n');
  vault.write('QUORVANTIS/history/20260101_000000.md', stamped('p1'));
  vault.write('sub/quorvantis/History/c.md', stamped('p1'));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vault.shell.restore();
  vi.useRealTimers();
});

describe('the project note index', () => {
  it('lists a note under each of its projects, takes ".markdown" and never a chat history note', async () => {
    const index = await buildProjectMdIndex('/v', notes());
    expect(asObject(index)).toEqual({ p1: ['a.md'], p2: ['a.md', 'Notes/b.markdown'] });
    expect(projectsOfMdIn(index, './a.md')).toEqual(['p1', 'p2']);
  });

  it('patches a changed stamp, a deleted note and a new ".markdown" note without reading the rest', async () => {
    const index = await buildProjectMdIndex('/v', notes());
    vault.write('a.md', stamped('p2'));
    vault.files.delete('/v/Notes/b.markdown');
    vault.write('new.markdown', stamped('p3'));
    const before = reads();
    const patched = await patchProjectMdIndex(index, '/v', ['/v/a.md', '/v/Notes/b.markdown', '/v/new.markdown', '/v/QUORVANTIS/history/20260101_000000.md']);
    expect(asObject(patched)).toEqual({ p2: ['a.md'], p3: ['new.markdown'] });
    expect(reads() - before).toBe(3);
    expect(asObject(index)).toEqual({ p1: ['a.md'], p2: ['a.md', 'Notes/b.markdown'] });
  });

  it.each([
    ['QUORVANTIS/history/x.md', true],
    ['/v/quorvantis/HISTORY/x.md', true],
    ['C:\\v\\QUORVANTIS\\history\\x.md', true],
    ['QUORVANTIS/historyx/x.md', false],
    ['myQUORVANTIS/history/x.md', false],
  ])('%j is a chat history note: %s', (path, archived) => {
    expect(isSessionArchivePath(path)).toBe(archived);
  });

  it('signs a note list by count and FNV-1a, paths kept apart by a zero unit', () => {
    expect(pathsSignature([])).toBe('0:811c9dc5');
    expect(pathsSignature(['a'])).toBe('1:2b24d044');
    expect(pathsSignature(['/v/a.md', '/v/b.md'])).toBe('2:f8292848');
    expect(pathsSignature(['ab', 'c'])).not.toBe(pathsSignature(['a', 'bc']));
  });

  it('builds once for two views of the same vault and note list, and again when forced', async () => {
    const list = notes();
    const [first, second] = await Promise.all([loadProjectMdIndex('/v', list), loadProjectMdIndex('/v', list)]);
    expect(second).toBe(first);
    const once = reads();
    expect(await loadProjectMdIndex('/v', list)).toBe(first);
    expect(reads()).toBe(once);
    await loadProjectMdIndex('/v', list, { force: true });
    expect(reads()).toBe(once * 2);
  });

  const note = (path: string): ManifestEntry => {
    const nameWithExt = path.slice(path.lastIndexOf('/') + 1);
    const dot = nameWithExt.lastIndexOf('.');
    return { path, relativePath: path.slice(3), name: nameWithExt.slice(0, dot), nameWithExt, ext: nameWithExt.slice(dot + 1), isDir: false };
  };
  const no_entries: ManifestEntry[] = [];
  it.each([
    ['an empty manifest built for this vault: no notes', no_entries, '/v', []],
    ['an empty manifest not built yet', no_entries, null, null],
    ['an empty manifest of the vault opened before', no_entries, '/old', null],
    ['a manifest with entries, its Markdown notes only', [note('/v/a.md'), note('/v/b.png'), note('/v/c.markdown')], '/v', ['/v/a.md', '/v/c.markdown']],
  ])('%s', (_name, fileManifest, fileManifestVault, expected) => {
    expect(manifestNotesFor({ fileManifest, fileManifestVault }, '/v')).toEqual(expected);
  });

  it.each([
    [5000, 0, true],
    [4999, 0, false],
    [1, null, true],
  ])('at %i ms after a scan at %j a foreground rescan is %s', (now, last, due) => {
    expect(shouldRefreshOnForeground(now, last)).toBe(due);
  });
});

describe('a view of the index', () => {
  function feedOver(list: () => string[]) {
    let onNotes: (paths: readonly string[]) => void = () => {};
    let onMembership: (paths: readonly string[]) => void = () => {};
    const states: MdIndexState[] = [];
    const ports: MdIndexFeedPorts = {
      notes: list,
      subscribeNotes: (_id, _match, onEvent) => {
        onNotes = onEvent;
        return () => {};
      },
      subscribeMembership: (listener) => {
        onMembership = listener;
        return () => {};
      },
      subscribeForeground: () => () => {},
      now: () => 0,
    };
    const feed = new ProjectMdIndexFeed('/v', ports, (state) => states.push(state));
    return { feed, states, notes: (paths: string[]) => onNotes(paths), membership: (paths: string[]) => onMembership(paths) };
  }

  it('rebuilds once for a burst of 201 changed notes instead of patching them', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    for (let i = 0; i < 201; i++) vault.write(`burst/${i}.md`, stamped('p9'));
    const view = feedOver(notes);
    view.feed.start();
    await vi.waitFor(() => expect(view.states.at(-1)?.ready).toBe(true));
    const before = reads();
    for (let i = 0; i < 201; i++) view.notes([`/v/burst/${i}.md`]);
    await vi.advanceTimersByTimeAsync(300);
    await vi.waitFor(() => expect(reads() - before).toBe(notes().length - 2));
    expect(view.states.at(-1)!.index.get('p9')).toHaveLength(201);
    view.feed.stop();
  });

  it('patches a smaller burst, and a membership change at once', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const view = feedOver(notes);
    view.feed.start();
    await vi.waitFor(() => expect(view.states.at(-1)?.ready).toBe(true));
    vault.write('plain.md', stamped('p4'));
    view.membership(['/v/plain.md', '/v/photo.png']);
    await vi.waitFor(() => expect(view.states.at(-1)!.index.get('p4')).toEqual(['plain.md']));
    vault.write('a.md', '# unstamped\n');
    const before = reads();
    view.notes(['/v/a.md']);
    view.notes(['/v/a.md']);
    await vi.advanceTimersByTimeAsync(300);
    await vi.waitFor(() => expect(view.states.at(-1)!.index.get('p1')).toBeUndefined());
    expect(reads() - before).toBe(1);
    view.feed.stop();
  });
});
