// The Vovov store: the single in-memory state of the deck views of one window. The deck text
// (`scriptContent`) is the source of truth; `presentation` is rebuilt from it after every change.
// The deck-language part goes through the settings' deck-language writes, whose legacy route
// (the shipped configuration) sets the store and stores the state in the user defaults.
// Background reads (sidecar, images, chat) check that the same deck file and text are still
// current before they write, so a slow read never lands on a deck the user has left.

import { create } from 'zustand';
import { resolveAllImages } from './assets/imageResolver';
import { NEW_DECK_TEMPLATE, parsePresentation } from './deck/parse';
import type { Presentation, Slide } from './deck/types';
import { readRenderSidecar, rebuildPresentation, type PrismRenderSidecar } from './render/sidecar';
import {
  cancelDebouncedSave,
  debouncedSaveChatState,
  loadChatState,
  saveChatState,
  type DeckChatState,
  type DirectorMessage,
  type ReferencedNote,
} from './store/chatFiles';
import { insertSlidePart, MAX_UNDO_DEPTH, pushBounded, slotSettingsFromFrontmatter, type DeckSlotSettings } from './store/deckText';
import {
  dismissPrismLanguageSync,
  resetPrismLanguagePreference,
  syncPrismLanguageFromUiLocale,
  writePrismOutputLanguagePreference,
  writePrismUserOverridePreference,
  type LanguageWriteResult,
} from '../settings';
import { useAppStore } from '../shell';
import { persistPrismLangState, storePrismLangState as storeState } from './prismLangState';
import { loadSetting, saveSetting } from '../shell';

export interface PrismLanguageFields {
  readonly deckLang: string;
  readonly userOverride: boolean;
  readonly syncDismissed: boolean;
}

export type PrismView = 'home' | 'generating' | 'editor';
export type EditorState = 'full-editor' | 'focus-script' | 'light-table' | 'focus-stage';
export type RightPanelTab = 'ai' | 'edit' | 'settings';
export type SlotPosition = 'leading' | 'middle' | 'trailing';
export type EditAccordionSection = 'fonts' | 'header' | 'footer' | 'logo' | 'background' | 'image' | 'speakerNotes';

export interface GenerateSlot {
  index: number;
  status: string;
  hasImage: boolean;
  title?: string;
  imageUrl?: string;
  imagePrompt?: string;
}

export interface GenerateConfig {
  slideCount: number;
  [key: string]: unknown;
}

/** A deck of the home view. */
export interface DeckCard {
  /** The front-matter title, else the file name without ".md". */
  title: string;
  filePath: string;
  theme: string;
  slideCount: number;
  /** File modification time in ms; the scan's time when it cannot be read. */
  modifiedAt: number;
  /** Front-matter `created_at`, "" when the deck has none. */
  createdAt: string;
  firstSlideTitle: string;
  /** Parsed and sidecar-merged; absent for a deck without slides. */
  firstSlide?: Slide;
  /** Front-matter `share_url` and `shared_at`, "" when absent. */
  shareUrl: string;
  sharedAt: string;
}

export interface AttachedFile {
  path: string;
  name: string;
  content?: string;
  data_base64?: string;
  mime_type?: string;
}

interface PrismDeckFields extends DeckSlotSettings {
  view: PrismView;
  editorState: EditorState;
  rightPanelTab: RightPanelTab;
  generateConfig: GenerateConfig | null;
  generateSlots: GenerateSlot[];
  presentation: Presentation | null;
  currentSlideIndex: number;
  currentFilePath: string | null;
  renderSidecar: PrismRenderSidecar | null;
  deckList: DeckCard[];
  scriptContent: string;
  isDirty: boolean;
  lastSavedContent: string;
  undoStack: string[];
  redoStack: string[];
  maxUndoDepth: number;
  directorMessages: DirectorMessage[];
  isAIProcessing: boolean;
  aiProgress: number;
  aiStatusMessage: string;
  directorInputText: string;
  directorAttachedFiles: AttachedFile[];
  directorReferencedNotes: ReferencedNote[];
  directorCrystalEnabled: boolean;
  prismLangHydrated: boolean;
  imageStyle: 'draft' | 'artistic' | 'corporate';
  editAccordion: Record<EditAccordionSection, boolean>;
  showMediaPanel: boolean;
  scriptScrollTarget: number | null;
  stageZoom: number;
}

