// The SELF page's work on one trait's files: muting through the canonical validator, deleting
// with a snapshot, and restoring that snapshot. Each function either completes or leaves the
// trait's files as they were before it started.
//
// The snapshot holds bytes, not text: the shell reads text with invalid UTF-8 replaced, so a
// text snapshot could not promise to put back exactly what was deleted.

import { fsService } from '../../shell';
import type { CrystalGate } from '../crystalGate';
import { renderNote } from '../crystallize/ShellCoreAdapter';
import { isotope_folder, traitFrontMatter } from '../isotopes/isotopeTraits';
import { joinVault, shell_trait_files, type TraitFiles } from '../isotopes/traitFiles';
import { checkIsotopeId, format_legacy_error, isPrivateOrigin, originPath, private_origin_error } from './selfRules';

export interface SelfFiles extends TraitFiles {
  readBytes(path: string): Promise<Uint8Array>;
  writeBytes(path: string, bytes: Uint8Array): Promise<void>;
  remove(path: string): Promise<void>;
}

export const shell_self_files: SelfFiles = {
  ...shell_trait_files,
  readBytes: (path) => fsService.readFile(path),
  writeBytes: (path, bytes) => fsService.writeFile(path, bytes),
  remove: (path) => fsService.remove(path),
};

export interface TraitSnapshot {
  readonly id: string;
  readonly markdown: Uint8Array;
  /** Null when the trait had no `.vec` file. */
  readonly vector: Uint8Array | null;
}

export function traitPaths(vaultPath: string, id: string): { md: string; vec: string } {
  checkIsotopeId(id);
  const folder = joinVault(vaultPath, isotope_folder);
  return { md: `${folder}/${id}.md`, vec: `${folder}/${id}.vec` };
}

/**
 * Mutes or unmutes one trait. A trait from a private folder is refused before anything leaves
 * the device (its text would go to the validator); the new text is written only once the
 * validator accepted it. Answers "noop" when the file already says what was asked.
 */
export async function setTraitMuted(vaultPath: string, id: string, muted: boolean, files: SelfFiles, gate: CrystalGate): Promise<'written' | 'noop'> {
  const { md } = traitPaths(vaultPath, id);
  const parsed = traitFrontMatter(await files.readText(md));
  if (!parsed) throw new Error(`trait ${id} has no readable front matter`);
  const { record, body } = parsed;
  if (isPrivateOrigin(vaultPath, originPath(record['quor:origin_source']))) throw new Error(private_origin_error);
  if ((record['isotope:muted'] === true) === muted) return 'noop';
  const next = { ...record };
  if (muted) next['isotope:muted'] = true;
  else delete next['isotope:muted'];
  const text = renderNote(next, body);
  const verdict = await gate(text);
  if (!verdict.ok) {
    console.error('[MirrorSelf] validator refused the muted trait:', id, verdict.error);
    throw new Error(format_legacy_error);
  }
  await files.writeText(md, text);
  return 'written';
}

/** Deletes the trait's `.md`, then its `.vec`; answers what was there. A `.vec` that will not go is left. */
export async function deleteTraitFiles(vaultPath: string, id: string, files: SelfFiles): Promise<TraitSnapshot> {
  const { md, vec } = traitPaths(vaultPath, id);
  const markdown = await files.readBytes(md);
  const vector = (await files.exists(vec)) ? await files.readBytes(vec) : null;
  await files.remove(md);
  if (vector !== null) {
    await files.remove(vec).catch((err: unknown) => console.warn('[MirrorSelf] trait vector left behind:', id, err));
  }
  return { id, markdown, vector };
}

/** Puts both files back as they were; when the `.vec` cannot be written the `.md` is taken away again. */
export async function restoreTraitFiles(vaultPath: string, snapshot: TraitSnapshot, files: SelfFiles): Promise<void> {
  const { md, vec } = traitPaths(vaultPath, snapshot.id);
  await files.mkdir(joinVault(vaultPath, isotope_folder));
  await files.writeBytes(md, snapshot.markdown);
  if (snapshot.vector === null) return;
  try {
    await files.writeBytes(vec, snapshot.vector);
  } catch (err) {
    await files.remove(md).catch(() => undefined);
    throw err;
  }
}
