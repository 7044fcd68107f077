import { describe, expect, it } from 'vitest';
import {
  _replaceSlideImage,
  DEFAULT_FRONTMATTER,
  deckIdFromPath,
  getSlideIndexAtPosition,
  NEW_DECK_TEMPLATE,
  parsePresentation,
  removeFrontmatterKey,
  removeSlideDirective,
  removeSlideVideo,
  setFrontmatterKey,
  setSlideDirective,
  setSlideSpeakerNotes,
  setSlideVideo,
} from './index';

const deck = (...parts: string[]) => `---\ntitle: D\n---\n${parts.join('\n---\n')}`;

describe('parsePresentation', () => {
  it.each([
    ['empty', ''],
    ['blank', '  \n\t '],
  ])('a %s text has no slides, the default front matter and keeps itself', (_name, text) => {
    const parsed = parsePresentation(text);
    expect(parsed.slides).toEqual([]);
    expect(parsed.frontmatter).toEqual(DEFAULT_FRONTMATTER);
    expect(parsed.rawContent).toBe(text);
  });

  it('reads a text without front matter as all body', () => {
    const parsed = parsePresentation('# One\nbody\n---\n# Two');
    expect(parsed.slides.map((slide) => slide.title)).toEqual(['One', 'Two']);
    expect(parsed.frontmatter.title).toBe('Untitled');
  });

  it.each([
    ['a "--- " line does not separate', '# A\n--- \nmore', 1],
    ['a "---" line separates', '# A\n---\n# B', 2],
    ['empty parts are dropped', '# A\n---\n\n---\n# B', 2],
    ['front matter only', '---\ntitle: X\n---\n', 0],
  ])('%s', (_name, text, count) => {
    expect(parsePresentation(text).slides).toHaveLength(count);
  });

  it('reads the directives of a slide', () => {
    const [slide] = parsePresentation(
      deck(
        '<!-- layout:  -->\n<!-- image: a.png -->\n<!-- image: b.png -->\n<!-- notes: a -->\n<!-- note: b -->\n<!-- bg: #000 -->\n<!-- image-fit: contain -->\n# T\nbody',
      ),
    ).slides;
    expect(slide).toMatchObject({
      layout: 'default',
      image: 'b.png',
      imageUrls: ['a.png', 'b.png'],
      speakerNotes: 'a',
      bgColor: '#000',
      imageFit: 'contain',
      title: 'T',
      bodyMarkdown: 'body',
    });
  });

  it('takes a title from inside a comment but keeps it out of the body', () => {
    const [slide] = parsePresentation('<!--\n# Hidden\n-->\ntext').slides;
    expect(slide?.title).toBe('Hidden');
    expect(slide?.bodyMarkdown).toBe('text');
  });

  it('lets a lone "#" take the next non-empty line as title', () => {
    expect(parsePresentation('#\n\nNext line\nrest').slides[0]?.title).toBe('Next line');
  });

  it.each([
    ["title: 'It''s'", 'title', "It's"],
    ['title: "Q"', 'title', 'Q'],
    ['slide_numbers: false', 'slide_numbers', false],
    ['custom: kept as read', 'custom', 'kept as read'],
    ['title: A\ntitle: B', 'title', 'B'],
  ])('front matter %j', (block, key, value) => {
    expect(parsePresentation(`---\n${block}\n---\n# S`).frontmatter[key]).toEqual(value);
  });

  it('reads the legacy video history without leaking its lines into other keys', () => {
    const text = '---\ntitle: Deck\nyoutube_history:\n  - id: "abc"\n    title: First\n    added: 2024-01-01\n  - id: def\ntheme: swiss\n---\n# S';
    const { frontmatter } = parsePresentation(text);
    expect(frontmatter.youtube_history).toEqual([{ id: 'abc', title: 'First', added: '2024-01-01' }, { id: 'def' }]);
    expect(frontmatter.title).toBe('Deck');
    expect(frontmatter.theme).toBe('swiss');
  });

  it('keeps a table from slide to raw part', () => {
    expect(parsePresentation(deck('# A', '', '# B', ' ', '# C')).partIndexes).toEqual([0, 2, 4]);
  });

  it('parses the new-deck template into its two slides', () => {
    const parsed = parsePresentation(NEW_DECK_TEMPLATE('swiss'));
    expect(parsed.frontmatter).toMatchObject({ theme: 'swiss', title: 'Untitled', aspect_ratio: '16:9', author: '', slide_numbers: true });
    expect(parsed.slides.map((slide) => [slide.layout, slide.title, slide.bodyMarkdown])).toEqual([
      ['title-hero', 'Title', 'Subtitle'],
      ['default', 'Slide 2', 'Content here...'],
    ]);
  });
});

describe('getSlideIndexAtPosition', () => {
  const text = deck('# A', '# B', '', '# C');
  it.each([
    ['an empty text', '', 0, 0],
    ['inside the front matter', text, 5, 0],
    ['at the end of the front matter', text, '---\ntitle: D\n---\n'.length, 0],
    ['right after the first separator', text, text.indexOf('# B'), 1],
    ['inside an empty part', text, text.lastIndexOf('\n---\n# C'), 2],
    ['in the slide after the empty part', text, text.indexOf('# C'), 2],
  ])('%s', (_name, source, offset, index) => {
    expect(getSlideIndexAtPosition(source, offset)).toBe(index);
  });
});

describe('deckIdFromPath', () => {
  it.each([
    ['/v/QUORVANTIS_Prism/My Deck.MD', 'My_Deck'],
    ['a/中文 deck.md', '中文_deck'],
    ['x-y_z.md', 'x-y_z'],
    ['', null],
  ])('%j', (path, id) => {
    expect(deckIdFromPath(path)).toBe(id);
  });
});

