import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearSanctumRoots, setSanctumRoots } from '../sanctumSet';
import { citedPath, createSynthesisClient, expandNewlines, findCitedHit, linkCitations, type Synthesis } from './synthesisClient';
import { crystal, hit } from './recallTestHits';

describe('expandNewlines', () => {
  it('turns every literal backslash-n into a line break, through nested lists and objects', () => {
    const answer = { summary: 'one\\ntwo', points: ['a\\nb', { text: 'c\\n\\nd', n: 3 }], stages: [{ period: '2026', summary: 'x\\ny' }], ok: true };
    expect(expandNewlines(answer)).toEqual({
      summary: 'one\ntwo',
      points: ['a\nb', { text: 'c\n\nd', n: 3 }],
      stages: [{ period: '2026', summary: 'x\ny' }],
      ok: true,
    });
  });
});

describe('linkCitations', () => {
  it.each([
    ['the harbour [1] and the dock [12]', 'the harbour [\\[1\\]](quor-cite:1) and the dock [\\[12\\]](quor-cite:12)'],
    ['[1][2]', '[\\[1\\]](quor-cite:1)[\\[2\\]](quor-cite:2)'],
    ['a link [1](https://example.com) and [x] and [^1]', 'a link [1](https://example.com) and [x] and [^1]'],
  ])('%j', (text, linked) => {
    expect(linkCitations(text)).toBe(linked);
    expect(linkCitations(linked)).toBe(linked);
  });
});

describe('findCitedHit', () => {
  const hits = [hit('/v/notes/Harbour Plan.md', { title: 'The harbour plan' }), hit('/v/photos/dock.png'), hit('sea/tide.md', { filename: 'Tide.md' })];
  it.each([
    ['a path equal to the hit path', '/v/photos/dock.png', '/v/photos/dock.png'],
    ['a path the hit path ends with', 'notes/Harbour Plan.md', '/v/notes/Harbour Plan.md'],
    ['a path that ends with the hit path', '/v/sea/tide.md', 'sea/tide.md'],
    ['a path with backslashes', 'photos\\dock.png', '/v/photos/dock.png'],
    ['a part of a component is no path match', 'otos/dock.png', null],
    ['a file name with extension', 'dock.png', '/v/photos/dock.png'],
    ['a file name without extension', 'Harbour Plan', '/v/notes/Harbour Plan.md'],
    ['a name in another case', 'TIDE', 'sea/tide.md'],
    ['a title', 'the HARBOUR plan', '/v/notes/Harbour Plan.md'],
    ['an unknown name', 'quay', null],
  ])('%s', (_name, reference, found) => {
    expect(findCitedHit(hits, reference)?.file_path ?? null).toBe(found);
  });
});

describe('citedPath', () => {
  const hits = [hit('/v/a.md'), hit('/v/b.md')];
  it.each([
    ['the n-th hit without a table', {}, 2, '/v/b.md'],
    ['a number beyond the hits', {}, 3, null],
    ['the table row by its index', { citations: [{ index: 1, path: 'b.md' }] }, 1, '/v/b.md'],
    ['a row of names only', { citations: [{ title: 'a' }] }, 1, '/v/a.md'],
    ['a map keyed by number', { citations: { '2': '/v/a.md' } }, 2, '/v/a.md'],
    ['a cited path not among the hits still opens', { citations: [{ index: 1, path: '/v/gone/c.md' }] }, 1, '/v/gone/c.md'],
  ])('%s', (_name, synthesis, n, path) => {
    expect(citedPath(synthesis as Synthesis, hits, n)).toBe(path);
  });
});

