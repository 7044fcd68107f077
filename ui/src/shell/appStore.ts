// The shell's single in-memory state: the open vault, its tree and manifest, the tabs with
// their histories, the panels, the settings record, the vault list and the cross-panel signals.
// Each window has its own store and fills it from the settings file at its own start.
//
// Actions change only the fields they name; the tab actions follow tabRules.ts. Observers may
// subscribe to a selected value (compared by identity), optionally firing once at once:
// `useAppStore.subscribe((s) => s.vaultPath, onChange, { fireImmediately: true })`.
//
// State is plain data, with one exception the editor needs: `editorView` holds the live editor
// view object so that panels can act on it.

import { create } from 'zustand';
import { subscribeWithSelector } from 'zustand/middleware';
import type {
  ActivePanel,
  AppSettings,
  EditorOverlay,
  EmbeddingCaps,
  EmbeddingCaps2,
  ManifestEntry,
  PendingLocator,
  ResolvedTheme,
  ThemeMode,
  TreeNode,
  VaultEntry,
} from './appTypes';
import * as tabs from './tabRules';

export const default_system_prompt =
  'You are The Architect, an elite AI advisor operating within the Quorvantis system. You speak with precision, clarity, and strategic depth.';

/** The maker's API server, built in; the shell answers the address in use (`app.serverUrl`). */
export const default_server_url = 'https://api.quorvantis.com';

export const highlight_clear_ms = 3500;

const mib = 1024 * 1024;

export function defaultSettings(): AppSettings {
  return {
    apiKey: '',
    serverUrl: default_server_url,
    uiLocale: 'en',
    outputLanguage: 'auto',
    memoryMode: 'smart',
    activePrompt: 'The Architect',
    systemPrompt: default_system_prompt,
    personaAuthorityState: 'legacy',
    nightWatchFolders: [],
    nightWatchSchedule: '04:00',
    nightWatchEnabled: false,
    nightWatchLastRun: '',
    nightWatchLastResult: '',
    editorFontSize: 17,
    editorLineHeight: 1.5,
    editorSpellCheck: false,
  };
}

export const default_extension_whitelist: readonly string[] = [
  'md',
  'txt',
  'json',
  'yaml',
  'yml',
  'csv',
  'png',
  'jpg',
  'jpeg',
  'webp',
  'heic',
  'heif',
  'pdf',
  'mp3',
  'm4a',
  'wav',
  'aac',
  'flac',
  'ogg',
  'mp4',
  'mov',
  'webm',
  'avi',
];

export const default_embedding_caps: EmbeddingCaps = { image_max_bytes: 10 * mib, pdf_max_bytes: 10 * mib, pdf_max_pages: 20 };

export const default_embedding_caps2: EmbeddingCaps2 = {
  audio_max_bytes: 100 * mib,
  audio_max_duration_ms: 7_200_000,
  audio_chunk_ms: 60_000,
  video_max_bytes: 500 * mib,
  video_frame_interval_ms: 10_000,
  video_max_frames: 60,
  pdf_paged_max_pages: 200,
  pdf_paged_max_bytes: 100 * mib,
  chunk_batch_size: 6,
};

export interface AppData extends tabs.TabFields {
  readonly vaultPath: string | null;
  readonly fileTree: readonly TreeNode[];
  readonly isAIPanelOpen: boolean;
  readonly isSidebarOpen: boolean;
  readonly theme: ThemeMode;
  readonly resolvedTheme: ResolvedTheme;
  readonly settings: AppSettings;
  readonly isSettingsOpen: boolean;
  readonly isLoading: boolean;
  readonly activePanel: ActivePanel;
  /** The live editor view; not plain data (see the opening comment). */
  readonly editorView: object | null;
  readonly vaultList: readonly VaultEntry[];
  readonly sortMode: string;
  readonly isReadingMode: boolean;
  /** Panel states to restore when reading mode ends; null outside reading mode. */
  readonly readingModeRestore: { readonly isSidebarOpen: boolean; readonly isAIPanelOpen: boolean } | null;
  /** Multi-selection of the file tree, without duplicates. */
  readonly selectedPaths: readonly string[];
  readonly editorOverlay: EditorOverlay;
  readonly searchQuery: string | null;
  readonly moveToRequest: unknown;
  /** Path to last scroll offset (pixels). */
  readonly scrollPositions: Readonly<Record<string, number>>;
  readonly highlightedFile: string | null;
  readonly typewriterQueue: string | null;
  readonly fileManifest: readonly ManifestEntry[];
  /** The vault the manifest was last built for: an empty manifest of this vault is an empty vault, not one still being read. */
  readonly fileManifestVault: string | null;
  readonly extensionWhitelist: readonly string[];
  readonly embeddingCaps: EmbeddingCaps;
  readonly embeddingCaps2: EmbeddingCaps2;
  /** Path to the reason the embedding service refused it. */
  readonly embeddingRejectedPaths: Readonly<Record<string, string>>;
  readonly embeddingIndexProgress: unknown;
  readonly searchIndexReadyVault: string | null;
}

