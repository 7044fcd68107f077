import { afterEach, describe, expect, it } from 'vitest';
import { useAppStore } from '../../shell';
import { parsePresentation } from '../deck/parse';
import { usePrismStore, type DeckCard } from '../prismStore';
import { slideContentHash } from '../render/sidecar';
import { installMemoryFiles, type MemoryFiles } from '../testShell';
import { pasteConfig, promptConfig, default_create_options, CONTENT_MODE_SLIDE_COUNTS } from './createConfig';
import { deckCard, duplicateDeck, openDeckFromCard, renameDeck, scanDecks } from './deckLibrary';
import { deckFileStem, duplicateDeckText, withTitle } from './deckNames';
import { filterDecks, formatRelativeTime, sharedLinkRows, sortDecks } from './homeRules';
import { groupByDeck, intoColumns, libraryItems } from './imageLibrary';
import { noteRows, pickNotes } from './notePicker';

const folder = '/v/QUORVANTIS_Prism';
let memory: MemoryFiles | null = null;
afterEach(() => {
  memory?.restore();
  memory = null;
});

describe('deck file names', () => {
  it.each([
    ['a plain title', 'Quarterly Plan', { keepUnderscore: true }, { stem: 'Quarterly_Plan', fallback: false }],
    ['CJK kept, punctuation dropped', '季度计划：2026!', { keepUnderscore: true }, { stem: '季度计划2026', fallback: false }],
    ['runs of blanks become one "_"', '  a   b  ', { keepUnderscore: true }, { stem: 'a_b', fallback: false }],
    ['punctuation only falls back', '!!! ???', { keepUnderscore: true }, { stem: 'Untitled', fallback: true }],
    ['dashes and underscores alone fall back', '-_-', { keepUnderscore: true }, { stem: 'Untitled', fallback: true }],
    ['the first save drops "_"', 'snake_case name', { keepUnderscore: false }, { stem: 'snakecase_name', fallback: false }],
    ['the first save cuts to 60', 'x'.repeat(70), { keepUnderscore: false, limit: 60 }, { stem: 'x'.repeat(60), fallback: false }],
  ])('%s', (_name, title, rules, expected) => {
    expect(deckFileStem(title, rules)).toEqual(expected);
  });

  it.each([
    [
      'replaces the title line, quoting single quotes',
      '---\ntitle: "Old"\ntheme: paper\n---\n# A',
      "It's new",
      "---\ntitle: 'It''s new'\ntheme: paper\n---\n# A",
    ],
    ['adds a title line to front matter without one', '---\ntheme: paper\n---\n# A', 'New', "---\ntheme: paper\ntitle: 'New'\n---\n# A"],
    ['leaves a text without front matter', '# A', 'New', '# A'],
  ])('withTitle %s', (_name, text, title, expected) => {
    expect(withTitle(text, title)).toBe(expected);
  });

  it('a duplicate is titled "(Copy)" and drops the share lines', () => {
    const text = "---\ntitle: 'Plan'\nshare_url: 'https://s/x'\nshare_slug: 'x'\nshared_at: '2026-01-01'\ntheme: paper\n---\n# A\nshare_url: stays in the body";
    expect(duplicateDeckText(text, 'Plan')).toBe("---\ntitle: 'Plan (Copy)'\ntheme: paper\n---\n# A\nshare_url: stays in the body");
  });
});

const card = (over: Partial<DeckCard>): DeckCard => ({
  title: 'T',
  filePath: `${folder}/t.md`,
  theme: 'paper',
  slideCount: 1,
  modifiedAt: 0,
  createdAt: '',
  firstSlideTitle: '',
  shareUrl: '',
  sharedAt: '',
  ...over,
});

describe('home rules', () => {
  const decks = [
    card({ title: 'beta', filePath: 'b', modifiedAt: 3, createdAt: '2026-01-01T00:00:00Z' }),
    card({ title: 'Alpha', filePath: 'a', modifiedAt: 1, createdAt: '', firstSlideTitle: 'Roadmap' }),
    card({ title: 'gamma', filePath: 'g', modifiedAt: 2, createdAt: '2026-02-01T00:00:00Z' }),
  ];
  const compare = (a: string, b: string) => a.localeCompare(b, 'en', { sensitivity: 'base' });

  it.each([
    ['recent', ['b', 'g', 'a']],
    ['name', ['a', 'b', 'g']],
    ['created (missing counts as 0)', ['g', 'b', 'a']],
  ] as const)('sorts by %s', (sort, expected) => {
    expect(sortDecks(decks, sort.split(' ')[0] as 'recent', compare).map((d) => d.filePath)).toEqual(expected);
  });

  it('searches titles and first slide titles ignoring case', () => {
    expect(filterDecks(decks, 'ROAD').map((d) => d.filePath)).toEqual(['a']);
    expect(filterDecks(decks, 'a').map((d) => d.filePath)).toEqual(['b', 'a', 'g']);
  });

  it.each([
    [59_999, { key: 'prism.fmt_just_now' }],
    [60_000 * 59 + 59_999, { key: 'prism.fmt_minutes_ago', n: 59 }],
    [3_600_000 * 23, { key: 'prism.fmt_hours_ago', n: 23 }],
    [86_400_000 * 29 + 1, { key: 'prism.fmt_days_ago', n: 29 }],
    [86_400_000 * 30, { date: 0 }],
  ])('an age of %i ms reads %j', (age, expected) => {
    expect(formatRelativeTime(0, age)).toEqual(expected);
  });

  it('lists shared decks newest share first, unreadable dates last', () => {
    const rows = sharedLinkRows([
      card({ filePath: 'old', shareUrl: 'u1', sharedAt: '2025-01-01' }),
      card({ filePath: 'none' }),
      card({ filePath: 'bad', shareUrl: 'u2', sharedAt: 'soon' }),
      card({ filePath: 'new', shareUrl: 'u3', createdAt: '2026-01-01' }),
    ]);
    expect(rows.map((row) => row.filePath)).toEqual(['new', 'old', 'bad']);
  });
});

