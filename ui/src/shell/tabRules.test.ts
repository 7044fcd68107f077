import { beforeEach, describe, expect, it } from 'vitest';
import { initialAppData, useAppStore } from './appStore';
import { audio_engine_tab, minutes_recording_tab } from './workspaceSurface';

const store = () => useAppStore.getState();
const tabsAndActive = () => ({ tabs: store().openTabs, active: store().activeFile });

const assetId = 'fac_asset_3f2b8c1e-9a4d-4e6f-8b2a-1c3d5e7f9a0b';
const otherAssetId = 'fac_asset_a1b2c3d4-e5f6-4a7b-9c8d-0e1f2a3b4c5d';

beforeEach(() => {
  useAppStore.setState(initialAppData());
});

describe('setActiveFile places the id', () => {
  it.each([
    ['no tabs: the id becomes the only tab', [], null, '/v/b.md', ['/v/b.md']],
    ['an open tab: the tabs stay as they are', ['/v/a.md', '/v/b.md'], '/v/a.md', '/v/b.md', ['/v/a.md', '/v/b.md']],
    [
      'an engine tab active: a new tab right after it',
      ['/v/a.md', audio_engine_tab, '/v/c.md'],
      audio_engine_tab,
      '/v/b.md',
      ['/v/a.md', audio_engine_tab, '/v/b.md', '/v/c.md'],
    ],
    ['a document active: replaced in place', ['/v/a.md', '/v/c.md'], '/v/a.md', '/v/b.md', ['/v/b.md', '/v/c.md']],
    ['the meeting recorder active: replaced like a document', [minutes_recording_tab], minutes_recording_tab, '/v/b.md', ['/v/b.md']],
    ['no active tab among tabs: the last tab is replaced', ['/v/a.md', '/v/c.md'], null, '/v/b.md', ['/v/a.md', '/v/b.md']],
    ['an active id that is not a tab: appended', ['/v/a.md'], '/v/gone.md', '/v/b.md', ['/v/a.md', '/v/b.md']],
  ])('%s', (_name, tabs, active, id, expected) => {
    store().restoreSession(tabs, active);
    store().setActiveFile(id);
    expect(tabsAndActive()).toEqual({ tabs: expected, active: id });
    expect(Object.keys(store().tabHistories).sort()).toEqual([...expected].sort());
  });

  it('changes nothing when the id is already active', () => {
    store().restoreSession(['/v/a.md'], '/v/a.md');
    store().setDirty(true);
    const before = store();
    store().setActiveFile('/v/a.md');
    expect(store()).toBe(before);
  });

  it('null clears the active file, the dirty flag and the pending locator but keeps the tabs', () => {
    store().setActiveFileWithLocator('/v/a.md', { line: 3 });
    store().setDirty(true);
    store().setActiveFile(null);
    expect(store()).toMatchObject({ activeFile: null, isDirty: false, pendingLocator: null, openTabs: ['/v/a.md'] });
  });

  it('keeps a pending locator only for the id it was set for', () => {
    store().setActiveFileWithLocator('/v/a.md', { line: 3 });
    expect(store().consumePendingLocator('/v/b.md')).toBeNull();
    expect(store().consumePendingLocator('/v/a.md')).toEqual({ line: 3 });
    expect(store().consumePendingLocator('/v/a.md')).toBeNull();

    store().setActiveFileWithLocator('/v/b.md', { line: 9 });
    store().setActiveFile('/v/c.md');
    expect(store().pendingLocator).toBeNull();
  });
});

