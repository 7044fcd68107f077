// File work of the editor: the auto-save write, renaming from the tab strip, copying dropped
// files in, creating a note for an unresolved link, and choosing where a conflicting text is
// kept. Markdown names always come from the core's name authority; nothing here ever replaces
// an existing file.

import { baseNameOf, joinPath, parentOf } from '../filetree';
import { sha256Hex } from '../export';
import { announcePathMoved, fsService, invoke, useAppStore, type DocumentSaveRequest } from '../shell';
import { resolveVaultMarkdownName, vaultRelativeForNames, withResolvedBasename } from '../sidebar';
import { clearFileListCache, isMediaFile, isSingleComponentName, renamedFileName } from '../vault';
import type { SaveAnswer } from './documentSaver';
import { dropAllowedByPersonaGuard, type PersonaGuard, persona_guard, renameThroughPersonaGuard, writeThroughPersonaGuard } from './personaGuard';

const isMarkdown = (name: string) => name.toLowerCase().endsWith('.md');

function numbered(name: string, suffix: string): string {
  const dot = name.lastIndexOf('.');
  return dot <= 0 ? `${name}${suffix}` : `${name.slice(0, dot)}${suffix}${name.slice(dot)}`;
}

/** `folder/name`, or "name 2", "name 3"… when taken. */
export async function freeFilePath(folder: string, name: string): Promise<string> {
  let candidate = joinPath(folder, name);
  for (let n = 2; await fsService.exists(candidate); n++) candidate = joinPath(folder, numbered(name, ` ${n}`));
  return candidate;
}

/** Where a text that would overwrite someone else's change is kept instead. */
export async function conflictCopyPath(vaultPath: string | null, path: string): Promise<string> {
  const name = numbered(baseNameOf(path), ' (conflicted copy)');
  if (vaultPath && isMarkdown(name)) {
    const answer = await resolveVaultMarkdownName(vaultPath, name, 'create_unique');
    return joinPath(parentOf(path), answer.resolved_name);
  }
  return freeFilePath(parentOf(path), name);
}

export type TabRenameResult = { readonly ok: true; readonly path: string } | { readonly ok: false; readonly reason: 'cancelled' | 'conflict' | 'failed' };

/**
 * The path a tab's typed name gives (trimmed, the old extension kept unless another was typed);
 * null when it cancels (empty, unchanged or not one name).
 */
export function tabRenameTarget(oldPath: string, typed: string): string | null {
  const name = renamedFileName(baseNameOf(oldPath), typed);
  if (name === baseNameOf(oldPath) || !isSingleComponentName(name)) return null;
  return withResolvedBasename(oldPath, name);
}

// A new spelling in other letter case names the same file on a disk that ignores case, whose
// folder lists only the old spelling; on a disk that heeds case a listed new spelling is a second
// file, which the rename would replace.
async function listsExactName(path: string): Promise<boolean> {
  const name = baseNameOf(path);
  return (await fsService.readDir(parentOf(path))).some((entry) => entry.name === name);
}

export async function renameFromTab(vaultPath: string | null, oldPath: string, typed: string, guard: PersonaGuard = persona_guard): Promise<TabRenameResult> {
  const target = tabRenameTarget(oldPath, typed);
  if (target === null) return { ok: false, reason: 'cancelled' };
  const name = baseNameOf(target);
  try {
    if (isMarkdown(name) && vaultPath) {
      try {
        await resolveVaultMarkdownName(vaultPath, name, 'fail', oldPath);
      } catch (err) {
        console.warn('[Editor] Rename conflict:', err);
        return { ok: false, reason: 'conflict' };
      }
    }
    const caseOnly = target.toLowerCase() === oldPath.toLowerCase();
    if (await (caseOnly ? listsExactName(target) : fsService.exists(target))) {
      console.warn('[Editor] Rename conflict:', target);
      return { ok: false, reason: 'conflict' };
    }
    // One rename, never copy-then-delete: a half-done fallback could leave two notes with the
    // same identity or lose the original when the removal fails after a partial copy.
    if ((await renameThroughPersonaGuard(vaultPath, oldPath, target, guard)) === 'ordinary') await fsService.rename(oldPath, target);
    announcePathMoved(oldPath, target);
    return { ok: true, path: target };
  } catch (err) {
    console.error('[Editor] Tab rename failed:', err);
    return { ok: false, reason: 'failed' };
  }
}