describe('front-matter edits', () => {
  it.each([
    ['replaces a key', (t: string) => setFrontmatterKey(t, 'theme', 'swiss'), '---\ntitle: D\ntheme: swiss\n---\n# S'],
    ['appends a missing key', (t: string) => setFrontmatterKey(t, 'lang', 'ja'), '---\ntitle: D\ntheme: a\nlang: ja\n---\n# S'],
    ['removes a key', (t: string) => removeFrontmatterKey(t, 'theme'), '---\ntitle: D\n---\n# S'],
    ['leaves a missing key', (t: string) => removeFrontmatterKey(t, 'lang'), '---\ntitle: D\ntheme: a\n---\n# S'],
  ])('%s', (_name, edit, expected) => {
    expect(edit('---\ntitle: D\ntheme: a\n---\n# S')).toBe(expected);
  });

  it('changes nothing without front matter', () => {
    expect(setFrontmatterKey('# S', 'theme', 'x')).toBe('# S');
  });

  it('writes a value containing "$&" as given', () => {
    expect(setFrontmatterKey('---\ntitle: D\n---\n', 'title', "'$& x'")).toBe("---\ntitle: '$& x'\n---\n");
  });
});

describe('slide-part edits', () => {
  it.each([
    ['replaces a directive', deck('<!-- layout: a -->\n# A'), 0, 'layout', 'b', deck('<!-- layout: b -->\n# A')],
    ['inserts a missing directive', deck('# A', '# B'), 1, 'layout', 'b', deck('# A', '<!-- layout: b -->\n# B')],
    ['replaces one that spans lines', deck('# A\n<!-- layout:\n  a -->'), 0, 'layout', 'b', deck('# A\n<!-- layout: b -->')],
    ['drops a later duplicate that would still win', deck('<!-- bg: a -->\n# A\n<!-- bg: c -->'), 0, 'bg', 'b', deck('<!-- bg: b -->\n# A')],
    [
      'keeps later images, which fill further slots',
      deck('<!-- image: a -->\n<!-- image: b -->'),
      0,
      'image',
      'n',
      deck('<!-- image: n -->\n<!-- image: b -->'),
    ],
    ['maps past an empty part', deck('# A', '', '# B'), 1, 'layout', 'x', deck('# A', '', '<!-- layout: x -->\n# B')],
    ['ignores an index past the end', deck('# A'), 1, 'layout', 'x', deck('# A')],
  ])('setSlideDirective %s', (_name, text, index, key, value, expected) => {
    expect(setSlideDirective(text, index, key, value)).toBe(expected);
  });

  it('keeps the edited value as the one the parser reads', () => {
    const text = deck('# A\n<!-- layout:\n  split -->');
    expect(parsePresentation(setSlideDirective(text, 0, 'layout', 'quote')).slides[0]?.layout).toBe('quote');
  });

  it.each([
    ['removes with its line break', deck('# A\n<!-- bg: red -->\nx'), deck('# A\nx')],
    ['leaves a part without it', deck('# A'), deck('# A')],
  ])('removeSlideDirective %s', (_name, text, expected) => {
    expect(removeSlideDirective(text, 0, 'bg')).toBe(expected);
  });

  it('changes nothing without front matter', () => {
    expect(setSlideDirective('# A', 0, 'layout', 'b')).toBe('# A');
  });

  it.each([
    ['appends notes', deck('# A'), 'hi', deck('# A\n<!-- notes: hi -->')],
    ['replaces notes spanning lines', deck('# A\n<!-- notes: a\nb -->'), 'c', deck('# A\n<!-- notes: c -->')],
    ['defuses a comment end', deck('# A'), 'x --> y', deck('# A\n<!-- notes: x \u2014 > y -->')],
  ])('setSlideSpeakerNotes %s', (_name, text, notes, expected) => {
    const next = setSlideSpeakerNotes(text, 0, notes);
    expect(next).toBe(expected);
    expect(parsePresentation(next).slides[0]?.speakerNotes).toBe(notes.replace('-->', '\u2014 >'));
  });
});

describe('image and video edits', () => {
  it.each([
    ['replaces the first image', '# A\n<!-- image: a -->\n<!-- image: b -->', '# A\n<!-- image: n -->\n<!-- image: b -->'],
    ['goes after the layout', '<!-- layout: x -->\n# A', '<!-- layout: x -->\n<!-- image: n -->\n# A'],
    ['goes before the first non-blank character', '\n\n# A', '\n\n<!-- image: n -->\n# A'],
    ['skips a blank part', '   \n---\n# B', '   \n---\n<!-- image: n -->\n# B'],
  ])('_replaceSlideImage %s', (_name, part, expected) => {
    expect(_replaceSlideImage(`---  \ntitle: D\n---\n# Z\n---\n${part}`, 2, 'n')).toBe(`---  \ntitle: D\n---\n# Z\n---\n${expected}`);
  });

  it('leaves a slide number outside the deck', () => {
    expect(_replaceSlideImage(deck('# A'), 2, 'n')).toBe(deck('# A'));
  });

  it('a video replaces the main image and its prompt', () => {
    const text = deck('<!-- layout: x -->\n<!-- image: a -->\n<!-- image-prompt: p -->\n# A');
    const withVideo = setSlideVideo(text, 1, 'https://youtu.be/q');
    expect(withVideo).toBe(deck('<!-- layout: x -->\n<!-- video: https://youtu.be/q -->\n# A'));
    expect(removeSlideVideo(withVideo, 1)).toBe(deck('<!-- layout: x -->\n# A'));
  });
});