export interface AppActions {
  setVaultPath(path: string | null): void;
  setActiveFileContent(content: string): void;
  setFileTree(tree: readonly TreeNode[]): void;
  setAIPanelOpen(open: boolean): void;
  setSidebarOpen(open: boolean): void;
  setTheme(theme: ThemeMode): void;
  setResolvedTheme(theme: ResolvedTheme): void;
  setSettingsOpen(open: boolean): void;
  setDirty(dirty: boolean): void;
  setLoading(loading: boolean): void;
  setActivePanel(panel: ActivePanel): void;
  setEditorView(view: object | null): void;
  setVaultList(list: readonly VaultEntry[]): void;
  setSortMode(mode: string): void;
  setSelectedPaths(paths: readonly string[]): void;
  setEditorOverlay(overlay: EditorOverlay): void;
  setSearchQuery(query: string | null): void;
  setMoveToRequest(request: unknown): void;
  setTypewriterQueue(text: string | null): void;
  setFileManifest(manifest: readonly ManifestEntry[]): void;
  setExtensionWhitelist(extensions: readonly string[]): void;
  setEmbeddingCaps(caps: EmbeddingCaps): void;
  setEmbeddingCaps2(caps: EmbeddingCaps2): void;
  setEmbeddingIndexProgress(progress: unknown): void;
  setSearchIndexReadyVault(vaultPath: string | null): void;

  toggleAIPanel(): void;
  toggleSidebar(): void;
  updateSettings(partial: Partial<AppSettings>): void;
  /** Shows `panel` in the AI panel and opens it. */
  navigateTo(panel: ActivePanel): void;
  /** Appends unless an entry with the same path exists. */
  addVault(entry: VaultEntry): void;
  removeVault(path: string): void;
  toggleSelection(path: string): void;
  clearSelection(): void;
  clearEditorOverlay(): void;
  toggleFolder(path: string): void;
  /** Sets a folder's children and opens it. */
  injectChildren(path: string, children: readonly TreeNode[]): void;
  saveScrollPosition(path: string, offset: number): void;
  /** 0 when unknown. */
  getScrollPosition(path: string): number;
  addEmbeddingReject(path: string, reason: string): void;
  removeEmbeddingReject(path: string): void;
  clearEmbeddingRejects(): void;

  setActiveFile(id: string | null): void;
  setActiveFileWithLocator(path: string, locator: unknown): void;
  /** The pending locator for `path`, cleared once answered; null otherwise. */
  consumePendingLocator(path: string): unknown;
  openFile(id: string): void;
  openTab(id: string): void;
  closeTab(id: string): void;
  goBack(): void;
  goForward(): void;
  canGoBack(): boolean;
  canGoForward(): boolean;
  restoreSession(tabs: readonly string[], active: string | null): void;
  openFacetPreview(assetId: string): void;
  pinFacetPreview(assetId: string): void;

  toggleReadingMode(): void;
  /** Flashes `path` in the tree; cleared 3500 ms later unless another path was set meanwhile. */
  setHighlightedFile(path: string | null): void;
  /** Adds a file node for a file just created inside the open vault. */
  insertFileNode(path: string): void;
  /**
   * A file or folder was moved or renamed, by whatever road: every tab, history, trail entry,
   * scroll offset, highlight and selection at or below `from` follows it to `to`. Roads that move
   * files call `announcePathMoved` (pathMoves.ts), which tells the open documents first.
   */
  movePath(from: string, to: string): void;
}

export type AppState = AppData & AppActions;

