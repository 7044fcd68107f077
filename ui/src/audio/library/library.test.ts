import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setAudioFiles } from '../brief/audioFiles';
import { useAudioStore } from '../brief/audioStore';
import { brief_state_defaults } from '../brief/briefState';
import { memoryFiles } from '../brief/briefTestSupport';
import { historyFileText, itemsToStore, normaliseItems, parseHistoryFile, safeVaultPath, titleFromFileName, type AudioHistoryItem } from './history';
import { deleteAudioItem, forgetAudioVault, scanUserAudioFiles } from './libraryLoad';
import { findScript, scannedAudioId } from './scan';
import { blockAt, librarySummary, menuPosition, neighbour, nextSpeed, parseScript, waveformBars } from './scriptParse';

const vault = '/vault';
const A = '/vault/QUORVANTIS_Audio';

function item(id: string, patch: Partial<AudioHistoryItem> = {}): AudioHistoryItem {
  return { id, title: id, duration: 0, date: '', filePath: `${id}.mp3`, scriptPath: '', mode: 'deep', lang: 'en', favorite: false, playlists: [], ...patch };
}

let undo: (() => void)[] = [];
function vaultOf(files: Record<string, string>) {
  const fake = memoryFiles(files);
  undo.push(setAudioFiles(fake));
  return fake;
}
beforeEach(() => {
  useAudioStore.setState({ ...brief_state_defaults, history: [], playlists: [], historyVault: vault, currentItemId: null });
  forgetAudioVault();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  for (const restore of undo.reverse()) restore();
  undo = [];
});

describe('the history file', () => {
  it('reads the older array form with its playlists file and rewrites it in the current form', async () => {
    const files = vaultOf({
      [`${A}/audio-history.json`]: JSON.stringify([{ id: 'a', title: 'A' }, { id: 'b' }]),
      [`${A}/audio-playlists.json`]: JSON.stringify([{ id: 'playlist_1', name: 'Mix', itemIds: ['a', 'gone'], createdAt: 'x' }]),
    });
    await useAudioStore.getState().loadHistoryFromVault(vault);
    const written = JSON.parse(files.files.get(`${A}/audio-history.json`) as string);
    expect(Object.keys(written)).toEqual(['items', 'playlists']);
    expect(written.items.map((i: AudioHistoryItem) => [i.id, i.title, i.mode, i.lang])).toEqual([
      ['a', 'A', 'deep', 'en'],
      ['b', 'Untitled', 'deep', 'en'],
    ]);
    // A playlist naming a deleted item loses that id.
    expect(written.playlists).toEqual([{ id: 'playlist_1', name: 'Mix', itemIds: ['a'], createdAt: 'x' }]);
  });

  it('gives items without an id distinct ids and keeps stored ones', () => {
    const items = normaliseItems([{ title: 'x' }, { id: '1000' }, { title: 'y' }, { id: 'k' }, { id: 'k' }], 1000);
    expect(items.map((i) => i.id)).toEqual(['1000-2', '1000', '1000-3', 'k', '1000-4']);
  });

  it('takes the mode of an imported item from its script', async () => {
    const files = vaultOf({
      [`${A}/audio-history.json`]: JSON.stringify({ items: [item('a', { mode: 'imported', scriptPath: 'QUORVANTIS_Audio/a.md' })], playlists: [] }),
      [`${A}/a.md`]: '---\nmode: roast\n---\ntext',
    });
    await useAudioStore.getState().loadHistoryFromVault(vault);
    expect(useAudioStore.getState().history[0]?.mode).toBe('roast');
    expect(JSON.parse(files.files.get(`${A}/audio-history.json`) as string).items[0].mode).toBe('roast');
  });

  it('stores 200 of 210 imported items, dropping untouched ones but never a favourite, a playlist member or a renamed item', () => {
    const imported = Array.from({ length: 210 }, (_, i) => item(`i${i}`, { mode: 'imported', filePath: `m/track_${i}.mp3`, title: `track ${i}` }));
    expect(itemsToStore(imported).map((i) => i.id)).toEqual(imported.slice(0, 200).map((i) => i.id));
    const touched = imported.map((i, n) =>
      n === 209 ? { ...i, favorite: true } : n === 208 ? { ...i, playlists: ['p'] } : n === 207 ? { ...i, title: 'Renamed' } : i,
    );
    const kept = itemsToStore(touched).map((i) => i.id);
    expect(kept).toHaveLength(200);
    expect(kept.slice(-3)).toEqual(['i207', 'i208', 'i209']);
    const briefs = Array.from({ length: 205 }, (_, i) => item(`b${i}`));
    expect(itemsToStore(briefs)).toHaveLength(205);
  });

  it('stores no playback URL and writes playlists only on items in one', () => {
    const text = historyFileText({
      items: [item('a', { audioUrl: 'blob:x', playlists: ['p'] }), item('b')],
      playlists: [{ id: 'p', name: 'P', itemIds: ['a'], createdAt: '' }],
    });
    const parsed = JSON.parse(text);
    expect(parsed.items[0]).not.toHaveProperty('audioUrl');
    expect(parsed.items[0].playlists).toEqual(['p']);
    expect(parsed.items[1]).not.toHaveProperty('playlists');
    expect(text).toContain('\n  "items"');
  });

  it('refuses a file that is neither form', () => {
    expect(() => parseHistoryFile('"text"', null, 0)).toThrow();
  });
});