export interface PrismStore extends PrismLanguageFields, PrismDeckFields {
  setDeckLang(language: string): Promise<LanguageWriteResult>;
  resetPrismLanguage(locale: string): Promise<LanguageWriteResult>;
  setPrismLangUserOverride(override: boolean): Promise<LanguageWriteResult>;
  dismissPrismLangSync(): Promise<LanguageWriteResult>;
  syncPrismLangFromUi(locale: string): Promise<LanguageWriteResult>;
  hydratePrismLang(): Promise<void>;
  /** Takes a state read or projected elsewhere (the start, the settings runtime). */
  applyPrismLanguageState(state: PrismLanguageFields): void;

  setView(view: PrismView): void;
  setEditorState(state: EditorState): void;
  setRightPanelTab(tab: RightPanelTab): void;
  startGenerating(config: GenerateConfig): void;
  setGenerateSlots(slots: GenerateSlot[] | ((slots: GenerateSlot[]) => GenerateSlot[])): void;
  cancelGenerating(): void;

  setDeckList(list: DeckCard[]): void;
  openDeck(path: string, text: string): void;
  newDeck(themeId?: string): void;
  closeDeck(vaultPath?: string): Promise<void>;
  setScriptContent(text: string): void;
  markSaved(): void;
  /** `text` is what was written: typing that arrived during the write stays unsaved. */
  markSavedAs(text: string): void;
  /** A new deck's first save made `path` its file, holding `text`. */
  adoptDeckFile(path: string, text: string): void;

  setCurrentSlideIndex(index: number): void;
  nextSlide(): void;
  prevSlide(): void;
  addSlideAfterCurrent(layout: string, after?: number): void;

  pushUndo(): void;
  popUndo(): string | null;
  popRedo(): string | null;

  addDirectorMessage(message: DirectorMessage): void;
  setAIProcessing(processing: boolean): void;
  setAIProgress(percent: number, message?: string): void;
  setDirectorInputText(text: string): void;
  addDirectorAttachedFile(file: AttachedFile): void;
  removeDirectorAttachedFile(path: string): void;
  addDirectorReferencedNote(note: ReferencedNote): void;
  removeDirectorReferencedNote(path: string): void;
  setDirectorCrystalEnabled(enabled: boolean): void;
  loadDeckChat(vaultPath: string): Promise<void>;
  saveDeckChat(vaultPath: string, immediate?: boolean): Promise<void>;

  setCurrentTheme(theme: string): void;
  setImageStyle(style: PrismDeckFields['imageStyle']): void;
  setTitleFont(font: string): void;
  setBodyFont(font: string): void;
  setFontScale(scale: string): void;
  setHeaderSlot(position: SlotPosition, value: string): void;
  setFooterSlot(position: SlotPosition, value: string): void;
  setLogoPath(path: string): void;
  setLogoSize(size: number): void;
  setEditAccordion(section: EditAccordionSection, open: boolean): void;
  setShowMediaPanel(show: boolean): void;
  setScriptScrollTarget(line: number | null): void;
  setStageZoom(zoom: number): void;
}

const closed_accordion: Record<EditAccordionSection, boolean> = {
  fonts: false,
  header: false,
  footer: false,
  logo: false,
  background: false,
  image: false,
  speakerNotes: false,
};

const directorReset = (): Pick<
  PrismDeckFields,
  'directorMessages' | 'directorInputText' | 'directorAttachedFiles' | 'directorReferencedNotes' | 'directorCrystalEnabled'
> => ({
  directorMessages: [],
  directorInputText: '',
  directorAttachedFiles: [],
  directorReferencedNotes: [],
  directorCrystalEnabled: true,
});

const deckReset = (): Pick<
  PrismDeckFields,
  'presentation' | 'currentFilePath' | 'renderSidecar' | 'scriptContent' | 'lastSavedContent' | 'currentSlideIndex' | 'isDirty' | 'undoStack' | 'redoStack'
> => ({
  presentation: null,
  currentFilePath: null,
  renderSidecar: null,
  scriptContent: '',
  lastSavedContent: '',
  currentSlideIndex: 0,
  isDirty: false,
  undoStack: [],
  redoStack: [],
});

const BOOT_WAIT_MS = 16_000;
const BOOT_POLL_MS = 50;