describe('create configs', () => {
  it('a prompt is trimmed and an empty one gives nothing', () => {
    expect(promptConfig('  a talk  ', default_create_options)).toEqual({
      mode: 'ai_prompt',
      description: 'a talk',
      theme: 'obsidian',
      slideCount: 10,
      imageStyle: 'photo',
      lang: 'auto',
    });
    expect(promptConfig('   ', default_create_options)).toBeNull();
  });

  it('pasted text keeps its mode; summarize pages default to 8, deep generate to 10', () => {
    expect(pasteConfig(' body ', 'from_notes', 'summarize', { ...default_create_options, slideCount: CONTENT_MODE_SLIDE_COUNTS.summarize })).toMatchObject({
      mode: 'from_notes',
      inputContent: 'body',
      contentMode: 'summarize',
      slideCount: 8,
    });
    expect(CONTENT_MODE_SLIDE_COUNTS.deep_generate).toBe(10);
  });
});

describe('the note picker', () => {
  const compare = (a: string, b: string) => a.localeCompare(b);
  const rows = noteRows(['/v/b.md', '/v/QUORVANTIS_Prism/deck.md', '/v/.hidden/x.md', '/v/notes/a.md', '/v/pic.png'], '/v', compare);

  it('never lists the decks or hidden folders, and names notes by file name', () => {
    expect(rows).toEqual([
      { path: '/v/notes/a.md', relative: 'notes/a.md', name: 'a', folder: 'notes' },
      { path: '/v/b.md', relative: 'b.md', name: 'b', folder: '' },
    ]);
  });

  it('shows 40 rows and counts the rest', () => {
    const many = noteRows(
      Array.from({ length: 45 }, (_, i) => `/v/n${String(i).padStart(2, '0')}.md`),
      '/v',
      compare,
    );
    expect(pickNotes(many, '').shown).toHaveLength(40);
    expect(pickNotes(many, '').more).toBe(5);
    expect(pickNotes(rows, 'NOTES/').shown.map((row) => row.name)).toEqual(['a']);
  });
});

describe('the image library', () => {
  const names = [
    { name: 'slide_1_Plan_2026-01-01T00-00-00-000Z.png' },
    { name: 'slide_2_Plan_unsplash_2026-03-01T00-00-00-000Z.jpg', url: 'blob:x' },
    { name: 'cover.png' },
  ];
  const items = libraryItems(
    names,
    '/v/QUORVANTIS_Prism/assets',
    new Map([['slide_1_Plan_2026-01-01T00-00-00-000Z', { prompt: 'a lighthouse', source: 'ai' }]]),
    new Map([['slide_2_Plan_unsplash_2026-03-01T00-00-00-000Z.jpg', { deckTitle: 'The Plan', prompt: 'sea' }]]),
  );

  it('keeps parsed names newest first with their prompt, source and deck', () => {
    expect(items.map((item) => [item.filename, item.source, item.imagePrompt, item.deckTitle])).toEqual([
      ['slide_2_Plan_unsplash_2026-03-01T00-00-00-000Z.jpg', 'unsplash', 'sea', 'The Plan'],
      ['slide_1_Plan_2026-01-01T00-00-00-000Z.png', 'ai', 'a lighthouse', undefined],
    ]);
  });

  it('groups by deck title else deck id, newest group first, and fills columns in turn', () => {
    expect(groupByDeck(items).map((group) => [group.name, group.items.length])).toEqual([
      ['The Plan', 1],
      ['Plan', 1],
    ]);
    expect(intoColumns([1, 2, 3, 4, 5], 3)).toEqual([[1, 4], [2, 5], [3]]);
  });
});