describe('createSynthesisClient', () => {
  let answers: unknown[];
  let fetch: ReturnType<typeof vi.fn>;
  let settings: { serverUrl: string; apiKey: string };
  const client = () =>
    createSynthesisClient({ fetch: fetch as unknown as typeof globalThis.fetch, settings: () => settings, locale: () => 'zh-TW', log: () => {} });
  const sent = (call = 0) => JSON.parse(fetch.mock.calls[call]![1].body as string);

  beforeEach(() => {
    setSanctumRoots(['/v/Private'], '/v');
    answers = [];
    settings = { serverUrl: 'https://qmc.example/', apiKey: 'k' };
    fetch = vi.fn(async () => {
      const next = answers.shift() ?? { status: 'success', synthesis: { summary: 'kept' } };
      return new Response(JSON.stringify(next), { status: 200 });
    });
  });
  afterEach(() => clearSanctumRoots());

  it('posts the items outside private folders with a metering id and the interface language', async () => {
    answers = [{ status: 'success', synthesis: { summary: 'On the harbour [1].\\nMore.', points: ['p\\nq'] } }];
    const hits = [
      crystal('/v/harbour.md', ['Sea'], '2026-03-01T00:00:00Z'),
      hit('/v/Private/diary.md'),
      hit('/v/dock.png', { title: 'Dock', snippet: 'cranes' }),
    ];
    const found = await client().synthesize({ kind: 'digest', query: '  总结一下 harbour ', hits });
    expect(fetch.mock.calls[0]![0]).toBe('https://qmc.example/api/qmc/synthesize');
    expect(fetch.mock.calls[0]![1]).toMatchObject({ method: 'POST', headers: { Authorization: 'Bearer k', 'Content-Type': 'application/json' } });
    expect(sent()).toEqual({
      billing_event_id: expect.stringMatching(/^qmcs_[0-9a-f]{32}$/),
      query: '总结一下 harbour',
      kind: 'digest',
      items: [
        { title: 'harbour.md', snippet: '', path: '/v/harbour.md', date: '2026-03-01T00:00:00Z' },
        { title: 'Dock', snippet: 'cranes', path: '/v/dock.png', date: '' },
      ],
      output_language: 'zh-TW',
    });
    expect(found).toEqual({
      summary: 'On the harbour [1].\nMore.',
      points: ['p\nq'],
      citations: [
        { index: 1, path: '/v/harbour.md', title: 'harbour.md' },
        { index: 2, path: '/v/dock.png', title: 'Dock' },
      ],
    });
  });

  it('keeps an answer by kind, question, hit count and first and last path; a regeneration asks again and replaces it', async () => {
    const synthesis = client();
    const hits = [hit('/v/a.md'), hit('/v/b.md'), hit('/v/c.md')];
    answers = [
      { status: 'success', synthesis: { summary: 'first' } },
      { status: 'success', synthesis: { summary: 'again' } },
    ];
    expect(await synthesis.synthesize({ kind: 'digest', query: 'q', hits })).toMatchObject({ summary: 'first' });
    // The same ends and count, another middle: the kept answer.
    expect(await synthesis.synthesize({ kind: 'digest', query: 'q ', hits: [hits[0]!, hit('/v/x.md'), hits[2]!] })).toMatchObject({ summary: 'first' });
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(await synthesis.synthesize({ kind: 'digest', query: 'q', hits, regenerate: true })).toMatchObject({ summary: 'again' });
    expect(await synthesis.synthesize({ kind: 'digest', query: 'q', hits })).toMatchObject({ summary: 'again' });
    expect(fetch).toHaveBeenCalledTimes(2);
    for (const other of [
      { kind: 'evolution' as const, query: 'q', hits },
      { kind: 'digest' as const, query: 'other', hits },
      { kind: 'digest' as const, query: 'q', hits: hits.slice(0, 2) },
      { kind: 'digest' as const, query: 'q', hits: [hit('/v/z.md'), ...hits.slice(1)] },
    ]) {
      await synthesis.synthesize(other);
    }
    expect(fetch).toHaveBeenCalledTimes(6);
  });

  it.each([
    ['a refusal', { status: 'error', code: 'NO' }],
    ['a success without a synthesis object', { status: 'success', synthesis: 'text' }],
    ['a list', [1]],
  ])('gives none for %s, and does not keep it', async (_name, answer) => {
    const synthesis = client();
    answers = [answer];
    expect(await synthesis.synthesize({ kind: 'digest', query: 'q', hits: [hit('/v/a.md')] })).toBeNull();
    expect(await synthesis.synthesize({ kind: 'digest', query: 'q', hits: [hit('/v/a.md')] })).toMatchObject({ summary: 'kept' });
  });

  it('gives none for an HTTP failure or a broken connection', async () => {
    fetch.mockResolvedValueOnce(new Response('{}', { status: 500 })).mockRejectedValueOnce(new TypeError('network down'));
    expect(await client().synthesize({ kind: 'evolution', query: 'q', hits: [hit('/v/a.md')] })).toBeNull();
    expect(await client().synthesize({ kind: 'evolution', query: 'q', hits: [hit('/v/a.md')] })).toBeNull();
  });

  it.each([
    ['no key', { serverUrl: 'https://qmc.example', apiKey: ' ' }, [hit('/v/a.md')]],
    ['no server address', { serverUrl: '', apiKey: 'k' }, [hit('/v/a.md')]],
    ['no hits', { serverUrl: 'https://qmc.example', apiKey: 'k' }, []],
    ['only private hits', { serverUrl: 'https://qmc.example', apiKey: 'k' }, [hit('/v/Private/a.md')]],
  ])('asks nothing with %s', async (_name, given, hits) => {
    settings = given;
    expect(await client().synthesize({ kind: 'digest', query: 'q', hits })).toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });
});
