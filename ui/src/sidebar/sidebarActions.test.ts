import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { forgetSettingsFile, initialAppData, useAppStore, type TreeNode } from '../shell';
import { createFakeVaultFs, installVaultShell, type FakeVaultFs } from '../filetree';
import { collapseAllChildren, connectionsSummary, externalDropAction, newFolderAction, openSourceNoteAction, originSourceOf } from './sidebarActions';
import { useSidebarUiStore } from './sidebarUiStore';

let vault: FakeVaultFs;
let shell: ReturnType<typeof installVaultShell>;

beforeEach(() => {
  vi.useFakeTimers();
  vault = createFakeVaultFs();
  shell = installVaultShell(vault);
  forgetSettingsFile();
  useAppStore.setState({ ...initialAppData(), vaultPath: '/v' });
});
afterEach(() => {
  shell.restore();
  vi.useRealTimers();
});

describe('crystal notes', () => {
  it.each([
    ['a quoted wiki link', '---\norigin_source: "[[Notes/Trip]]"\n---\nbody', 'Notes/Trip'],
    ['the first of two', '---\norigin_source: a.md\norigin_source: b.md\n---\n', 'a.md'],
    ['outside the front matter', 'origin_source: a.md\n', null],
    ['an empty value', '---\norigin_source: ""\n---\n', null],
  ])('origin source: %s', (_name, text, expected) => {
    expect(originSourceOf(text)).toBe(expected);
  });

  it.each([
    ['links in the body', '---\nrelated: [x]\n---\nSee [[A]] and [[B]].', { key: 'count', count: 2 }],
    ['links only in the front matter', '---\nrelated: [[[A]], [[B]]]\n---\nnone', { key: 'frontmatter' }],
    ['no links', '---\ntitle: x\n---\nplain', { key: 'none' }],
  ])('connections: %s', (_name, text, expected) => {
    expect(connectionsSummary(text)).toEqual(expected);
  });

  it.each([
    ['under the vault, with ".md" added', '---\norigin_source: Notes/Trip\n---\n', '/v/Notes/Trip.md', null],
    ['missing', '---\norigin_source: Gone\n---\n', null, 'Source note not found: Gone'],
    ['without a value', '# no front matter', null, 'No origin_source in frontmatter'],
  ])('Open Source Note: %s', async (_name, text, opened, toast) => {
    vault.file('/v/Notes/Trip.md', '# Trip');
    vault.file('/v/QUORVANTIS/crystals/Crystal_1.md', text);
    await openSourceNoteAction('/v/QUORVANTIS/crystals/Crystal_1.md');
    expect(useAppStore.getState().activeFile).toBe(opened);
    expect(useSidebarUiStore.getState().toast).toBe(toast);
  });
});

describe('collapseAllChildren', () => {
  it('closes every folder below and keeps the folder itself as it was', () => {
    const tree: TreeNode[] = [
      {
        name: 'A',
        path: '/v/A',
        isDir: true,
        isExpanded: true,
        children: [
          {
            name: 'B',
            path: '/v/A/B',
            isDir: true,
            isExpanded: true,
            children: [{ name: 'C', path: '/v/A/B/C', isDir: true, isExpanded: true, children: [] }],
          },
        ],
      },
      { name: 'D', path: '/v/D', isDir: true, isExpanded: false, children: [{ name: 'E', path: '/v/D/E', isDir: true, isExpanded: true, children: [] }] },
    ];
    useAppStore.setState({ fileTree: tree });
    collapseAllChildren('/v/A');
    collapseAllChildren('/v/D');
    const [a, d] = useAppStore.getState().fileTree;
    expect([a!.isExpanded, a!.children![0]!.isExpanded, a!.children![0]!.children![0]!.isExpanded]).toEqual([true, false, false]);
    expect([d!.isExpanded, d!.children![0]!.isExpanded]).toEqual([false, false]);
  });
});

describe('externalDropAction', () => {
  it('two drops of one file started together give two names, never one overwritten file', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vault.file('/home/u/report.pdf', 'pdf');
    vault.dir('/v');
    await Promise.all([externalDropAction('/v', ['/home/u/report.pdf']), externalDropAction('/v', ['/home/u/report.pdf'])]);
    expect(vault.list('/v')).toEqual(['/v/report (1).pdf', '/v/report.pdf']);
  });
});

describe('newFolderAction', () => {
  it('a second New Folder started before the first one shows in the tree gets a name of its own', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vault.dir('/v');
    await Promise.all([newFolderAction(null), newFolderAction(null)]);
    expect(vault.list('/v')).toEqual(['/v/New Folder', '/v/New Folder 1']);
  });
});