describe('paths the history may touch', () => {
  it.each([
    ['QUORVANTIS_Audio/a.mp3', 'audio', 'QUORVANTIS_Audio/a.mp3'],
    ['/etc/passwd', 'audio', null],
    ['C:/x.mp3', 'audio', null],
    ['QUORVANTIS_Audio/../../x.mp3', 'audio', null],
    ['a\\..\\b.mp3', 'audio', null],
    ['QUORVANTIS_Audio/a.md', 'script', 'QUORVANTIS_Audio/a.md'],
    ['QUORVANTIS_Audio/a.txt', 'script', null],
    ['', 'audio', null],
  ] as const)('%j as %s → %j', (path, kind, expected) => {
    expect(safeVaultPath(path, kind)).toBe(expected);
  });

  it('delete removes both files of an item inside the vault and only the entry for one outside', async () => {
    const files = vaultOf({ [`${A}/a.mp3`]: 'x', [`${A}/a.md`]: 'y', '/vault/notes.txt': 'keep' });
    useAudioStore.setState({
      history: [
        item('a', { filePath: 'QUORVANTIS_Audio/a.mp3', scriptPath: 'QUORVANTIS_Audio/a.md' }),
        item('evil', { filePath: '../vault/notes.txt', scriptPath: 'notes.txt' }),
      ],
      playlists: [{ id: 'p', name: 'P', itemIds: ['a', 'evil'], createdAt: '' }],
    });
    await deleteAudioItem(vault, 'a');
    await deleteAudioItem(vault, 'evil');
    expect(files.removed).toEqual([`${A}/a.mp3`, `${A}/a.md`]);
    expect(files.files.get('/vault/notes.txt')).toBe('keep');
    expect(useAudioStore.getState().history).toEqual([]);
    expect(useAudioStore.getState().playlists[0]?.itemIds).toEqual([]);
  });
});

