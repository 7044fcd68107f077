import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeStoreFiles, forgetSettingsFile, installFakeShell, useAppStore } from '../shell';
import { blobUrlCache } from './assets/imageResolver';
import { hydratePrismLang, usePrismStore } from './prismStore';
import { resolveOutputLang } from './store/deckText';

const initial = usePrismStore.getState();
let restore: (() => void) | undefined;
const deckPath = '/v/QUORVANTIS_Prism/d.md';
const deckText = '---\ntitle: D\n---\n<!-- layout: default -->\n\n# 中文标题';
const sidecar = JSON.stringify({ version: 2, deckPath, updatedAt: '', slides: { '1b20k5x': { renderPath: 'generative', html: '<div>GEN-MARKER</div>' } } });

interface ShellFixture {
  files: Map<string, string>;
  langWrites: unknown[];
  holdReads?: Promise<void>;
  settings?: Record<string, unknown>;
}

function shell(fixture: ShellFixture) {
  const installed = installFakeShell({
    commands: {
      set_prism_lang_state: (args) => {
        fixture.langWrites.push(args.state);
        return null;
      },
    },
    services: {
      fs: {
        readTextFile: async ({ path }) => {
          await fixture.holdReads;
          const text = fixture.files.get(path);
          if (text === undefined) throw `no such file: ${path}`;
          return text;
        },
        readFile: async () => {
          throw 'no images here';
        },
        writeTextFile: ({ path, contents }) => {
          fixture.files.set(path, contents);
          return null;
        },
        mkdir: () => null,
      },
      store: createFakeStoreFiles({ 'settings.json': fixture.settings ?? {} }).handlers,
    },
  });
  restore = installed.restore;
  return installed;
}

