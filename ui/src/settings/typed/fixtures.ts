// Test-only fixtures of the typed settings: a definition with defaults, so each case names only
// the fields that matter, and an in-memory store handle whose operations can be made to fail.

import type { SettingDefinition } from './settingDefinition';
import type { SettingsStoreHandle } from './ShellSettingsDocumentStore';

export function definition(overrides: Partial<SettingDefinition> = {}): SettingDefinition {
  return {
    id: 'appearance.theme.mode',
    owner: 'Appearance',
    domain: 'appearance.theme',
    kind: 'preference',
    scope: 'device',
    platforms: ['macos', 'linux'],
    defaultValue: 'system',
    storageAdapter: 'settings.shell-store.compatibility',
    applyMode: 'instant',
    visibility: 'public',
    syncPolicy: 'local-only',
    searchKeywords: ['theme'],
    resetPolicy: 'resettable',
    introducedIn: '1.1.0',
    ...overrides,
  };
}

export interface MemoryStoreHandle extends SettingsStoreHandle {
  /** The document as of the last successful save. */
  readonly saved: Map<string, unknown>;
  readonly live: Map<string, unknown>;
  /** Operations that fail from now on, by name; a number fails only that many times. */
  readonly failing: Map<string, number>;
  saves: number;
}

export function createMemoryStoreHandle(initial: Record<string, unknown> = {}): MemoryStoreHandle {
  const live = new Map(Object.entries(initial));
  const failing = new Map<string, number>();
  const check = (op: string) => {
    const left = failing.get(op);
    if (left === undefined || left === 0) return;
    failing.set(op, left - 1);
    throw `${op} failed`;
  };
  const handle: MemoryStoreHandle = {
    saved: new Map(live),
    live,
    failing,
    saves: 0,
    get: async (key) => (check('get'), live.has(key) ? structuredClone(live.get(key)) : null),
    has: async (key) => (check('has'), live.has(key)),
    entries: async () => (check('entries'), [...live.entries()]),
    set: async (key, value) => {
      check('set');
      live.set(key, structuredClone(value));
    },
    delete: async (key) => (check('delete'), live.delete(key)),
    save: async () => {
      check('save');
      handle.saves += 1;
      handle.saved.clear();
      for (const [key, value] of live) handle.saved.set(key, value);
    },
    reload: async () => {
      check('reload');
      live.clear();
      for (const [key, value] of handle.saved) live.set(key, value);
    },
  };
  return handle;
}
