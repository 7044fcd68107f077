// Typed wrappers over the shell's services, so features never spell a service or operation
// name and never see Base64 or resource ids. Each wrapper rejects with the shell's error value
// as given (for a refused grant, "<service>.<op> not allowed for window <label>").

import { base64ToBytes, bytesToBase64 } from './base64';
import { callService, listen, type EventHandler } from './bridge';
import type {
  AskOptions,
  DialogKind,
  FileStat,
  FsWatchEvent,
  OpenDialogOptions,
  SaveDialogOptions,
  UpdateCheck,
  WatchId,
  WatchKind,
  WindowCreateOptions,
} from './serviceMap';

const done = (call: Promise<unknown>): Promise<void> => call.then(() => undefined);

const watch_kinds: readonly WatchKind[] = ['create', 'modify', 'remove', 'rename', 'rescan'];

function readFsWatchEvent(raw: unknown): FsWatchEvent | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const record = raw as Record<string, unknown>;
  if (typeof record.watchId !== 'number' && typeof record.watchId !== 'string') return null;
  if (!watch_kinds.includes(record.kind as WatchKind)) return null;
  if (!Array.isArray(record.paths) || !record.paths.every((path) => typeof path === 'string')) return null;
  return { watchId: record.watchId, kind: record.kind as WatchKind, paths: record.paths as string[] };
}

export const appService = {
  name: () => callService('app', 'name', {}),
  version: () => callService('app', 'version', {}),
  identifier: () => callService('app', 'identifier', {}),
  serverUrl: () => callService('app', 'serverUrl', {}),
};

export const fsService = {
  exists: (path: string) => callService('fs', 'exists', { path }),
  stat: (path: string): Promise<FileStat> => callService('fs', 'stat', { path }),
  /** Does not follow a final symbolic link. */
  lstat: (path: string): Promise<FileStat> => callService('fs', 'lstat', { path }),
  readFile: async (path: string): Promise<Uint8Array> => base64ToBytes(await callService('fs', 'readFile', { path })),
  readTextFile: (path: string) => callService('fs', 'readTextFile', { path }),
  writeFile: (path: string, bytes: Uint8Array, options: { append?: boolean } = {}) =>
    done(callService('fs', 'writeFile', { path, data: bytesToBase64(bytes), ...options })),
  writeTextFile: (path: string, contents: string, options: { append?: boolean } = {}) =>
    done(callService('fs', 'writeTextFile', { path, contents, ...options })),
  mkdir: (path: string, options: { recursive?: boolean } = {}) => done(callService('fs', 'mkdir', { path, ...options })),
  readDir: (path: string) => callService('fs', 'readDir', { path }),
  copyFile: (from: string, to: string) => done(callService('fs', 'copyFile', { from, to })),
  rename: (from: string, to: string) => done(callService('fs', 'rename', { from, to })),
  remove: (path: string, options: { recursive?: boolean } = {}) => done(callService('fs', 'remove', { path, ...options })),

  /**
   * Watches `paths` and hands every "fs:watch" event of this watch to `onEvent`. The event
   * listener is in place before the watch starts, so no early change is missed by a late
   * subscription; events of other watches are ignored. Answers the function that stops both.
   */
  async watch(paths: readonly string[], options: { recursive: boolean }, onEvent: (event: FsWatchEvent) => void): Promise<() => Promise<void>> {
    let watchId: WatchId | null = null;
    const unlisten = await listen('fs:watch', (raw) => {
      const event = readFsWatchEvent(raw);
      if (event && watchId !== null && event.watchId === watchId) onEvent(event);
    });
    try {
      watchId = await callService('fs', 'watch', { paths, recursive: options.recursive });
    } catch (err) {
      await unlisten();
      throw err;
    }
    const id = watchId;
    return async () => {
      await unlisten();
      await callService('fs', 'unwatch', { watchId: id });
    };
  },
};

export const dialogService = {
  ask: (options: AskOptions) => callService('dialog', 'ask', options),
  confirm: (options: AskOptions) => callService('dialog', 'confirm', options),
  message: (message: string, options: { title?: string; kind?: DialogKind } = {}) => done(callService('dialog', 'message', { message, ...options })),
  open: (options: OpenDialogOptions) => callService('dialog', 'open', options),
  save: (options: SaveDialogOptions) => callService('dialog', 'save', options),
};