/** The revision the core gives a file holding exactly `text`. */
export async function textRevision(text: string): Promise<string> {
  return `sha256:${await sha256Hex(text)}`;
}

/**
 * The auto-save write: a persona file through the persona service, any other file of the vault
 * by the core's compare-and-write, bound to `base` (the text the editor last loaded or wrote;
 * null when it expects no file).
 */
export async function saveDocumentText(
  vaultPath: string | null,
  path: string,
  text: string,
  base: string | null,
  guard: PersonaGuard = persona_guard,
): Promise<SaveAnswer> {
  if ((await writeThroughPersonaGuard(vaultPath, path, text, guard)) === 'persona') return { kind: 'written' };
  if (!vaultPath) throw new Error(`No vault is open to save ${path} in`);
  const request: DocumentSaveRequest = {
    path: vaultRelativeForNames(vaultPath, path),
    content: text,
    expected_revision: base === null ? null : await textRevision(base),
  };
  await fsService.mkdir(parentOf(path), { recursive: true });
  const answer = await invoke('vault_save_document_for_ui', { request, vaultPath });
  return { kind: answer.disposition === 'conflict' ? 'conflict' : 'written' };
}

/** Copies dropped files next to the document (media into "assets"); answers the embeds to insert. */
export async function copyDroppedFiles(
  vaultPath: string | null,
  documentPath: string,
  sources: readonly string[],
  guard: PersonaGuard = persona_guard,
): Promise<string[]> {
  const folder = parentOf(documentPath);
  const embeds: string[] = [];
  if (!dropAllowedByPersonaGuard(vaultPath, folder, 'directory', guard)) return embeds;
  for (const source of sources) {
    try {
      const name = baseNameOf(source) || 'file';
      const targetFolder = isMediaFile(name) ? joinPath(folder, 'assets') : folder;
      const target =
        isMarkdown(name) && vaultPath
          ? joinPath(targetFolder, (await resolveVaultMarkdownName(vaultPath, name, 'create_unique')).resolved_name)
          : await freeFilePath(targetFolder, name);
      if (!dropAllowedByPersonaGuard(vaultPath, targetFolder, 'directory', guard) || !dropAllowedByPersonaGuard(vaultPath, target, 'path', guard)) continue;
      await fsService.mkdir(targetFolder, { recursive: true });
      if (await fsService.exists(target)) throw new Error(`Drop target exists: ${target}`);
      await fsService.copyFile(source, target);
      clearFileListCache();
      embeds.push(`![[${baseNameOf(target)}]]\n`);
    } catch (err) {
      console.error('[Editor] Drop file failed:', source, err);
    }
  }
  return embeds;
}

export function newNoteText(title: string, now = new Date()): string {
  return `---\ntype: note\ncreated: ${now.toISOString().slice(0, 10)}\n---\n\n# ${title}\n`;
}

/** Creates the note a link names at the vault root; answers its path. */
export async function createLinkedNote(vaultPath: string, name: string): Promise<string> {
  const requested = `${name.trim()}.md`;
  const answer = await resolveVaultMarkdownName(vaultPath, requested, 'fail');
  const path = joinPath(vaultPath, answer.resolved_name);
  if (await fsService.exists(path)) throw new Error(`Note exists: ${path}`);
  await fsService.writeTextFile(path, newNoteText(answer.resolved_name.replace(/\.md$/i, '')));
  clearFileListCache();
  return path;
}

/** Every file of the vault, skipping dot-named entries. */
export async function listVaultFiles(vaultPath: string): Promise<string[]> {
  const files: string[] = [];
  const walk = async (folder: string) => {
    for (const entry of await fsService.readDir(folder)) {
      if (entry.name.startsWith('.')) continue;
      const path = joinPath(folder, entry.name);
      if (entry.isDirectory && !entry.isSymlink) await walk(path);
      else if (entry.isFile) files.push(path);
    }
  };
  await walk(vaultPath);
  return files;
}

export function activeVault(): string | null {
  return useAppStore.getState().vaultPath;
}
