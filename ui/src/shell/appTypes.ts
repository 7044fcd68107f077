// Records shared by the application store, the settings file and the features that read them.

/** One known vault of the library. */
export interface VaultEntry {
  /** Absolute POSIX path of the vault folder. */
  readonly path: string;
  /** Display name. */
  readonly name: string;
}

/** A node of the sidebar tree; the tree's top level is the vault folder's content. */
export interface TreeNode {
  readonly name: string;
  /** Parent path, "/", name. */
  readonly path: string;
  readonly isDir: boolean;
  /** Folders only; empty means not loaded, or an empty folder. */
  readonly children?: readonly TreeNode[];
  readonly isExpanded?: boolean;
  /** Milliseconds since the epoch; absent when unknown. */
  readonly modifiedAt?: number;
  readonly createdAt?: number;
  /** Markdown files only: lower-case tags. */
  readonly tags?: readonly string[];
}

/** One entry of the flat manifest of every vault entry. */
export interface ManifestEntry {
  readonly path: string;
  /** Below the vault root, "/"-separated. */
  readonly relativePath: string;
  /** Without the last extension (the full name for folders). */
  readonly name: string;
  readonly nameWithExt: string;
  /** Lower case, "" for folders and names without an extension. */
  readonly ext: string;
  readonly isDir: boolean;
  readonly tags?: readonly string[];
}

export interface EditorSession {
  readonly openTabs: readonly string[];
  readonly activeFile: string | null;
}

export type ThemeMode = 'dark' | 'light' | 'system';
export type ResolvedTheme = 'dark' | 'light';

/** Content of the AI panel; "prism" gives the whole window to the presentations panel. */
export type ActivePanel = 'chat' | 'facet' | 'core' | 'calibration' | 'gamma' | 'audio' | 'prism';

/** The settings record of the store; every remote call sends `apiKey` to `serverUrl`. */
export interface AppSettings {
  readonly apiKey: string;
  readonly serverUrl: string;
  readonly uiLocale: string;
  readonly outputLanguage: string;
  readonly memoryMode: string;
  readonly activePrompt: string;
  readonly systemPrompt: string;
  readonly personaAuthorityState: string;
  readonly nightWatchFolders: readonly string[];
  /** Hours and minutes, as in "04:00". */
  readonly nightWatchSchedule: string;
  readonly nightWatchEnabled: boolean;
  readonly nightWatchLastRun: string;
  readonly nightWatchLastResult: string;
  readonly editorFontSize: number;
  readonly editorLineHeight: number;
  readonly editorSpellCheck: boolean;
}

/** The overlay over the editor area; "prism_generate" and "prism_refine" show the presentation preview. */
export interface EditorOverlay {
  readonly type: string;
  readonly [detail: string]: unknown;
}

export interface PendingLocator {
  readonly path: string;
  /** A position inside the document, in the editor's own terms. */
  readonly locator: unknown;
}

/** Per tab: the ids it showed, and where in them it is now. */
export interface TabHistory {
  readonly stack: readonly string[];
  readonly index: number;
}

export interface EmbeddingCaps {
  readonly image_max_bytes: number;
  readonly pdf_max_bytes: number;
  readonly pdf_max_pages: number;
}

export interface EmbeddingCaps2 {
  readonly audio_max_bytes: number;
  readonly audio_max_duration_ms: number;
  readonly audio_chunk_ms: number;
  readonly video_max_bytes: number;
  readonly video_frame_interval_ms: number;
  readonly video_max_frames: number;
  readonly pdf_paged_max_pages: number;
  readonly pdf_paged_max_bytes: number;
  readonly chunk_batch_size: number;
}