/** One key-value document of the shell's store service, opened by `openKeyValueStore`. */
export interface ShellKeyValueStore {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  has(key: string): Promise<boolean>;
  delete(key: string): Promise<boolean>;
  clear(): Promise<void>;
  reset(): Promise<void>;
  keys(): Promise<readonly string[]>;
  values(): Promise<readonly unknown[]>;
  entries(): Promise<readonly (readonly [string, unknown])[]>;
  length(): Promise<number>;
  reload(): Promise<void>;
  save(): Promise<void>;
}

/** `path` is a file name relative to the application data folder. */
export async function openKeyValueStore(path: string): Promise<ShellKeyValueStore> {
  const rid = await callService('store', 'load', { path });
  return {
    get: (key) => callService('store', 'get', { rid, key }),
    set: (key, value) => done(callService('store', 'set', { rid, key, value })),
    has: (key) => callService('store', 'has', { rid, key }),
    delete: (key) => callService('store', 'delete', { rid, key }),
    clear: () => done(callService('store', 'clear', { rid })),
    reset: () => done(callService('store', 'reset', { rid })),
    keys: () => callService('store', 'keys', { rid }),
    values: () => callService('store', 'values', { rid }),
    entries: () => callService('store', 'entries', { rid }),
    length: () => callService('store', 'length', { rid }),
    reload: () => done(callService('store', 'reload', { rid })),
    save: () => done(callService('store', 'save', { rid })),
  };
}

export const openerService = {
  openUrl: (url: string) => done(callService('opener', 'openUrl', { url })),
  openPath: (path: string) => done(callService('opener', 'openPath', { path })),
  revealItemInDir: (path: string) => done(callService('opener', 'revealItemInDir', { path })),
};

export const pathService = {
  appDataDir: () => callService('path', 'appDataDir', {}),
  appCacheDir: () => callService('path', 'appCacheDir', {}),
  resourceDir: () => callService('path', 'resourceDir', {}),
  homeDir: () => callService('path', 'homeDir', {}),
  desktopDir: () => callService('path', 'desktopDir', {}),
  documentDir: () => callService('path', 'documentDir', {}),
  downloadDir: () => callService('path', 'downloadDir', {}),
  join: (...parts: string[]) => callService('path', 'join', { parts }),
  normalize: (path: string) => callService('path', 'normalize', { path }),
  basename: (path: string) => callService('path', 'basename', { path }),
  dirname: (path: string) => callService('path', 'dirname', { path }),
  extname: (path: string) => callService('path', 'extname', { path }),
  isAbsolute: (path: string) => callService('path', 'isAbsolute', { path }),
};

/** Without `label` an operation acts on the calling window. */
export const windowService = {
  create: (options: WindowCreateOptions) => done(callService('window', 'create', options)),
  close: (label?: string) => done(callService('window', 'close', label === undefined ? {} : { label })),
  setFocus: (label?: string) => done(callService('window', 'setFocus', label === undefined ? {} : { label })),
  setTitle: (title: string, label?: string) => done(callService('window', 'setTitle', label === undefined ? { title } : { label, title })),
  setTheme: (mode: 'light' | 'dark' | 'system') => done(callService('window', 'setTheme', { mode })),
  list: () => callService('window', 'list', {}),
  current: () => callService('window', 'current', {}),
};

/** Granted to the window "main" only. */
export const processService = {
  restart: () => done(callService('process', 'restart', {})),
};

/** Granted to the window "main" only. */
export const updaterService = {
  check: (): Promise<UpdateCheck | null> => callService('updater', 'check', {}),
  /** Hands every "updater:progress" payload to `onProgress` while the download runs. */
  async downloadAndInstall(onProgress: EventHandler): Promise<void> {
    const unlisten = await listen('updater:progress', onProgress);
    try {
      await callService('updater', 'downloadAndInstall', {});
    } finally {
      await unlisten();
    }
  },
};

export interface CredentialItem {
  readonly service: string;
  readonly account: string;
}

export const credentialsService = {
  /** Null when the credential store holds no secret for the item. */
  get: (item: CredentialItem) => callService('credentials', 'get', { service: item.service, account: item.account }),
  set: (item: CredentialItem, secret: string) => done(callService('credentials', 'set', { service: item.service, account: item.account, secret })),
  delete: (item: CredentialItem) => callService('credentials', 'delete', { service: item.service, account: item.account }),
};