describe('per-tab history', () => {
  it('goes back to the replaced document in the same tab, and forward again', () => {
    store().openTab(audio_engine_tab);
    store().openTab('/v/a.md');
    store().setActiveFile('/v/b.md');
    expect(tabsAndActive()).toEqual({ tabs: [audio_engine_tab, '/v/b.md'], active: '/v/b.md' });
    expect(store().canGoBack()).toBe(true);
    expect(store().canGoForward()).toBe(false);

    store().setDirty(true);
    store().goBack();
    expect(tabsAndActive()).toEqual({ tabs: [audio_engine_tab, '/v/a.md'], active: '/v/a.md' });
    expect(store().isDirty).toBe(false);
    expect(store().tabHistories).toEqual({
      [audio_engine_tab]: { stack: [audio_engine_tab], index: 0 },
      '/v/a.md': { stack: ['/v/a.md', '/v/b.md'], index: 0 },
    });
    expect(store().canGoBack()).toBe(false);

    store().goForward();
    expect(tabsAndActive()).toEqual({ tabs: [audio_engine_tab, '/v/b.md'], active: '/v/b.md' });
  });

  it('changes nothing at either end', () => {
    store().openTab('/v/a.md');
    const before = store();
    store().goBack();
    store().goForward();
    expect(store()).toBe(before);
  });

  it('opening from the middle of a history drops the forward entries', () => {
    store().openTab('/v/a.md');
    store().setActiveFile('/v/b.md');
    store().setActiveFile('/v/c.md');
    store().goBack();
    store().goBack();
    store().setActiveFile('/v/d.md');
    expect(store().tabHistories['/v/d.md']).toEqual({ stack: ['/v/a.md', '/v/d.md'], index: 1 });
  });

  it('keeps at most 30 entries per tab and 50 in the global trail', () => {
    store().openTab('/v/0.md');
    for (let idx = 1; idx <= 60; idx++) store().setActiveFile(`/v/${idx}.md`);
    const history = store().tabHistories['/v/60.md']!;
    expect(history.stack).toHaveLength(30);
    expect(history.stack[0]).toBe('/v/31.md');
    expect(history.index).toBe(29);
    expect(store().fileHistory).toHaveLength(50);
    expect(store().fileHistory[0]).toBe('/v/11.md');
    expect(store().fileHistoryIndex).toBe(49);
    expect(store().openTabs).toEqual(['/v/60.md']);
  });

  it('brings forward a tab instead of showing one id twice', () => {
    store().openTab('/v/a.md');
    store().setActiveFile('/v/b.md');
    store().openTab('/v/a.md');
    store().setActiveFile('/v/b.md');
    store().goBack();
    expect(tabsAndActive()).toEqual({ tabs: ['/v/b.md', '/v/a.md'], active: '/v/a.md' });
    expect(new Set(store().openTabs).size).toBe(store().openTabs.length);
  });
});

describe('openTab and closeTab', () => {
  it('openTab never replaces the active document', () => {
    store().openTab('/v/a.md');
    store().openTab('/v/b.md');
    expect(tabsAndActive()).toEqual({ tabs: ['/v/a.md', '/v/b.md'], active: '/v/b.md' });
    expect(store().fileHistory).toEqual(['/v/a.md', '/v/b.md']);
  });

  it.each([
    ['the middle active tab: the tab moving into its place', ['/a', '/b', '/c'], '/b', '/b', ['/a', '/c'], '/c'],
    ['the last active tab: the new last one', ['/a', '/b', '/c'], '/c', '/c', ['/a', '/b'], '/b'],
    ['an inactive tab: the active one stays', ['/a', '/b', '/c'], '/a', '/c', ['/a', '/b'], '/a'],
  ])('closing %s', (_name, tabs, active, closed, expectedTabs, expectedActive) => {
    store().restoreSession(tabs, active);
    store().closeTab(closed);
    expect(tabsAndActive()).toEqual({ tabs: expectedTabs, active: expectedActive });
    expect(store().tabHistories[closed]).toBeUndefined();
  });

  it('closing the active tab records the newly active one in the trail', () => {
    store().restoreSession(['/a', '/b', '/c'], '/b');
    store().closeTab('/b');
    expect(store().fileHistory.at(-1)).toBe('/c');
  });

  it('closing the last remaining tab clears the active file and its text', () => {
    store().openTab('/v/a.md');
    store().setActiveFileContent('# A');
    store().setDirty(true);
    store().closeTab('/v/a.md');
    expect(store()).toMatchObject({ openTabs: [], activeFile: null, activeFileContent: '', isDirty: false, tabHistories: {} });
  });
});