beforeEach(() => {
  usePrismStore.setState(initial, true);
  blobUrlCache.clear();
  forgetSettingsFile();
  vi.stubGlobal('window', {});
});
afterEach(() => {
  restore?.();
  restore = undefined;
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('history and navigation', () => {
  it('keeps only the newest 20 undo texts', () => {
    const store = usePrismStore.getState();
    for (let step = 0; step < 21; step += 1) {
      store.setScriptContent(`text ${step}`);
      usePrismStore.getState().pushUndo();
    }
    const { undoStack } = usePrismStore.getState();
    expect(undoStack).toHaveLength(20);
    expect(undoStack[0]).toBe('text 1');
  });

  it('popUndo on an empty stack returns none and changes nothing', () => {
    usePrismStore.getState().setScriptContent('a');
    const before = usePrismStore.getState();
    expect(before.popUndo()).toBeNull();
    expect(usePrismStore.getState()).toBe(before);
  });

  it('undo and redo move texts between the stacks', () => {
    const store = usePrismStore.getState();
    store.setScriptContent('one');
    store.pushUndo();
    store.setScriptContent('two');
    expect(usePrismStore.getState().popUndo()).toBe('one');
    expect(usePrismStore.getState().popRedo()).toBe('two');
    expect(usePrismStore.getState().scriptContent).toBe('two');
  });

  it.each([
    ['with no slides', '', 0, 0],
    ['on the last slide', '# A\n---\n# B', 1, 1],
  ])('nextSlide stays put %s', (_name, text, from, to) => {
    usePrismStore.getState().setScriptContent(text);
    usePrismStore.getState().setCurrentSlideIndex(from);
    usePrismStore.getState().nextSlide();
    expect(usePrismStore.getState().currentSlideIndex).toBe(to);
  });

  it('addSlideAfterCurrent changes nothing without front matter', () => {
    usePrismStore.getState().setScriptContent('# A');
    usePrismStore.getState().addSlideAfterCurrent('default');
    expect(usePrismStore.getState()).toMatchObject({ scriptContent: '# A', undoStack: [] });
  });

  it('addSlideAfterCurrent inserts after the current slide, past an empty part', () => {
    usePrismStore.getState().setScriptContent('---\nt: 1\n---\n# A\n---\n\n---\n# B');
    usePrismStore.getState().setCurrentSlideIndex(1);
    usePrismStore.getState().addSlideAfterCurrent('quote');
    const state = usePrismStore.getState();
    expect(state.presentation?.slides.map((slide) => slide.title)).toEqual(['A', 'B', 'New Slide']);
    expect(state.currentSlideIndex).toBe(2);
    expect(state.presentation?.slides[2]?.layout).toBe('quote');
    expect(state.undoStack).toHaveLength(1);
  });
});

describe('deck lifecycle', () => {
  it('opens a deck, merges its sidecar and shows the generated slide', async () => {
    shell({
      files: new Map([
        [deckPath, deckText],
        [`${deckPath}.render.json`, sidecar],
      ]),
      langWrites: [],
    });
    usePrismStore.getState().openDeck(deckPath, deckText);
    expect(usePrismStore.getState()).toMatchObject({ view: 'editor', currentFilePath: deckPath, isDirty: false, currentTheme: 'brutalist' });
    await vi.waitFor(() => expect(usePrismStore.getState().presentation?.slides[0]?.generativeHtml).toBe('<div>GEN-MARKER</div>'));
    usePrismStore.getState().setScriptContent(deckText.replace('中文标题', 'Other words'));
    expect(usePrismStore.getState().presentation?.slides[0]?.generativeHtml).toBeUndefined();
  });

  it('drops a sidecar that arrives after the text changed', async () => {
    let release = () => {};
    const fixture: ShellFixture = {
      files: new Map([[`${deckPath}.render.json`, sidecar]]),
      langWrites: [],
      holdReads: new Promise((done) => (release = done)),
    };
    shell(fixture);
    usePrismStore.getState().openDeck(deckPath, deckText);
    usePrismStore.getState().setScriptContent(`${deckText}\n`);
    release();
    await new Promise((done) => setTimeout(done, 10));
    expect(usePrismStore.getState().renderSidecar).toBeNull();
    expect(usePrismStore.getState().isDirty).toBe(true);
  });

  it('a new deck after a deck with a logo, fonts and a footer shows none of them', () => {
    shell({ files: new Map(), langWrites: [] });
    usePrismStore
      .getState()
      .openDeck('/v/QUORVANTIS_Prism/x.md', '---\nlogo_path: /l.png\ntitle_font: "Inter"\nfooter_middle: slide_no\nlogo_size: 1.5\n---\n# A');
    expect(usePrismStore.getState()).toMatchObject({ logoPath: '/l.png', titleFont: 'Inter', footerMiddle: 'slide_no', logoSize: 1.5 });
    usePrismStore.getState().newDeck('swiss');
    expect(usePrismStore.getState()).toMatchObject({
      logoPath: '',
      titleFont: '',
      footerMiddle: 'empty',
      logoSize: 1,
      currentTheme: 'swiss',
      isDirty: true,
      currentFilePath: null,
    });
  });

  it('closing writes the chat file at once, without the delay', async () => {
    const fixture: ShellFixture = { files: new Map(), langWrites: [] };
    shell(fixture);
    usePrismStore.getState().openDeck(deckPath, deckText);
    usePrismStore.getState().addDirectorMessage({ role: 'user', content: 'hi', beforeSlides: ['big'] });
    await usePrismStore.getState().saveDeckChat('/v');
    await usePrismStore.getState().closeDeck('/v');
    const written = JSON.parse(fixture.files.get('/v/QUORVANTIS_Prism/chat/d.json') ?? 'null');
    expect(written).toEqual({
      directorMessages: [{ role: 'user', content: 'hi' }],
      directorInputText: '',
      directorCrystalEnabled: true,
      directorReferencedNotes: [],
    });
    expect(usePrismStore.getState()).toMatchObject({ view: 'home', presentation: null, directorMessages: [] });
  });
});

describe('setters', () => {
  it.each([
    [() => usePrismStore.getState().setStageZoom(500), { stageZoom: 200 }],
    [() => usePrismStore.getState().setStageZoom(1), { stageZoom: 25 }],
    [() => usePrismStore.getState().setLogoSize(Number.NaN), { logoSize: 1 }],
    [() => usePrismStore.getState().setFooterSlot('trailing', 'date'), { footerTrailing: 'date' }],
    [() => usePrismStore.getState().setAIProcessing(false), { aiProgress: 0, aiStatusMessage: '' }],
  ])('%#', (act, expected) => {
    usePrismStore.setState({ aiProgress: 40, aiStatusMessage: 'x' });
    act();
    expect(usePrismStore.getState()).toMatchObject(expected);
  });

  it('ignores a referenced note already there', () => {
    const store = usePrismStore.getState();
    store.addDirectorReferencedNote({ path: '/a', name: 'a' });
    store.addDirectorReferencedNote({ path: '/a', name: 'again' });
    expect(usePrismStore.getState().directorReferencedNotes).toEqual([{ path: '/a', name: 'a' }]);
  });
});

describe('deck language', () => {
  it.each([
    ['ja', 'en', 'ja'],
    ['auto', 'ko', 'ko'],
    ['', 'auto', 'en'],
  ])('resolveOutputLang(%j, %j)', (deck, ui, answer) => {
    expect(resolveOutputLang(deck, ui)).toBe(answer);
  });

  it('language actions write the full state', async () => {
    const fixture: ShellFixture = { files: new Map(), langWrites: [] };
    shell(fixture);
    expect(await usePrismStore.getState().setDeckLang('ja')).toEqual({ ok: true, route: 'legacy' });
    await usePrismStore.getState().dismissPrismLangSync();
    expect(await usePrismStore.getState().setDeckLang('xx')).toMatchObject({ ok: false, error: 'invalid-value' });
    expect(fixture.langWrites).toEqual([
      { deckLang: 'ja', userOverride: true, syncDismissed: false },
      { deckLang: 'ja', userOverride: true, syncDismissed: true },
    ]);
  });

  it('hydration without a boot state waits 16 seconds, then aligns to the interface locale once', async () => {
    vi.useFakeTimers();
    const fixture: ShellFixture = { files: new Map(), langWrites: [] };
    shell(fixture);
    useAppStore.getState().updateSettings({ uiLocale: 'ko' });
    usePrismStore.setState({ deckLang: 'en' });
    const done = hydratePrismLang();
    await vi.advanceTimersByTimeAsync(15_900);
    expect(usePrismStore.getState().prismLangHydrated).toBe(false);
    await vi.advanceTimersByTimeAsync(200);
    await done;
    // Without a boot state the language read is the interface locale, so nothing needs aligning.
    expect(usePrismStore.getState()).toMatchObject({ prismLangHydrated: true, deckLang: 'en' });
    useAppStore.getState().updateSettings({ uiLocale: 'en' });
  });

  it('hydration aligns a boot language to the interface locale unless the user chose one', async () => {
    const fixture: ShellFixture = { files: new Map(), langWrites: [] };
    shell(fixture);
    useAppStore.getState().updateSettings({ uiLocale: 'ja' });
    window.__quorvantis_prismBootState = { deckLang: 'en', userOverride: false, syncDismissed: false };
    await hydratePrismLang();
    expect(usePrismStore.getState()).toMatchObject({ prismLangHydrated: true, deckLang: 'ja' });
    expect(fixture.langWrites).toEqual([{ deckLang: 'ja', userOverride: false, syncDismissed: false }]);
    await hydratePrismLang();
    expect(fixture.langWrites).toHaveLength(1);
    useAppStore.getState().updateSettings({ uiLocale: 'en' });
  });
});