describe('scanning the vault', () => {
  it('lists a stamped file with its title and script, and files elsewhere but not in hidden folders', async () => {
    vaultOf({
      [`${A}/Weekly_Sync_2026-12-14T09-15-02-123Z.mp3`]: 'a',
      [`${A}/Weekly_Sync_2026-12-14T09-15-02-123Z.md`]: '---\nmode: boardroom\n---\n**Host:** hi',
      '/vault/music/road-trip_mix.ogg': 'b',
      '/vault/.trash/old.mp3': 'c',
      '/vault/node_modules/x.mp3': 'd',
      '/vault/QUORVANTIS_Prism/x.wav': 'e',
      '/vault/notes/a.md': 'f',
    });
    expect(await scanUserAudioFiles(vault)).toBe(2);
    const items = useAudioStore.getState().history;
    expect(items.map((i) => [i.title, i.filePath, i.scriptPath, i.mode])).toEqual([
      ['Weekly Sync', 'QUORVANTIS_Audio/Weekly_Sync_2026-12-14T09-15-02-123Z.mp3', 'QUORVANTIS_Audio/Weekly_Sync_2026-12-14T09-15-02-123Z.md', 'boardroom'],
      ['road trip mix', 'music/road-trip_mix.ogg', '', 'imported'],
    ]);
    expect(items[0]?.id).toBe(scannedAudioId('QUORVANTIS_Audio/Weekly_Sync_2026-12-14T09-15-02-123Z.mp3'));
    expect(await scanUserAudioFiles(vault)).toBe(0);
  });

  it('gives a scanned id already taken a suffix', async () => {
    vaultOf({ '/vault/a.mp3': 'x' });
    useAudioStore.setState({ history: [item(scannedAudioId('a.mp3'), { filePath: 'other/b.mp3' })] });
    await scanUserAudioFiles(vault);
    expect(useAudioStore.getState().history.map((i) => i.id)).toEqual([scannedAudioId('a.mp3'), `${scannedAudioId('a.mp3')}-2`]);
  });

  it.each([
    ['a', 'audio_2p'],
    ['a.mp3', 'audio_1i7qhv'],
    ['QUORVANTIS_Audio/Weekly_Sync_2026-12-14T09-15-02-123Z.mp3', 'audio_99u6po'],
    ['music/song.mp3', 'audio_nhnzbnj'],
  ])('hashes %j into %j', (path, id) => {
    expect(scannedAudioId(path)).toBe(id);
  });

  it.each([
    ['Weekly_Sync_2026-12-14T09-15-02-123Z.mp3', 'Weekly Sync'],
    ['road-trip_mix.ogg', 'road trip mix'],
    ['___.wav', '___'],
    ['Plain.MP3', 'Plain'],
  ])('titles %j as %j', (name, title) => {
    expect(titleFromFileName(name)).toBe(title);
  });
});

describe('finding a script', () => {
  const safe = (path: string) => safeVaultPath(path, 'script');
  it.each([
    ['its stored path', { filePath: 'QUORVANTIS_Audio/x.mp3', scriptPath: 'QUORVANTIS_Audio/given.md' }, 'QUORVANTIS_Audio/given.md', false],
    [
      'the sibling with its stem',
      { filePath: 'QUORVANTIS_Audio/Talk_2026-01-01T00-00-00-000Z.mp3', scriptPath: '' },
      'QUORVANTIS_Audio/Talk_2026-01-01T00-00-00-000Z.md',
      false,
    ],
    ['an audio line naming it', { filePath: 'music/song.mp3', scriptPath: '' }, 'QUORVANTIS_Audio/notes.md', true],
    [
      'a name starting with its stem',
      { filePath: 'QUORVANTIS_Audio/Plan_2026-02-02T00-00-00-000Z.wav', scriptPath: '' },
      'QUORVANTIS_Audio/Plan_draft.md',
      true,
    ],
    ['a stored path outside the vault', { filePath: 'nothing.mp3', scriptPath: '../secret.md' }, null, false],
  ])('by %s', async (_name, target, expected, remember) => {
    vaultOf({
      [`${A}/given.md`]: 'g',
      [`${A}/Talk_2026-01-01T00-00-00-000Z.md`]: 't',
      [`${A}/notes.md`]: '---\naudio: song.mp3\n---\n',
      [`${A}/Plan_draft.md`]: 'p',
      '/secret.md': 's',
    });
    const found = await findScript(vault, target, safe);
    expect(found?.path ?? null).toBe(expected);
    if (found) expect(found.remember).toBe(remember);
  });
});

