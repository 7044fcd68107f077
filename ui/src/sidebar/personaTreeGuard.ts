// The file tree's generic file operations near the vault's persona folder while the memory and
// persona vertical is active: a persona file is created, duplicated, renamed and deleted through
// the persona controller (which keeps the active-persona pointer and the file in step), and any
// other path of the persona authority is refused before the tree touches the disk. With the
// vertical off every path is left to the generic writer.

import { classifyPersonaVaultPath, failOnPersonaResult, persona_service, type PersonaService } from '../persona';
import { isMemoryPersonaVerticalActive } from '../settings';

export interface TreePersonaGuard {
  active(): boolean;
  readonly service: Pick<PersonaService, 'createPersona' | 'duplicatePersona' | 'renamePersona' | 'deletePersona'>;
}

export const tree_persona_guard: TreePersonaGuard = { active: isMemoryPersonaVerticalActive, service: persona_service };

export const persona_tree_messages = {
  move: 'Persona authority paths cannot be moved through the generic file writer.',
  drop_target: '[Sidebar] External drop refused for Persona authority target:',
  drop_write: 'External drop cannot write Persona authority paths.',
  new_file: 'Invalid Persona authority target',
  new_folder: 'Folders cannot be created inside Persona authority paths.',
  duplicate_folder: 'Persona authority directories cannot be duplicated.',
  duplicate_file: 'Persona authority resources require the closed duplicate writer.',
  rename_target: 'Invalid Persona target',
  rename: 'Persona authority paths cannot be renamed through the generic file writer.',
  delete: 'Persona authority paths cannot be deleted through the generic file writer.',
} as const;

type Road = 'persona' | 'ordinary';

const on = (vaultPath: string | null, guard: TreePersonaGuard): vaultPath is string => vaultPath !== null && guard.active();
const isOrdinary = (vaultPath: string, path: string) => classifyPersonaVaultPath(vaultPath, path).kind === 'ordinary';
const resourceName = (vaultPath: string, path: string) => {
  const place = classifyPersonaVaultPath(vaultPath, path);
  return place.kind === 'resource' ? place.name : null;
};

/** Throws unless every path is ordinary (or the vertical is off). */
export function requireOrdinaryPaths(vaultPath: string | null, paths: readonly string[], message: string, guard = tree_persona_guard): void {
  if (!on(vaultPath, guard)) return;
  if (paths.some((path) => !isOrdinary(vaultPath, path))) throw new Error(message);
}

/** Whether outside files may be dropped on `folder`; a refusal is logged and drops nothing. */
export function externalDropFolderAllowed(vaultPath: string | null, folder: string, guard = tree_persona_guard): boolean {
  if (!on(vaultPath, guard) || isOrdinary(vaultPath, folder)) return true;
  console.warn(persona_tree_messages.drop_target, folder);
  return false;
}

export async function newFileThroughPersonaGuard(vaultPath: string | null, path: string, guard = tree_persona_guard): Promise<Road> {
  if (!on(vaultPath, guard) || isOrdinary(vaultPath, path)) return 'ordinary';
  const name = resourceName(vaultPath, path);
  if (name === null) throw new Error(persona_tree_messages.new_file);
  failOnPersonaResult(await guard.service.createPersona(vaultPath, name, ''));
  return 'persona';
}

export async function duplicateThroughPersonaGuard(
  vaultPath: string | null,
  source: string,
  copy: string,
  isDir: boolean,
  guard = tree_persona_guard,
): Promise<Road> {
  if (!on(vaultPath, guard)) return 'ordinary';
  if (isDir) {
    if (!isOrdinary(vaultPath, source)) throw new Error(persona_tree_messages.duplicate_folder);
    return 'ordinary';
  }
  const from = resourceName(vaultPath, source);
  const to = resourceName(vaultPath, copy);
  if (from !== null && to !== null) {
    failOnPersonaResult(await guard.service.duplicatePersona(vaultPath, from, to));
    return 'persona';
  }
  requireOrdinaryPaths(vaultPath, [source, copy], persona_tree_messages.duplicate_file, guard);
  return 'ordinary';
}

export async function renameThroughTreePersonaGuard(vaultPath: string | null, from: string, to: string, guard = tree_persona_guard): Promise<Road> {
  if (!on(vaultPath, guard)) return 'ordinary';
  const source = resourceName(vaultPath, from);
  if (source !== null) {
    const target = resourceName(vaultPath, to);
    if (target === null) throw new Error(persona_tree_messages.rename_target);
    failOnPersonaResult(await guard.service.renamePersona(vaultPath, source, target));
    return 'persona';
  }
  requireOrdinaryPaths(vaultPath, [from, to], persona_tree_messages.rename, guard);
  return 'ordinary';
}

export async function deleteThroughPersonaGuard(vaultPath: string | null, path: string, guard = tree_persona_guard): Promise<Road> {
  if (!on(vaultPath, guard) || isOrdinary(vaultPath, path)) return 'ordinary';
  const name = resourceName(vaultPath, path);
  if (name === null) throw new Error(persona_tree_messages.delete);
  failOnPersonaResult(await guard.service.deletePersona(vaultPath, name));
  return 'persona';
}