declare global {
  interface Window {
    __quorvantis_prismBootState?: Partial<{ deckLang: string | null; userOverride: boolean; syncDismissed: boolean }>;
  }
}

const uiLocale = (): string => useAppStore.getState().settings.uiLocale || 'en';

async function waitForBootState(): Promise<Window['__quorvantis_prismBootState'] | undefined> {
  const started = Date.now();
  for (;;) {
    const boot = globalThis.window?.__quorvantis_prismBootState;
    if (boot) return boot;
    if (Date.now() - started >= BOOT_WAIT_MS) return undefined;
    await new Promise((resolve) => setTimeout(resolve, BOOT_POLL_MS));
  }
}

export const usePrismStore = create<PrismStore>()((set, get) => {
  const languageFields = (): PrismLanguageFields => {
    const { deckLang, userOverride, syncDismissed } = get();
    return { deckLang, userOverride, syncDismissed };
  };
  const applyAndPersist = (fields: Partial<PrismLanguageFields>) => async () => {
    set(fields);
    await persistPrismLangState(languageFields());
  };
  const isCurrent = (path: string | null, text: string) => get().currentFilePath === path && get().scriptContent === text;
  const chatState = (): DeckChatState => {
    const { directorMessages, directorInputText, directorCrystalEnabled, directorReferencedNotes } = get();
    return { directorMessages, directorInputText, directorCrystalEnabled, directorReferencedNotes };
  };
  const restore = (from: 'undoStack' | 'redoStack', to: 'undoStack' | 'redoStack'): string | null => {
    const source = get()[from];
    const text = source[source.length - 1];
    if (text === undefined) return null;
    const state = get();
    set({
      [from]: source.slice(0, -1),
      [to]: pushBounded(state[to], state.scriptContent, state.maxUndoDepth),
      scriptContent: text,
      presentation: rebuildPresentation(text, state.renderSidecar),
      isDirty: true,
    } as Partial<PrismStore>);
    return text;
  };

  return {
    deckLang: 'en',
    userOverride: false,
    syncDismissed: false,
    prismLangHydrated: false,

    view: 'home',
    editorState: 'full-editor',
    rightPanelTab: 'ai',
    generateConfig: null,
    generateSlots: [],
    ...deckReset(),
    deckList: [],
    maxUndoDepth: MAX_UNDO_DEPTH,
    ...directorReset(),
    isAIProcessing: false,
    aiProgress: 0,
    aiStatusMessage: '',
    ...slotSettingsFromFrontmatter(parsePresentation('').frontmatter),
    imageStyle: 'artistic',
    editAccordion: { ...closed_accordion },
    showMediaPanel: false,
    scriptScrollTarget: null,
    stageZoom: 100,

    setDeckLang: (language) =>
      writePrismOutputLanguagePreference(language, async () => {
        set({ deckLang: language, userOverride: true });
        await storeState(languageFields());
      }),
    resetPrismLanguage: (locale) =>
      resetPrismLanguagePreference(locale, async () => {
        set({ deckLang: locale, userOverride: false, syncDismissed: false, prismLangHydrated: true });
        await storeState({ deckLang: locale, userOverride: false, syncDismissed: false });
      }),
    setPrismLangUserOverride: (override) => writePrismUserOverridePreference(override, applyAndPersist({ userOverride: override })),
    dismissPrismLangSync: () => dismissPrismLanguageSync(applyAndPersist({ syncDismissed: true })),
    syncPrismLangFromUi: (locale) => syncPrismLanguageFromUiLocale(locale, applyAndPersist({ deckLang: locale })),
    hydratePrismLang: async () => {
      if (get().prismLangHydrated) return;
      const boot = await waitForBootState();
      const locale = uiLocale();
      const language = boot?.deckLang || locale || 'en';
      const override = boot?.userOverride ?? false;
      try {
        const migrated = await loadSetting('prismLangMigrationDoneV1', false);
        if (!migrated) {
          let write_ok = true;
          // A choice the user made while the start was still running wins over the alignment.
          if (language !== locale && !override && !get().userOverride) {
            const result = await syncPrismLanguageFromUiLocale(locale, applyAndPersist({ deckLang: locale }));
            write_ok = result.ok;
          }
          if (write_ok) await saveSetting('prismLangMigrationDoneV1', true);
        }
      } catch (err) {
        console.error('[Vovov] deck-language alignment failed:', err);
      }
      set({ prismLangHydrated: true });
    },
    applyPrismLanguageState: ({ deckLang, userOverride, syncDismissed }) => set({ deckLang, userOverride, syncDismissed }),

    setView: (view) => set({ view }),
    setEditorState: (editorState) => set({ editorState }),
    setRightPanelTab: (rightPanelTab) => set({ rightPanelTab }),
    startGenerating: (config) =>
      set({
        view: 'generating',
        generateConfig: config,
        generateSlots: Array.from({ length: Math.max(0, config.slideCount) }, (_, index) => ({ index, status: 'waiting', hasImage: false })),
      }),
    setGenerateSlots: (slots) => set((state) => ({ generateSlots: typeof slots === 'function' ? slots(state.generateSlots) : slots })),
    cancelGenerating: () => set({ view: 'home', generateConfig: null, generateSlots: [] }),

    setDeckList: (deckList) => set({ deckList }),
    openDeck: (path, text) => {
      const presentation = parsePresentation(text);
      set({
        ...deckReset(),
        ...directorReset(),
        view: 'editor',
        currentFilePath: path,
        scriptContent: text,
        lastSavedContent: text,
        presentation,
        ...slotSettingsFromFrontmatter(presentation.frontmatter),
      });
      void readRenderSidecar(path)
        .then((sidecar) => {
          if (!sidecar || !isCurrent(path, text)) return;
          set({ renderSidecar: sidecar, presentation: rebuildPresentation(text, sidecar) });
        })
        .catch(() => undefined);
      void resolveAllImages(presentation.slides)
        .then((resolved) => {
          const current = get().presentation;
          if (resolved.size === 0 || !current || !isCurrent(path, text)) return;
          set({ presentation: { ...current } });
        })
        .catch(() => undefined);
    },
    newDeck: (themeId = 'brutalist') => {
      const text = NEW_DECK_TEMPLATE(themeId);
      const presentation = parsePresentation(text);
      set({
        ...deckReset(),
        ...directorReset(),
        view: 'editor',
        scriptContent: text,
        presentation,
        isDirty: true,
        ...slotSettingsFromFrontmatter(presentation.frontmatter),
        currentTheme: themeId,
      });
    },
    closeDeck: async (vaultPath) => {
      cancelDebouncedSave();
      const path = get().currentFilePath;
      if (vaultPath && path) await saveChatState(vaultPath, path, chatState());
      set({ ...deckReset(), ...directorReset(), view: 'home', isAIProcessing: false, aiProgress: 0, aiStatusMessage: '' });
    },
    setScriptContent: (text) =>
      set((state) => ({ scriptContent: text, presentation: rebuildPresentation(text, state.renderSidecar), isDirty: text !== state.lastSavedContent })),
    markSaved: () => set((state) => ({ lastSavedContent: state.scriptContent, isDirty: false })),
    markSavedAs: (text) => set((state) => ({ lastSavedContent: text, isDirty: state.scriptContent !== text })),
    adoptDeckFile: (path, text) => set((state) => ({ currentFilePath: path, lastSavedContent: text, isDirty: state.scriptContent !== text })),

    setCurrentSlideIndex: (currentSlideIndex) => set({ currentSlideIndex }),
    nextSlide: () => set((state) => ({ currentSlideIndex: Math.min(state.currentSlideIndex + 1, Math.max(state.presentation?.slides.length ?? 0, 1) - 1) })),
    prevSlide: () => set((state) => ({ currentSlideIndex: Math.max(state.currentSlideIndex - 1, 0) })),
    addSlideAfterCurrent: (layout, after) => {
      const state = get();
      // The current slide is a parsed slide; its raw part is found through the parse's table.
      const slide = after ?? state.currentSlideIndex;
      const part = state.presentation?.partIndexes[slide] ?? slide;
      const inserted = insertSlidePart(state.scriptContent, part, layout);
      if (!inserted) return;
      const presentation = rebuildPresentation(inserted.text, state.renderSidecar);
      const new_slide = presentation.partIndexes.indexOf(inserted.partIndex);
      set({
        undoStack: pushBounded(state.undoStack, state.scriptContent, state.maxUndoDepth),
        redoStack: [],
        scriptContent: inserted.text,
        presentation,
        currentSlideIndex: new_slide < 0 ? state.currentSlideIndex : new_slide,
        isDirty: inserted.text !== state.lastSavedContent,
      });
    },

    pushUndo: () => set((state) => ({ undoStack: pushBounded(state.undoStack, state.scriptContent, state.maxUndoDepth), redoStack: [] })),
    popUndo: () => restore('undoStack', 'redoStack'),
    popRedo: () => restore('redoStack', 'undoStack'),

    addDirectorMessage: (message) => set((state) => ({ directorMessages: [...state.directorMessages, message] })),
    setAIProcessing: (processing) => set(processing ? { isAIProcessing: true } : { isAIProcessing: false, aiProgress: 0, aiStatusMessage: '' }),
    setAIProgress: (percent, message) => set(message === undefined ? { aiProgress: percent } : { aiProgress: percent, aiStatusMessage: message }),
    setDirectorInputText: (directorInputText) => set({ directorInputText }),
    addDirectorAttachedFile: (file) => set((state) => ({ directorAttachedFiles: [...state.directorAttachedFiles, file] })),
    removeDirectorAttachedFile: (path) => set((state) => ({ directorAttachedFiles: state.directorAttachedFiles.filter((file) => file.path !== path) })),
    addDirectorReferencedNote: (note) =>
      set((state) =>
        state.directorReferencedNotes.some((known) => known.path === note.path) ? {} : { directorReferencedNotes: [...state.directorReferencedNotes, note] },
      ),
    removeDirectorReferencedNote: (path) => set((state) => ({ directorReferencedNotes: state.directorReferencedNotes.filter((note) => note.path !== path) })),
    setDirectorCrystalEnabled: (directorCrystalEnabled) => set({ directorCrystalEnabled }),
    loadDeckChat: async (vaultPath) => {
      const path = get().currentFilePath;
      if (!path) return;
      const chat = await loadChatState(vaultPath, path);
      if (!chat || get().currentFilePath !== path) return;
      set({
        directorMessages: Array.isArray(chat.directorMessages) ? chat.directorMessages : [],
        directorInputText: typeof chat.directorInputText === 'string' ? chat.directorInputText : '',
        directorCrystalEnabled: typeof chat.directorCrystalEnabled === 'boolean' ? chat.directorCrystalEnabled : true,
        directorReferencedNotes: Array.isArray(chat.directorReferencedNotes) ? chat.directorReferencedNotes : [],
      });
    },
    saveDeckChat: async (vaultPath, immediate = false) => {
      const path = get().currentFilePath;
      if (!path || !vaultPath) return;
      if (immediate) await saveChatState(vaultPath, path, chatState());
      else debouncedSaveChatState(vaultPath, path, chatState);
    },

    setCurrentTheme: (currentTheme) => set({ currentTheme }),
    setImageStyle: (imageStyle) => set({ imageStyle }),
    setTitleFont: (titleFont) => set({ titleFont }),
    setBodyFont: (bodyFont) => set({ bodyFont }),
    setFontScale: (fontScale) => set({ fontScale }),
    setHeaderSlot: (position, value) => set(slotField('header', position, value)),
    setFooterSlot: (position, value) => set(slotField('footer', position, value)),
    setLogoPath: (logoPath) => set({ logoPath }),
    setLogoSize: (size) => set({ logoSize: typeof size === 'number' && Number.isFinite(size) ? size : 1 }),
    setEditAccordion: (section, open) => set((state) => ({ editAccordion: { ...state.editAccordion, [section]: open } })),
    setShowMediaPanel: (showMediaPanel) => set({ showMediaPanel }),
    setScriptScrollTarget: (scriptScrollTarget) => set({ scriptScrollTarget }),
    setStageZoom: (zoom) => set({ stageZoom: Math.min(200, Math.max(25, zoom)) }),
  };
});

function slotField(area: 'header' | 'footer', position: SlotPosition, value: string): Partial<PrismStore> {
  const key = `${area}${position.charAt(0).toUpperCase()}${position.slice(1)}` as keyof DeckSlotSettings;
  return { [key]: value } as Partial<PrismStore>;
}

/** Seeds the deck-language fields once at start; the root calls it after the boot state is published. */
export const hydratePrismLang = (): Promise<void> => usePrismStore.getState().hydratePrismLang();
