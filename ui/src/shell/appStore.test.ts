import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TreeNode } from './appTypes';
import { highlight_clear_ms, initialAppData, useAppStore } from './appStore';

const store = () => useAppStore.getState();

const tree = (): TreeNode[] => [
  {
    name: 'Notes',
    path: '/v/Notes',
    isDir: true,
    isExpanded: false,
    children: [
      { name: 'Deep', path: '/v/Notes/Deep', isDir: true, isExpanded: false, children: [] },
      { name: 'b.md', path: '/v/Notes/b.md', isDir: false },
    ],
  },
  { name: 'z.md', path: '/v/z.md', isDir: false },
];

beforeEach(() => {
  useAppStore.setState(initialAppData());
});

describe('insertFileNode', () => {
  beforeEach(() => {
    store().setVaultPath('/v');
    store().setFileTree(tree());
  });

  it('adds the file under its folder, sorted folders first then by name, and opens the folder', () => {
    store().insertFileNode('/v/Notes/a.md');
    const notes = store().fileTree[0]!;
    expect(notes.isExpanded).toBe(true);
    expect(notes.children!.map((node) => node.name)).toEqual(['Deep', 'a.md', 'b.md']);
    expect(notes.children![1]).toMatchObject({ path: '/v/Notes/a.md', isDir: false, modifiedAt: expect.any(Number) });
  });

  it('finds folders at any depth and adds files of the vault folder to the top level', () => {
    store().insertFileNode('/v/Notes/Deep/x.md');
    store().insertFileNode('/v/a.md');
    expect(store().fileTree.map((node) => node.name)).toEqual(['Notes', 'a.md', 'z.md']);
    expect(store().fileTree[0]!.children![0]!.children!.map((node) => node.path)).toEqual(['/v/Notes/Deep/x.md']);
  });

  it.each([
    ['outside the vault', '/elsewhere/a.md'],
    ['in a vault whose path merely starts the same', '/v2/a.md'],
    ['in a folder the tree does not hold', '/v/Missing/a.md'],
    ['already in the tree', '/v/Notes/b.md'],
  ])('changes nothing for a path %s', (_name, path) => {
    const before = store().fileTree;
    store().insertFileNode(path);
    expect(store().fileTree).toBe(before);
  });
});

describe('tree folders', () => {
  it('toggleFolder flips one folder anywhere in the tree; injectChildren sets children and opens it', () => {
    store().setFileTree(tree());
    store().toggleFolder('/v/Notes/Deep');
    expect(store().fileTree[0]!.children![0]!.isExpanded).toBe(true);
    const children: TreeNode[] = [{ name: 'x.md', path: '/v/Notes/x.md', isDir: false }];
    store().injectChildren('/v/Notes', children);
    expect(store().fileTree[0]).toMatchObject({ isExpanded: true, children });
    expect(store().fileTree[1]).toEqual(tree()[1]);
  });
});

describe('reading mode', () => {
  it.each([
    [true, true],
    [false, true],
    [true, false],
  ])('hides both panels and restores sidebar=%s, AI panel=%s afterwards', (sidebar, aiPanel) => {
    store().setSidebarOpen(sidebar);
    store().setAIPanelOpen(aiPanel);
    store().toggleReadingMode();
    expect(store()).toMatchObject({ isReadingMode: true, isSidebarOpen: false, isAIPanelOpen: false });
    store().toggleReadingMode();
    expect(store()).toMatchObject({ isReadingMode: false, isSidebarOpen: sidebar, isAIPanelOpen: aiPanel });
  });
});

describe('setHighlightedFile', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('clears the path after 3500 ms', () => {
    store().setHighlightedFile('/v/a.md');
    vi.advanceTimersByTime(highlight_clear_ms - 1);
    expect(store().highlightedFile).toBe('/v/a.md');
    vi.advanceTimersByTime(1);
    expect(store().highlightedFile).toBeNull();
  });

  it('leaves a newer path to its own timer', () => {
    store().setHighlightedFile('/v/a.md');
    vi.advanceTimersByTime(2000);
    store().setHighlightedFile('/v/b.md');
    vi.advanceTimersByTime(1500);
    expect(store().highlightedFile).toBe('/v/b.md');
    vi.advanceTimersByTime(2000);
    expect(store().highlightedFile).toBeNull();
  });
});

describe('small rules', () => {
  it('addVault ignores a path already listed; removeVault drops it', () => {
    store().addVault({ path: '/a', name: 'Work' });
    store().addVault({ path: '/a', name: 'Other' });
    store().addVault({ path: '/b', name: 'Home' });
    expect(store().vaultList).toEqual([
      { path: '/a', name: 'Work' },
      { path: '/b', name: 'Home' },
    ]);
    store().removeVault('/a');
    expect(store().vaultList).toEqual([{ path: '/b', name: 'Home' }]);
  });

  it('navigateTo shows the panel and opens the AI panel', () => {
    store().setAIPanelOpen(false);
    store().navigateTo('core');
    expect(store()).toMatchObject({ activePanel: 'core', isAIPanelOpen: true });
  });

  it('toggleSelection adds and removes; the selection never holds a path twice', () => {
    store().toggleSelection('/a');
    store().toggleSelection('/b');
    store().toggleSelection('/a');
    expect(store().selectedPaths).toEqual(['/b']);
    store().setSelectedPaths(['/c', '/c', '/d']);
    expect(store().selectedPaths).toEqual(['/c', '/d']);
  });

  it('updateSettings merges into the settings record', () => {
    store().updateSettings({ uiLocale: 'ja', editorFontSize: 19 });
    expect(store().settings).toMatchObject({ uiLocale: 'ja', editorFontSize: 19, outputLanguage: 'auto', memoryMode: 'smart' });
  });

  it('scroll positions answer 0 when unknown', () => {
    store().saveScrollPosition('/a', 120);
    expect([store().getScrollPosition('/a'), store().getScrollPosition('/b')]).toEqual([120, 0]);
  });

  it('embedding rejects are kept per path', () => {
    store().addEmbeddingReject('/a.png', 'too large');
    store().addEmbeddingReject('/b.pdf', 'encrypted');
    store().removeEmbeddingReject('/a.png');
    expect(store().embeddingRejectedPaths).toEqual({ '/b.pdf': 'encrypted' });
    store().clearEmbeddingRejects();
    expect(store().embeddingRejectedPaths).toEqual({});
  });
});

describe('observers', () => {
  it('are told when the selected value changes, and optionally once at once', () => {
    const seen: (string | null)[] = [];
    const stop = useAppStore.subscribe(
      (s) => s.vaultPath,
      (path) => seen.push(path),
      { fireImmediately: true },
    );
    store().setVaultPath('/a');
    store().setSidebarOpen(false);
    store().setVaultPath('/a');
    store().setVaultPath('/b');
    stop();
    store().setVaultPath('/c');
    expect(seen).toEqual([null, '/a', '/b']);
  });
});