describe('media previews', () => {
  const preview = (id: string) => `facet:v1:preview:${id}`;
  const pinned = (id: string) => `facet:v1:asset:${id}`;

  it('a new preview replaces the one preview tab in place, dropping its history', () => {
    store().openTab('/v/a.md');
    store().openFacetPreview(assetId);
    store().openTab('/v/b.md');
    store().openFacetPreview(otherAssetId);
    expect(tabsAndActive()).toEqual({ tabs: ['/v/a.md', preview(otherAssetId), '/v/b.md'], active: preview(otherAssetId) });
    expect(store().tabHistories[preview(assetId)]).toBeUndefined();
    expect(store().tabHistories[preview(otherAssetId)]).toEqual({ stack: [preview(otherAssetId)], index: 0 });
  });

  it('opening a document while a preview is active adds a tab after it', () => {
    store().openFacetPreview(assetId);
    store().setActiveFile('/v/a.md');
    expect(store().openTabs).toEqual([preview(assetId), '/v/a.md']);
  });

  it('pinning turns the preview into the pinned tab in place; previewing a pinned asset activates it', () => {
    store().openTab('/v/a.md');
    store().openFacetPreview(assetId);
    store().openTab('/v/b.md');
    store().pinFacetPreview(assetId);
    expect(tabsAndActive()).toEqual({ tabs: ['/v/a.md', pinned(assetId), '/v/b.md'], active: pinned(assetId) });
    expect(store().tabHistories[preview(assetId)]).toBeUndefined();

    store().setActiveFile('/v/b.md');
    store().openFacetPreview(assetId);
    expect(tabsAndActive()).toEqual({ tabs: ['/v/a.md', pinned(assetId), '/v/b.md'], active: pinned(assetId) });
  });

  it('pinning without a preview appends the pinned tab once', () => {
    store().pinFacetPreview(assetId);
    store().pinFacetPreview(assetId);
    expect(tabsAndActive()).toEqual({ tabs: [pinned(assetId)], active: pinned(assetId) });
  });
});

describe('restoreSession', () => {
  it('gives every tab a fresh history and drops repeated ids', () => {
    store().restoreSession(['/a', '/b', '/a'], '/b');
    expect(store()).toMatchObject({
      openTabs: ['/a', '/b'],
      activeFile: '/b',
      isDirty: false,
      tabHistories: { '/a': { stack: ['/a'], index: 0 }, '/b': { stack: ['/b'], index: 0 } },
    });
  });
});

describe('movePath: everything holding a moved path follows it', () => {
  const holding = () => {
    store().restoreSession(['/v/A/x.md', '/v/Ab.md', audio_engine_tab], '/v/Ab.md');
    store().setActiveFile('/v/A/x.md');
    store().setActiveFile('/v/A/y.md');
    store().saveScrollPosition('/v/A/y.md', 120);
    store().saveScrollPosition('/v/Ab.md', 40);
    store().setSelectedPaths(['/v/A/y.md', '/v/Ab.md']);
    useAppStore.setState({ highlightedFile: '/v/A/y.md', pendingLocator: { path: '/v/A/x.md', locator: { line: 2 } } });
  };

  it('a moved folder takes its tabs, histories, trail, offsets, locator, highlight and selection along, and nothing beside it', () => {
    holding();
    const before = store();
    store().movePath('/v/A', '/v/B/A');
    expect(store()).toMatchObject({
      openTabs: ['/v/B/A/y.md', '/v/Ab.md', audio_engine_tab],
      activeFile: '/v/B/A/y.md',
      tabHistories: {
        '/v/B/A/y.md': { stack: ['/v/B/A/x.md', '/v/B/A/y.md'], index: 1 },
        '/v/Ab.md': { stack: ['/v/Ab.md'], index: 0 },
        [audio_engine_tab]: { stack: [audio_engine_tab], index: 0 },
      },
      fileHistory: before.fileHistory.map((path) => path.replace('/v/A/', '/v/B/A/')),
      scrollPositions: { '/v/B/A/y.md': 120, '/v/Ab.md': 40 },
      selectedPaths: ['/v/B/A/y.md', '/v/Ab.md'],
      highlightedFile: '/v/B/A/y.md',
      pendingLocator: { path: '/v/B/A/x.md', locator: { line: 2 } },
    });
    expect(Object.keys(store().tabHistories)).toHaveLength(3);
    // Back in the moved tab returns to the moved earlier note, in the same tab.
    store().goBack();
    expect(tabsAndActive()).toEqual({ tabs: ['/v/B/A/x.md', '/v/Ab.md', audio_engine_tab], active: '/v/B/A/x.md' });
  });

  it('a rename onto an open tab leaves one tab of that id, where the first of them stood', () => {
    store().restoreSession(['/v/a.md', '/v/b.md'], '/v/b.md');
    store().movePath('/v/b.md', '/v/a.md');
    expect(tabsAndActive()).toEqual({ tabs: ['/v/a.md'], active: '/v/a.md' });
    expect(Object.keys(store().tabHistories)).toEqual(['/v/a.md']);
  });

  it.each([
    ['a path nothing holds', '/v/other.md', '/v/B/other.md'],
    ['a path to itself', '/v/A', '/v/A/'],
  ])('changes nothing for %s', (_case, from, to) => {
    holding();
    const before = store();
    store().movePath(from, to);
    expect(store()).toBe(before);
  });
});
