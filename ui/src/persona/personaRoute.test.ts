import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { createFakeStoreFiles, forgetSettingsFile, initialAppData, installFakeShell, useAppStore } from '../shell';
import type { DirEntry } from '../shell';
import { setSanctumRoots } from '../memory';
import {
  addPersona,
  cleanLegacyPersonaName,
  DEFAULT_PROMPT_CONTENT,
  deleteActivePersona,
  effectiveSystemPrompt,
  listPersonas,
  loadPersonaSection,
} from './personaRoute';

const folder = '/v/QUORVANTIS/system-prompts';

/** The shell's fs service over a map of files; folders exist once something was made in them. */
function fakeFs(initial: Record<string, string> = {}) {
  const files = new Map(Object.entries(initial));
  const folders = new Set<string>(['/v']);
  const addParents = (path: string) => {
    for (let at = path.lastIndexOf('/'); at > 0; at = path.lastIndexOf('/', at - 1)) folders.add(path.slice(0, at));
  };
  for (const path of files.keys()) addParents(path);
  const handlers = {
    exists: ({ path }: { path: string }) => files.has(path) || folders.has(path),
    readTextFile: ({ path }: { path: string }) => {
      const text = files.get(path);
      if (text === undefined) throw `not found: ${path}`;
      return text;
    },
    writeTextFile: ({ path, contents }: { path: string; contents: string }) => {
      addParents(path);
      files.set(path, contents);
      return null;
    },
    mkdir: ({ path }: { path: string }) => {
      addParents(`${path}/x`);
      return null;
    },
    remove: ({ path }: { path: string }) => {
      files.delete(path);
      return null;
    },
    readDir: ({ path }: { path: string }): DirEntry[] => {
      if (!folders.has(path)) throw `not a folder: ${path}`;
      const names = new Set<string>();
      const entries: DirEntry[] = [];
      for (const file of [...files.keys()].sort()) {
        if (!file.startsWith(`${path}/`)) continue;
        const rest = file.slice(path.length + 1);
        const name = rest.split('/')[0]!;
        if (names.has(name)) continue;
        names.add(name);
        entries.push({ name, isFile: !rest.includes('/'), isDirectory: rest.includes('/'), isSymlink: false });
      }
      return entries;
    },
  };
  return { files, handlers };
}

let restore: (() => void) | undefined;
beforeEach(() => {
  useAppStore.setState(initialAppData);
  useAppStore.getState().setVaultPath('/v');
});
afterEach(() => {
  forgetSettingsFile();
  restore?.();
});

function shell(initial: Record<string, string> = {}) {
  const fs = fakeFs(initial);
  const store = createFakeStoreFiles({ 'quorvantis-config.json': {} });
  restore = installFakeShell({ services: { fs: fs.handlers as never, store: store.handlers } }).restore;
  return { fs, store };
}

describe('persona list and names', () => {
  it('lists Markdown files by base name in code-unit order', async () => {
    shell({ [`${folder}/b.md`]: '', [`${folder}/A.md`]: '', [`${folder}/notes.md.md`]: '', [`${folder}/x.mdy.md`]: '', [`${folder}/readme.txt`]: '' });
    expect(await listPersonas('/v')).toEqual(['A', 'b', 'notes.md', 'x.mdy']);
  });

  it.each([
    [' a/b ', 'ab'],
    ['x:y*z?', 'xyz'],
    ['  <|>  ', ''],
    ['a /b', 'a b'],
  ])('cleans %j to %j', (typed, name) => expect(cleanLegacyPersonaName(typed)).toBe(name));
});

describe('persona section actions', () => {
  it('the first visit creates the folder with The Architect', async () => {
    const { fs } = shell();
    const loaded = await loadPersonaSection('/v');
    expect(fs.files.get(`${folder}/The Architect.md`)).toBe(DEFAULT_PROMPT_CONTENT);
    expect(loaded.names).toEqual(['The Architect']);
  });

  it('adding " a/b " creates ab.md and saves it as active; an empty text writes the default', async () => {
    const { fs, store } = shell({ [`${folder}/The Architect.md`]: 'x' });
    expect(await addPersona('/v', ' a/b ', '')).toBe('ab');
    expect(fs.files.get(`${folder}/ab.md`)).toBe(DEFAULT_PROMPT_CONTENT);
    expect(store.saved('quorvantis-config.json')).toMatchObject({ activePrompt: 'ab' });
    expect(useAppStore.getState().settings.activePrompt).toBe('ab');
    expect(await addPersona('/v', '   ', 'text')).toBeNull();
  });

  it('deleting the active one of three activates the next and saves it', async () => {
    const { fs, store } = shell({ [`${folder}/A.md`]: 'a', [`${folder}/B.md`]: 'b', [`${folder}/C.md`]: 'c' });
    useAppStore.getState().updateSettings({ activePrompt: 'A' });
    await deleteActivePersona('/v', ['A', 'B', 'C']);
    expect(fs.files.has(`${folder}/A.md`)).toBe(false);
    expect(useAppStore.getState().settings).toMatchObject({ activePrompt: 'B', systemPrompt: 'b' });
    expect(store.saved('quorvantis-config.json')).toMatchObject({ activePrompt: 'B' });
  });

  it('never deletes the only persona', async () => {
    const { fs } = shell({ [`${folder}/A.md`]: 'a' });
    useAppStore.getState().updateSettings({ activePrompt: 'A' });
    await deleteActivePersona('/v', ['A']);
    expect(fs.files.has(`${folder}/A.md`)).toBe(true);
  });
});

describe('effectiveSystemPrompt', () => {
  it.each([
    ['legacy', 'text'],
    ['ready', 'text'],
    ['', 'text'],
    ['recovering', ''],
    ['poisoned', ''],
    ['unbound', ''],
  ])('in the state %j answers %j', (state, expected) => {
    setSanctumRoots([], '/v');
    expect(effectiveSystemPrompt({ systemPrompt: 'text', personaAuthorityState: state, activePrompt: 'A' }, '/v')).toBe(expected);
  });

  it('answers nothing while the persona file lies in a private folder', () => {
    setSanctumRoots(['/v/QUORVANTIS'], '/v');
    expect(effectiveSystemPrompt({ systemPrompt: 'private text', personaAuthorityState: 'legacy', activePrompt: 'A' }, '/v')).toBe('');
    setSanctumRoots([], '/v');
    expect(effectiveSystemPrompt({ systemPrompt: 'text', personaAuthorityState: 'legacy', activePrompt: 'A' }, '/v')).toBe('text');
  });
});
