// The legacy persona route: the persona list of the vault's persona folder, the name cleaning of
// names the user types, the text the chat sends, and the actions of the persona section. Files
// are read and written through `shellFS`; the active name lives in the settings file under
// "activePrompt" and the active text in the store's record.

import { isSanctumPath } from '../memory';
import type { AppSettings } from '../shell';
import { default_system_prompt, useAppStore } from '../shell';
import { saveSetting } from '../shell';
import { shellFS, type ShellFileService } from '../shell';
import { fsService } from '../shell';
import { prompts_folder } from './personaFiles';

export const DEFAULT_PROMPT_NAME = 'The Architect';
export const DEFAULT_PROMPT_CONTENT = default_system_prompt;

export function personaFolder(vaultPath: string): string {
  return `${vaultPath.replace(/\/+$/, '')}/${prompts_folder}`;
}

export function legacyPersonaFile(vaultPath: string, name: string): string {
  return `${personaFolder(vaultPath)}/${name}.md`;
}

/** Trims first, then drops the characters no file name may hold; the result may end in a space. */
export function cleanLegacyPersonaName(typed: string): string {
  return typed.trim().replace(/[\\/:*?"<>|]/g, '');
}

/** The persona names of the folder: Markdown files by base name, in UTF-16 order. */
export async function listPersonas(vaultPath: string, fs: ShellFileService = shellFS): Promise<string[]> {
  const files = await fs.listFiles(personaFolder(vaultPath));
  return files
    .map((path) => path.slice(path.lastIndexOf('/') + 1))
    .filter((name) => name.endsWith('.md'))
    .map((name) => name.slice(0, -'.md'.length))
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

/**
 * The persona text the chat sends with a turn. A persona kept in a private folder answers the
 * empty text, so no private text leaves with a chat turn; so does any authority state but
 * "legacy", "ready" or none.
 */
export function effectiveSystemPrompt(
  settings: Pick<AppSettings, 'systemPrompt' | 'personaAuthorityState' | 'activePrompt'>,
  vaultPath: string | null = useAppStore.getState().vaultPath,
): string {
  const state = settings.personaAuthorityState;
  if (state !== undefined && state !== '' && state !== 'legacy' && state !== 'ready') return '';
  if (vaultPath && settings.activePrompt && isSanctumPath(legacyPersonaFile(vaultPath, settings.activePrompt))) return '';
  return settings.systemPrompt;
}

export interface PersonaLoad {
  readonly names: readonly string[];
  readonly text: string | null;
}

/** Creates the folder with the default persona on first use, then lists and reads the active one. */
export async function loadPersonaSection(vaultPath: string, fs: ShellFileService = shellFS): Promise<PersonaLoad> {
  const folder = personaFolder(vaultPath);
  if (!(await fs.exists(folder))) {
    await fsService.mkdir(folder, { recursive: true });
    await fs.writeFile(legacyPersonaFile(vaultPath, DEFAULT_PROMPT_NAME), DEFAULT_PROMPT_CONTENT);
  }
  const names = await listPersonas(vaultPath, fs);
  const active = useAppStore.getState().settings.activePrompt;
  const file = legacyPersonaFile(vaultPath, active);
  if (!(await fs.exists(file))) return { names, text: null };
  const text = await fs.readFile(file);
  useAppStore.getState().updateSettings({ systemPrompt: text });
  return { names, text };
}

export async function selectPersona(vaultPath: string, name: string, fs: ShellFileService = shellFS): Promise<string> {
  const text = await fs.readFile(legacyPersonaFile(vaultPath, name));
  useAppStore.getState().updateSettings({ activePrompt: name, systemPrompt: text });
  await saveSetting('activePrompt', name);
  return text;
}

export async function savePersonaText(vaultPath: string, text: string, fs: ShellFileService = shellFS): Promise<void> {
  const active = useAppStore.getState().settings.activePrompt;
  await fs.writeFile(legacyPersonaFile(vaultPath, active), text);
  useAppStore.getState().updateSettings({ systemPrompt: text });
}

/** Answers the name added, or null when the typed name leaves nothing. */
export async function addPersona(vaultPath: string, typedName: string, typedText: string, fs: ShellFileService = shellFS): Promise<string | null> {
  if (typedName.trim() === '') return null;
  const name = cleanLegacyPersonaName(typedName);
  if (name === '') return null;
  const content = typedText === '' ? DEFAULT_PROMPT_CONTENT : typedText;
  await fs.writeFile(legacyPersonaFile(vaultPath, name), content);
  useAppStore.getState().updateSettings({ activePrompt: name, systemPrompt: content });
  await saveSetting('activePrompt', name);
  return name;
}

/** Deletes the active persona when another one exists, then activates the first of the others. */
export async function deleteActivePersona(vaultPath: string, names: readonly string[], fs: ShellFileService = shellFS): Promise<void> {
  if (names.length <= 1) return;
  const active = useAppStore.getState().settings.activePrompt;
  const file = legacyPersonaFile(vaultPath, active);
  if (await fs.exists(file)) await fsService.remove(file);
  const next = names.find((name) => name !== active);
  if (next !== undefined) await selectPersona(vaultPath, next, fs);
}
