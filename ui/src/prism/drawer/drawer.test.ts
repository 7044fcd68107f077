import { afterEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../../shell';
import { aiImageMessage } from '../editor/stageRules';
import { parsePresentation } from '../deck/parse';
import { usePrismStore } from '../prismStore';
import { installMemoryFiles, type MemoryFiles } from '../testShell';
import { insertStockPhoto, insertVideo, requestAiImage } from './drawerActions';
import { historyPath, HISTORY_LIMIT, loadMediaHistory, withVideo, type HistoryEntry } from './mediaHistory';
import { searchStockPhotos } from './stockPhotos';

const day = new Date('2026-03-04T05:06:07Z');
let memory: MemoryFiles | null = null;
afterEach(() => {
  memory?.restore();
  memory = null;
  vi.unstubAllGlobals();
});

describe('the media history', () => {
  it('keeps one entry per video, newest first, and the 21st pushes the oldest out', () => {
    const once = withVideo([], 'aaaaaaaaaaa', day);
    expect(withVideo(once, 'aaaaaaaaaaa', day)).toEqual([{ id: 'aaaaaaaaaaa', added: '2026-03-04' }]);
    let history: HistoryEntry[] = [];
    for (let n = 0; n < 21; n += 1) history = withVideo(history, `video${String(n).padStart(6, '0')}`, day);
    expect(history).toHaveLength(HISTORY_LIMIT);
    expect(history[0]?.id).toBe('video000020');
    expect(history.some((entry) => entry.id === 'video000000')).toBe(false);
  });

  it.each([
    ['the file', { [historyPath('/v')]: JSON.stringify({ youtube_history: [{ id: 'fromfile123', added: '2026-01-01' }] }) }, ['fromfile123']],
    ['the legacy front matter when the file cannot be read', {}, ['legacy12345']],
    ['nothing when the file has no list', { [historyPath('/v')]: '{}' }, []],
  ])('reads %s', async (_name, files, ids) => {
    memory = installMemoryFiles(files);
    const frontmatter = parsePresentation('---\nyoutube_history:\n  - id: "legacy12345"\n    title: Old\n---\n# A').frontmatter;
    expect((await loadMediaHistory('/v', frontmatter)).map((entry) => entry.id)).toEqual(ids);
  });
});

describe('stock photos', () => {
  it('asks for a page of 12 and reads the photos; an unsuccessful answer is "Search failed (status)"', async () => {
    const seen: string[] = [];
    const fetcher = (async (url: string) => {
      seen.push(url);
      return new Response(JSON.stringify({ results: [{ id: 'p1', urls: { thumb: 't', regular: 'r' } }, { id: 'broken' }], total: 30, total_pages: 3 }));
    }) as unknown as typeof fetch;
    expect(await searchStockPhotos({ serverUrl: 'http://s.invalid/', apiKey: 'k' }, 'sea view', 2, 12, fetcher)).toEqual({
      results: [{ id: 'p1', urls: { thumb: 't', regular: 'r' } }],
      total: 30,
      total_pages: 3,
    });
    expect(seen).toEqual(['http://s.invalid/api/prism/unsplash/search?query=sea+view&page=2&per_page=12']);
    const refused = (async () => new Response('', { status: 503 })) as unknown as typeof fetch;
    await expect(searchStockPhotos({ apiKey: 'k' }, 'x', 1, 12, refused)).rejects.toThrow('Search failed (503)');
  });

  it('a photo chosen without an open vault is linked by its remote address', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response('{}')),
    );
    useAppStore.setState({ vaultPath: null });
    usePrismStore.getState().openDeck('/v/QUORVANTIS_Prism/d.md', '---\ntitle: D\n---\n# One');
    await insertStockPhoto({ id: 'p1', urls: { thumb: 't', regular: 'https://img.invalid/p1.jpg' }, links: { download_location: 'https://api.invalid/dl' } });
    expect(usePrismStore.getState().scriptContent).toBe('---\ntitle: D\n---\n<!-- image: https://img.invalid/p1.jpg -->\n# One');
  });
});

describe('putting media on the slide', () => {
  it('a video replaces the slide image and its prompt, and enters the history once', async () => {
    memory = installMemoryFiles({});
    useAppStore.setState({ vaultPath: '/v' });
    const deck = '---\ntitle: D\n---\n# One\n---\n<!-- layout: image-right -->\n<!-- image: a.png -->\n<!-- image-prompt: sea -->\n# Two';
    usePrismStore.getState().openDeck('/v/QUORVANTIS_Prism/d.md', deck);
    usePrismStore.getState().setCurrentSlideIndex(1);
    expect(await insertVideo('https://youtu.be/abcdefghijk')).toBe(true);
    expect(usePrismStore.getState().scriptContent).toBe(
      '---\ntitle: D\n---\n# One\n---\n<!-- layout: image-right -->\n<!-- video: https://www.youtube.com/watch?v=abcdefghijk -->\n# Two',
    );
    await insertVideo('https://www.youtube.com/watch?v=abcdefghijk');
    expect(JSON.parse(memory.text(historyPath('/v')) ?? '{}').youtube_history.map((entry: HistoryEntry) => entry.id)).toEqual(['abcdefghijk']);
    expect(await insertVideo('https://example.invalid/x')).toBe(false);
  });

  it('the AI request for slide 3 titled Plan carries (Slide 3: "Plan")', () => {
    usePrismStore.getState().openDeck('/v/d.md', '---\nt: 1\n---\n# A\n---\n# B\n---\n# Plan');
    usePrismStore.getState().setCurrentSlideIndex(2);
    const seen: unknown[] = [];
    const listener = (event: Event) => seen.push((event as CustomEvent).detail);
    const target = new EventTarget();
    vi.stubGlobal('window', Object.assign(target, { dispatchEvent: target.dispatchEvent.bind(target) }));
    target.addEventListener('prism:ai-image-request', listener);
    requestAiImage('a chart');
    expect(seen).toEqual([{ message: '请为第3页 (Slide 3: "Plan")生成/替换图片: a chart', slideIndex: 2 }]);
    expect(aiImageMessage(4, '', 'x')).toBe('请为第4页 (Slide 4)生成/替换图片: x');
  });
});