describe('deck operations on a folder', () => {
  const plan = "---\ntitle: 'Plan'\ntheme: paper\nshare_url: 'https://s/p'\n---\n<!-- layout: default -->\n\n# One";
  const key = slideContentHash(parsePresentation(plan).slides[0]!);
  const sidecar = JSON.stringify({
    version: 2,
    deckPath: `${folder}/Plan.md`,
    updatedAt: '',
    slides: { [key]: { renderPath: 'generative', html: '<div>G</div>' } },
  });

  it('lists a deck without title under its file name, newest first, skipping hidden and non-deck files', async () => {
    memory = installMemoryFiles({
      [`${folder}/Plan.md`]: plan,
      [`${folder}/No title.md`]: '---\ntheme: paper\n---\n# First',
      [`${folder}/.hidden.md`]: '# H',
      [`${folder}/notes.txt`]: 'x',
      [`${folder}/assets/slide_1_x_2026-01-01T00-00-00-000Z.png`]: 'png',
    });
    const cards = await scanDecks('/v');
    expect(cards.map((c) => [c.title, c.createdAt, c.firstSlideTitle, c.shareUrl])).toEqual([
      ['No title', '', 'First', ''],
      ['Plan', '', 'One', 'https://s/p'],
    ]);
  });

  it('renaming to a name a note elsewhere uses changes nothing', async () => {
    memory = installMemoryFiles({ [`${folder}/Plan.md`]: plan, '/v/notes/Roadmap.md': '# R' });
    const [deck] = await scanDecks('/v');
    await expect(renameDeck(deck!, 'Roadmap', '/v')).rejects.toMatchObject({ code: 'NAME_TAKEN' });
    expect([...memory.files.keys()].sort()).toEqual([`${folder}/Plan.md`, '/v/notes/Roadmap.md']);
    expect(memory.text(`${folder}/Plan.md`)).toBe(plan);
  });

  it('a rename writes the quoted title and moves the deck with its sidecar and chat', async () => {
    memory = installMemoryFiles({ [`${folder}/Plan.md`]: plan, [`${folder}/Plan.md.render.json`]: sidecar, [`${folder}/chat/Plan.json`]: '{}' });
    const [deck] = await scanDecks('/v');
    expect(await renameDeck(deck!, "Bob's Plan", '/v')).toBe(true);
    expect(memory.text(`${folder}/Bobs_Plan.md`)).toContain("title: 'Bob''s Plan'");
    expect([...memory.files.keys()].sort()).toEqual([`${folder}/Bobs_Plan.md`, `${folder}/Bobs_Plan.md.render.json`, `${folder}/chat/Bobs_Plan.json`]);
    expect(await renameDeck(deck!, '  Plan ', '/v')).toBe(false);
  });

  it('a title of punctuation only renames to a free "Untitled" variant', async () => {
    memory = installMemoryFiles({ [`${folder}/Plan.md`]: plan, '/v/Untitled.md': '# taken' });
    const [deck] = await scanDecks('/v');
    await renameDeck(deck!, '???', '/v');
    expect(memory.text(`${folder}/Untitled 1.md`)).toContain("title: '???'");
  });

  it('a duplicate gets "(Copy)", a free file name and the sidecar, but not the share lines or chat', async () => {
    memory = installMemoryFiles({ [`${folder}/Plan.md`]: plan, [`${folder}/Plan.md.render.json`]: sidecar, [`${folder}/chat/Plan.json`]: '{}' });
    const [deck] = await scanDecks('/v');
    const copy = await duplicateDeck(deck!, '/v');
    expect(copy).toBe(`${folder}/Plan 1.md`);
    expect(memory.text(copy)).toBe("---\ntitle: 'Plan (Copy)'\ntheme: paper\n---\n<!-- layout: default -->\n\n# One");
    const copied = JSON.parse(memory.text(`${copy}.render.json`) ?? '{}');
    expect(copied.deckPath).toBe(copy);
    expect(copied.slides).toEqual(JSON.parse(sidecar).slides);
    expect(memory.files.has(`${folder}/chat/Plan 1.json`)).toBe(false);
    // The copy keeps its generated slides: its sidecar entries match by content.
    expect(deckCard(copy, memory.text(copy)!, 0, copied).firstSlide?.generativeHtml).toBe('<div>G</div>');
  });

  it('opening a deck that stored object-URL images writes the asset paths back first', async () => {
    const stored = `---\ntitle: 'Plan'\n---\n# One\n---\n<!-- image: blob:http://x/1 -->\n# Two`;
    memory = installMemoryFiles({ [`${folder}/Plan.md`]: stored, [`${folder}/assets/slide_2_Plan_2026-01-01T00-00-00-000Z.png`]: 'png' });
    useAppStore.setState({ vaultPath: '/v' });
    expect(await openDeckFromCard(`${folder}/Plan.md`, '/v')).toBe(true);
    const written = memory.text(`${folder}/Plan.md`) ?? '';
    expect(written).toContain(`<!-- image: ${folder}/assets/slide_2_Plan_2026-01-01T00-00-00-000Z.png -->`);
    expect(usePrismStore.getState().scriptContent).toBe(written);
    expect(parsePresentation(written).slides[1]?.image).toBe(`${folder}/assets/slide_2_Plan_2026-01-01T00-00-00-000Z.png`);
    expect(await openDeckFromCard(`${folder}/Gone.md`, '/v')).toBe(false);
  });
});