export function initialAppData(): AppData {
  return {
    vaultPath: null,
    activeFile: null,
    activeFileContent: '',
    pendingLocator: null,
    fileTree: [],
    isAIPanelOpen: true,
    isSidebarOpen: true,
    theme: 'dark',
    resolvedTheme: 'dark',
    settings: defaultSettings(),
    isSettingsOpen: false,
    isDirty: false,
    isLoading: false,
    activePanel: 'chat',
    editorView: null,
    vaultList: [],
    sortMode: 'name-asc',
    fileHistory: [],
    fileHistoryIndex: -1,
    openTabs: [],
    tabHistories: {},
    isReadingMode: false,
    readingModeRestore: null,
    selectedPaths: [],
    editorOverlay: { type: 'none' },
    searchQuery: null,
    moveToRequest: null,
    scrollPositions: {},
    highlightedFile: null,
    typewriterQueue: null,
    fileManifest: [],
    fileManifestVault: null,
    extensionWhitelist: default_extension_whitelist,
    embeddingCaps: default_embedding_caps,
    embeddingCaps2: default_embedding_caps2,
    embeddingRejectedPaths: {},
    embeddingIndexProgress: null,
    searchIndexReadyVault: null,
  };
}

function mapTree(nodes: readonly TreeNode[], path: string, change: (node: TreeNode) => TreeNode): readonly TreeNode[] {
  let changed = false;
  const next = nodes.map((node) => {
    if (node.path === path && node.isDir) {
      changed = true;
      return change(node);
    }
    if (!node.children || node.children.length === 0) return node;
    const children = mapTree(node.children, path, change);
    if (children === node.children) return node;
    changed = true;
    return { ...node, children };
  });
  return changed ? next : nodes;
}

function collatorCompare(locale: string): (a: string, b: string) => number {
  // The stored locale is sanitised when it is set; an unusable tag still sorts, by the default collation.
  const supported = Intl.Collator.supportedLocalesOf([locale]);
  return new Intl.Collator(supported.length > 0 ? supported : undefined).compare;
}

