import { afterEach, describe, expect, it } from 'vitest';
import { configureAssetEnvironment } from '../assets/assetFiles';
import { importLocalImage } from '../assets/importLocalImage';
import { parsePresentation } from '../deck/parse';
import { usePrismStore } from '../prismStore';
import { setFontScale, setLogo, setLogoSize, setSlideBackground, setSlot, setSpeakerNotes, setTheme } from './tabActions';
import { backgroundInput, deckFigures, writeFont } from './tabRules';

const deck = "---\ntitle: 'D'\ntheme: paper\ncreated_at: 2026-01-02T00:00:00Z\n---\n<!-- layout: default -->\n# One\n---\n# Two";
const text = () => usePrismStore.getState().scriptContent;

describe('edit tab inputs', () => {
  it.each([
    ['#12', null],
    ['#abc', { set: '#abc' }],
    ['#A0B1C2', { set: '#A0B1C2' }],
    ['red', null],
    ['', { remove: true }],
  ])('the background field %j gives %j', (value, expected) => {
    expect(backgroundInput(value)).toEqual(expected);
  });

  it('writes the slide background and removes it again', () => {
    usePrismStore.getState().openDeck('/v/d.md', deck);
    usePrismStore.getState().setCurrentSlideIndex(1);
    setSlideBackground('#abc');
    expect(text()).toContain('---\n<!-- bg: #abc -->\n# Two');
    setSlideBackground(null);
    // The directive goes with the line break before it; the one after stays.
    expect(text()).toBe(deck.replace('---\n# Two', '---\n\n# Two'));
  });

  it('size "l" is written, "m" removes the line; the store follows', () => {
    usePrismStore.getState().openDeck('/v/d.md', deck);
    setFontScale('l');
    expect(text()).toContain('font_scale: l\n---');
    expect(usePrismStore.getState().fontScale).toBe('l');
    setFontScale('m');
    expect(text()).toBe(deck);
  });

  it('a custom footer in the middle is written with its text; empty removes it', () => {
    usePrismStore.getState().openDeck('/v/d.md', deck);
    setSlot('footer', 'middle', 'custom:');
    setSlot('footer', 'middle', 'custom:Harbour');
    expect(text()).toContain('footer_middle: custom:Harbour\n---');
    expect(usePrismStore.getState().footerMiddle).toBe('custom:Harbour');
    setSlot('footer', 'middle', 'empty');
    expect(text()).toBe(deck);
  });

  it('fonts are written in double quotes and removed for the theme default', () => {
    const written = writeFont(deck, 'title_font', "'Inter', sans-serif");
    expect(written).toContain(`title_font: "'Inter', sans-serif"`);
    expect(writeFont(written, 'title_font', '')).toBe(deck);
  });

  it('the theme goes into the front matter and the store; the logo and its size likewise', () => {
    usePrismStore.getState().openDeck('/v/d.md', deck);
    setTheme('noir');
    setLogo('assets/logo/mark.png');
    setLogoSize(1.26);
    expect(text()).toContain('theme: noir\ncreated_at: 2026-01-02T00:00:00Z\nlogo_path: assets/logo/mark.png\nlogo_size: 1.3\n---');
    expect(usePrismStore.getState()).toMatchObject({ currentTheme: 'noir', logoPath: 'assets/logo/mark.png', logoSize: 1.3 });
    setLogoSize(1);
    setLogo('');
    expect(text()).not.toContain('logo_');
  });

  it('notes go into the slide they were typed for, with "-->" made harmless', () => {
    usePrismStore.getState().openDeck('/v/d.md', deck);
    usePrismStore.getState().setCurrentSlideIndex(1);
    setSpeakerNotes(0, 'Say it --> slowly');
    expect(parsePresentation(text()).slides[0]?.speakerNotes).toBe('Say it — > slowly');
  });
});

describe('info figures', () => {
  it.each([
    [300, 2],
    [10, 1],
    [74, 1],
    [226, 2],
  ])('%i words read for about %i minutes', (words, minutes) => {
    const body = Array.from({ length: words - 1 }, () => 'w').join(' ');
    const deckText = `# ${body}`;
    expect(deckFigures(parsePresentation(deckText), deckText).minutes).toBe(minutes);
  });

  it('counts images, notes, words and characters; a deck without a created time or theme shows none', () => {
    const text = '---\ntitle: X\n---\n# A\n<!-- image: a.png -->\n<!-- notes: hi -->\n---\n# B\n<!-- image: none -->';
    expect(deckFigures(parsePresentation(text), text)).toEqual({
      created: null,
      slides: 2,
      theme: null,
      words: 21,
      characters: text.length,
      images: 1,
      notes: 1,
      minutes: 1,
    });
  });
});

describe('local images copied into the assets', () => {
  const files = new Map<string, Uint8Array>();
  const bytes = (text: string) => new TextEncoder().encode(text);
  afterEach(() => {
    files.clear();
    configureAssetEnvironment();
  });
  const environment = () =>
    configureAssetEnvironment({
      readFile: async (path) => {
        const found = files.get(path);
        if (!found) throw new Error(`missing ${path}`);
        return found;
      },
      writeFile: async (path, data) => void files.set(path, data),
      mkdir: async () => undefined,
      exists: async (path) => files.has(path),
    });

  it('a file from outside the vault is copied and referenced relatively', async () => {
    environment();
    files.set('/home/me/Pictures/Sea view.png', bytes('sea'));
    expect(await importLocalImage('/home/me/Pictures/Sea view.png', '/v')).toBe('assets/Sea_view.png');
    expect(files.get('/v/QUORVANTIS_Prism/assets/Sea_view.png')).toEqual(bytes('sea'));
  });

  it.each([
    ['equal bytes reuse the file', 'logo', 'logo', 'assets/logo/mark.png', 1],
    ['other bytes get a free variant, the first file stays', 'old', 'new', 'assets/logo/mark-1.png', 2],
  ])('a logo of an existing name: %s', async (_name, present, chosen, reference, count) => {
    environment();
    files.set('/v/QUORVANTIS_Prism/assets/logo/mark.png', bytes(present));
    files.set('/elsewhere/mark.png', bytes(chosen));
    expect(await importLocalImage('/elsewhere/mark.png', '/v', 'logo')).toBe(reference);
    expect(files.get('/v/QUORVANTIS_Prism/assets/logo/mark.png')).toEqual(bytes(present));
    expect([...files.keys()].filter((path) => path.startsWith('/v/'))).toHaveLength(count);
  });

  it('a name that could close a directive comment is made safe', async () => {
    environment();
    files.set('/x/a-->b.png', bytes('x'));
    expect(await importLocalImage('/x/a-->b.png', '/v')).toBe('assets/a--_b.png');
  });
});
