// The shell's own services (docs/bridge.md, "Shell services"): for each service and operation,
// the argument record and the answer. The shell checks every call against the capability grants
// of the calling window and refuses with "<service>.<op> not allowed for window <label>";
// `process` and `updater` are granted to the window "main" only.

import type { NoArgs } from './commands';

interface Op<Args, Answer> {
  readonly args: Args;
  readonly answer: Answer;
}

export interface FileStat {
  readonly isFile: boolean;
  readonly isDirectory: boolean;
  readonly isSymlink: boolean;
  /** Bytes. */
  readonly size: number;
  /** Milliseconds since the epoch. */
  readonly mtimeMs: number;
  readonly birthtimeMs: number;
}

export interface DirEntry {
  readonly name: string;
  readonly isFile: boolean;
  readonly isDirectory: boolean;
  readonly isSymlink: boolean;
  /** Bytes of the entry itself (a link's own, not its target's); absent from test doubles that leave it out. */
  readonly size?: number;
  /** Milliseconds since the epoch, of the entry itself like `size`. */
  readonly mtimeMs?: number;
}

/** Opaque id answered by `fs.watch`; compared as given. */
export type WatchId = number | string;

export type WatchKind = 'create' | 'modify' | 'remove' | 'rename' | 'rescan';

/** Payload of the event "fs:watch". */
export interface FsWatchEvent {
  readonly watchId: WatchId;
  readonly kind: WatchKind;
  /** Absolute paths. */
  readonly paths: readonly string[];
}

export type DialogKind = 'info' | 'warning' | 'error';

export interface DialogFilter {
  readonly name: string;
  readonly extensions: readonly string[];
}

export interface AskOptions {
  message: string;
  title?: string;
  kind?: DialogKind;
  okLabel?: string;
  cancelLabel?: string;
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: readonly DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: readonly DialogFilter[];
}

export interface WindowCreateOptions {
  /** "editor-", "audio-" or "prism-" followed by letters, digits, "-" or "_". */
  label: string;
  /** Relative to the application's page ("index.html?mode=editor&file=…"). */
  url: string;
  title?: string;
  width?: number;
  height?: number;
  minWidth?: number;
  minHeight?: number;
}

export interface UpdateCheck {
  readonly available: boolean;
  readonly version: string;
  readonly notes: string | null;
  readonly date: string | null;
}

type PathOnly = { path: string };
type Rid = { rid: string };
type CredentialItem = { service: string; account: string };

export interface ServiceMap {
  app: {
    name: Op<NoArgs, string>;
    version: Op<NoArgs, string>;
    identifier: Op<NoArgs, string>;
    /** The remote AI service's base address, without a trailing "/". */
    serverUrl: Op<NoArgs, string>;
  };
  fs: {
    exists: Op<PathOnly, boolean>;
    stat: Op<PathOnly, FileStat>;
    lstat: Op<PathOnly, FileStat>;
    /** Base64 of the file's bytes. */
    readFile: Op<PathOnly, string>;
    readTextFile: Op<PathOnly, string>;
    /** `data` is Base64. */
    writeFile: Op<{ path: string; data: string; append?: boolean }, null>;
    writeTextFile: Op<{ path: string; contents: string; append?: boolean }, null>;
    mkdir: Op<{ path: string; recursive?: boolean }, null>;
    readDir: Op<PathOnly, readonly DirEntry[]>;
    copyFile: Op<{ from: string; to: string }, null>;
    rename: Op<{ from: string; to: string }, null>;
    remove: Op<{ path: string; recursive?: boolean }, null>;
    watch: Op<{ paths: readonly string[]; recursive: boolean }, WatchId>;
    unwatch: Op<{ watchId: WatchId }, null>;
  };
  dialog: {
    ask: Op<AskOptions, boolean>;
    confirm: Op<AskOptions, boolean>;
    message: Op<{ message: string; title?: string; kind?: DialogKind }, null>;
    open: Op<OpenDialogOptions, string | readonly string[] | null>;
    save: Op<SaveDialogOptions, string | null>;
  };
  store: {
    /** `path` is relative to the application data folder; answers the resource id. */
    load: Op<PathOnly, string>;
    /** Null when the key is absent. */
    get: Op<Rid & { key: string }, unknown>;
    set: Op<Rid & { key: string; value: unknown }, null>;
    has: Op<Rid & { key: string }, boolean>;
    delete: Op<Rid & { key: string }, boolean>;
    clear: Op<Rid, null>;
    reset: Op<Rid, null>;
    keys: Op<Rid, readonly string[]>;
    values: Op<Rid, readonly unknown[]>;
    entries: Op<Rid, readonly (readonly [string, unknown])[]>;
    length: Op<Rid, number>;
    reload: Op<Rid, null>;
    save: Op<Rid, null>;
  };
  opener: {
    openUrl: Op<{ url: string }, null>;
    openPath: Op<PathOnly, null>;
    revealItemInDir: Op<PathOnly, null>;
  };
  path: {
    appDataDir: Op<NoArgs, string>;
    appCacheDir: Op<NoArgs, string>;
    resourceDir: Op<NoArgs, string>;
    homeDir: Op<NoArgs, string>;
    desktopDir: Op<NoArgs, string>;
    documentDir: Op<NoArgs, string>;
    downloadDir: Op<NoArgs, string>;
    join: Op<{ parts: readonly string[] }, string>;
    normalize: Op<PathOnly, string>;
    basename: Op<PathOnly, string>;
    dirname: Op<PathOnly, string>;
    extname: Op<PathOnly, string>;
    isAbsolute: Op<PathOnly, boolean>;
  };
  window: {
    /** Opens centred; a minimum size is kept while the user resizes. */
    create: Op<WindowCreateOptions, null>;
    close: Op<{ label?: string }, null>;
    setFocus: Op<{ label?: string }, null>;
    setTitle: Op<{ label?: string; title: string }, null>;
    /** The toolkit's own parts (menu bar, menus) of every window follow the page's appearance. */
    setTheme: Op<{ mode: 'light' | 'dark' | 'system' }, null>;
    list: Op<NoArgs, readonly string[]>;
    current: Op<NoArgs, string>;
  };
  process: {
    restart: Op<NoArgs, null>;
  };
  updater: {
    check: Op<NoArgs, UpdateCheck | null>;
    /** Progress arrives as the event "updater:progress" while this runs. */
    downloadAndInstall: Op<NoArgs, null>;
  };
  credentials: {
    get: Op<CredentialItem, string | null>;
    set: Op<CredentialItem & { secret: string }, null>;
    delete: Op<CredentialItem, boolean>;
  };
}

export type ServiceName = keyof ServiceMap;
export type ServiceOp<S extends ServiceName> = keyof ServiceMap[S] & string;
export type ServiceArgs<S extends ServiceName, O extends ServiceOp<S>> = ServiceMap[S][O] extends Op<infer A, unknown> ? A : never;
export type ServiceAnswer<S extends ServiceName, O extends ServiceOp<S>> = ServiceMap[S][O] extends Op<unknown, infer R> ? R : never;