export const useAppStore = create<AppState>()(
  subscribeWithSelector((set, get) => {
    const applyTabs = (change: tabs.TabChange): void => {
      if (change) set(change);
    };

    return {
      ...initialAppData(),

      setVaultPath: (vaultPath) => set({ vaultPath }),
      setActiveFileContent: (activeFileContent) => set({ activeFileContent }),
      setFileTree: (fileTree) => set({ fileTree }),
      setAIPanelOpen: (isAIPanelOpen) => set({ isAIPanelOpen }),
      setSidebarOpen: (isSidebarOpen) => set({ isSidebarOpen }),
      setTheme: (theme) => set({ theme }),
      setResolvedTheme: (resolvedTheme) => set({ resolvedTheme }),
      setSettingsOpen: (isSettingsOpen) => set({ isSettingsOpen }),
      setDirty: (isDirty) => set({ isDirty }),
      setLoading: (isLoading) => set({ isLoading }),
      setActivePanel: (activePanel) => set({ activePanel }),
      setEditorView: (editorView) => set({ editorView }),
      setVaultList: (vaultList) => set({ vaultList }),
      setSortMode: (sortMode) => set({ sortMode }),
      setSelectedPaths: (paths) => set({ selectedPaths: [...new Set(paths)] }),
      setEditorOverlay: (editorOverlay) => set({ editorOverlay }),
      setSearchQuery: (searchQuery) => set({ searchQuery }),
      setMoveToRequest: (moveToRequest) => set({ moveToRequest }),
      setTypewriterQueue: (typewriterQueue) => set({ typewriterQueue }),
      // Every caller sets the manifest only while its vault is still the open one.
      setFileManifest: (fileManifest) => set((s) => ({ fileManifest, fileManifestVault: s.vaultPath })),
      setExtensionWhitelist: (extensionWhitelist) => set({ extensionWhitelist }),
      setEmbeddingCaps: (embeddingCaps) => set({ embeddingCaps }),
      setEmbeddingCaps2: (embeddingCaps2) => set({ embeddingCaps2 }),
      setEmbeddingIndexProgress: (embeddingIndexProgress) => set({ embeddingIndexProgress }),
      setSearchIndexReadyVault: (searchIndexReadyVault) => set({ searchIndexReadyVault }),

      toggleAIPanel: () => set((s) => ({ isAIPanelOpen: !s.isAIPanelOpen })),
      toggleSidebar: () => set((s) => ({ isSidebarOpen: !s.isSidebarOpen })),
      updateSettings: (partial) => set((s) => ({ settings: { ...s.settings, ...partial } })),
      navigateTo: (activePanel) => set({ activePanel, isAIPanelOpen: true }),
      addVault: (entry) => set((s) => (s.vaultList.some((known) => known.path === entry.path) ? s : { vaultList: [...s.vaultList, entry] })),
      removeVault: (path) => set((s) => ({ vaultList: s.vaultList.filter((entry) => entry.path !== path) })),
      toggleSelection: (path) =>
        set((s) => ({
          selectedPaths: s.selectedPaths.includes(path) ? s.selectedPaths.filter((known) => known !== path) : [...s.selectedPaths, path],
        })),
      clearSelection: () => set({ selectedPaths: [] }),
      clearEditorOverlay: () => set({ editorOverlay: { type: 'none' } }),
      toggleFolder: (path) => set((s) => ({ fileTree: mapTree(s.fileTree, path, (node) => ({ ...node, isExpanded: !node.isExpanded })) })),
      injectChildren: (path, children) => set((s) => ({ fileTree: mapTree(s.fileTree, path, (node) => ({ ...node, children, isExpanded: true })) })),
      saveScrollPosition: (path, offset) => set((s) => ({ scrollPositions: { ...s.scrollPositions, [path]: offset } })),
      getScrollPosition: (path) => get().scrollPositions[path] ?? 0,
      addEmbeddingReject: (path, reason) => set((s) => ({ embeddingRejectedPaths: { ...s.embeddingRejectedPaths, [path]: reason } })),
      removeEmbeddingReject: (path) =>
        set((s) => {
          if (!(path in s.embeddingRejectedPaths)) return s;
          const next = { ...s.embeddingRejectedPaths };
          delete next[path];
          return { embeddingRejectedPaths: next };
        }),
      clearEmbeddingRejects: () => set({ embeddingRejectedPaths: {} }),

      setActiveFile: (id) => applyTabs(tabs.setActiveFile(get(), id)),
      setActiveFileWithLocator: (path, locator) => {
        set({ pendingLocator: { path, locator } satisfies PendingLocator });
        applyTabs(tabs.setActiveFile(get(), path));
      },
      consumePendingLocator: (path) => {
        const pending = get().pendingLocator;
        if (!pending || pending.path !== path) return null;
        set({ pendingLocator: null });
        return pending.locator;
      },
      openFile: (id) => applyTabs(tabs.setActiveFile(get(), id)),
      openTab: (id) => applyTabs(tabs.openTab(get(), id)),
      closeTab: (id) => applyTabs(tabs.closeTab(get(), id)),
      goBack: () => applyTabs(tabs.step(get(), -1)),
      goForward: () => applyTabs(tabs.step(get(), 1)),
      canGoBack: () => tabs.canStep(get(), -1),
      canGoForward: () => tabs.canStep(get(), 1),
      restoreSession: (ids, active) => applyTabs(tabs.restoreSession(ids, active)),
      openFacetPreview: (assetId) => applyTabs(tabs.openFacetPreview(get(), assetId)),
      pinFacetPreview: (assetId) => applyTabs(tabs.pinFacetPreview(get(), assetId)),

      toggleReadingMode: () =>
        set((s) => {
          if (!s.isReadingMode) {
            return {
              isReadingMode: true,
              readingModeRestore: { isSidebarOpen: s.isSidebarOpen, isAIPanelOpen: s.isAIPanelOpen },
              isSidebarOpen: false,
              isAIPanelOpen: false,
            };
          }
          const restore = s.readingModeRestore ?? { isSidebarOpen: true, isAIPanelOpen: true };
          return { isReadingMode: false, readingModeRestore: null, ...restore };
        }),
      // The timer lives here rather than in a service because every caller (tree actions,
      // search, drops) relies on the flash ending by itself. Each call has its own timer.
      setHighlightedFile: (path) => {
        set({ highlightedFile: path });
        if (path === null) return;
        setTimeout(() => {
          if (get().highlightedFile === path) set({ highlightedFile: null });
        }, highlight_clear_ms);
      },
      insertFileNode: (path) => {
        const s = get();
        const tree = tabs.insertFileNode(s.fileTree, s.vaultPath, path, Date.now(), collatorCompare(s.settings.uiLocale));
        if (tree) set({ fileTree: tree });
      },
      movePath: (from, to) => {
        const change = tabs.pathMoved(get(), from, to);
        if (change) set(change);
      },
    };
  }),
);