describe('the script view', () => {
  it('reads speakers in every form, dividers and continued lines', () => {
    const blocks = parseScript(
      [
        '---',
        'title: x',
        '---',
        '# Opening',
        '**Host:** Welcome',
        'back.',
        '**主持人：** 你好',
        '[Guest] Thanks',
        'Analyst: Costs fell.',
        'lowercase: not a speaker',
        '---',
        '—Part Two—',
        '## Close',
        'Host： Bye',
      ].join('\n'),
    );
    expect(blocks).toEqual([
      { kind: 'divider', label: 'Opening' },
      { kind: 'speaker', speaker: 'Host', text: 'Welcome back.' },
      { kind: 'speaker', speaker: '主持人', text: '你好' },
      { kind: 'speaker', speaker: 'Guest', text: 'Thanks' },
      { kind: 'speaker', speaker: 'Analyst', text: 'Costs fell. lowercase: not a speaker' },
      { kind: 'divider', label: 'Part Two' },
      { kind: 'divider', label: 'Close' },
      { kind: 'speaker', speaker: 'Host', text: 'Bye' },
    ]);
  });

  it('splits a script without speakers into paragraphs', () => {
    expect(parseScript('One line\nand more.\n\n\nTwo.')).toEqual([
      { kind: 'paragraph', text: 'One line and more.' },
      { kind: 'paragraph', text: 'Two.' },
    ]);
  });

  it.each([
    [0, 1],
    [0.24, 1],
    [0.26, 3],
    [0.99, 3],
    [1, 3],
  ])('at %f of the track block %i plays', (fraction, index) => {
    const blocks = parseScript('# A\n**H:** aaaa\n# B\n**G:** bbbbbbbbbbbb');
    expect(blockAt(blocks, fraction)).toBe(index);
  });

  it('draws 140 bars between 0.08 and 1 from the title', () => {
    const bars = waveformBars('Q3');
    expect(bars).toHaveLength(140);
    expect(Math.min(...bars)).toBeGreaterThanOrEqual(0.08);
    expect(Math.max(...bars)).toBeLessThanOrEqual(1);
    const seed = 100 * 'Q'.charCodeAt(0) + '3'.charCodeAt(0);
    expect(bars[70]).toBeCloseTo(Math.min(1, Math.max(0.08, Math.sin(0.5 * Math.PI) * 0.5 + 0.3 + Math.sin(seed * 1000 + 70 * 7.3) * 0.3)));
    expect(waveformBars(null)).toEqual(waveformBars(String.fromCharCode(0, 42)));
  });

  it.each([
    [[], { count: 0, hours: 0, minutes: 0 }],
    [[59, 60], { count: 2, hours: 0, minutes: 1 }],
    [[3600, 1800, 120, Number.NaN], { count: 4, hours: 1, minutes: 32 }],
  ])('sums %j', (durations, summary) => {
    expect(librarySummary(durations)).toEqual(summary);
  });

  it('steps through the items, doing nothing past the last, and cycles the speeds', () => {
    const items = [item('a'), item('b')];
    expect(neighbour(items, 'a', 1)?.id).toBe('b');
    expect(neighbour(items, 'b', 1)).toBeNull();
    expect(neighbour(items, 'a', -1)).toBeNull();
    expect([0.5, 0.75, 1, 1.25, 1.5, 2].map(nextSpeed)).toEqual([0.75, 1, 1.25, 1.5, 2, 0.5]);
    expect(menuPosition(1000, 900, 1200, 1000)).toEqual({ left: 950, top: 580 });
  });
});

describe('playlists and favourites', () => {
  it('adds once, needs both to exist, removes the id from items when a playlist goes, and moves Play Next after the current item', () => {
    vaultOf({});
    useAudioStore.setState({ history: [item('a'), item('b'), item('c')], currentItemId: 'a' });
    const store = useAudioStore.getState();
    const id = store.createPlaylist('Mix');
    store.addToPlaylist(id, 'b');
    store.addToPlaylist(id, 'b');
    store.addToPlaylist(id, 'missing');
    store.addToPlaylist('playlist_missing', 'a');
    expect(useAudioStore.getState().playlists[0]?.itemIds).toEqual(['b']);
    store.toggleFavorite('c');
    store.playNext('c');
    expect(useAudioStore.getState().history.map((i) => i.id)).toEqual(['a', 'c', 'b']);
    store.deletePlaylist(id);
    expect(useAudioStore.getState().history.every((i) => i.playlists.length === 0)).toBe(true);
    expect(useAudioStore.getState().history.find((i) => i.id === 'c')?.favorite).toBe(true);
  });
});
