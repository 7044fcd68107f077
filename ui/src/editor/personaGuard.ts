// The editor's writes, renames and drops near the persona folder while the persona feature is
// active: a persona file goes through the persona service, any other path of the persona
// authority is refused, and everything else is left to the generic file writer.

import { classifyPersonaVaultPath } from '../persona';
import { failOnPersonaResult, persona_service, type PersonaService } from '../persona';
import { isMemoryPersonaVerticalActive } from '../settings';

export interface PersonaGuard {
  active(): boolean;
  readonly service: Pick<PersonaService, 'writePersonaContent' | 'renamePersona'>;
}

export const persona_guard: PersonaGuard = { active: isMemoryPersonaVerticalActive, service: persona_service };

/** "persona" when the text went through the persona service; "ordinary" when the caller writes it. */
export async function writeThroughPersonaGuard(
  vaultPath: string | null,
  path: string,
  text: string,
  guard: PersonaGuard = persona_guard,
): Promise<'persona' | 'ordinary'> {
  if (!vaultPath || !guard.active()) return 'ordinary';
  const place = classifyPersonaVaultPath(vaultPath, path);
  if (place.kind === 'ordinary') return 'ordinary';
  if (place.kind !== 'resource') throw new Error('Persona authority paths cannot be written through the generic file writer.');
  failOnPersonaResult(await guard.service.writePersonaContent(vaultPath, place.name, text));
  return 'persona';
}

/** "persona" when the persona service renamed it; "ordinary" when the caller renames the file. */
export async function renameThroughPersonaGuard(
  vaultPath: string | null,
  from: string,
  to: string,
  guard: PersonaGuard = persona_guard,
): Promise<'persona' | 'ordinary'> {
  if (!vaultPath || !guard.active()) return 'ordinary';
  const source = classifyPersonaVaultPath(vaultPath, from);
  if (source.kind === 'ordinary') return 'ordinary';
  if (source.kind !== 'resource') throw new Error('Persona authority paths cannot be renamed through the generic file writer.');
  const target = classifyPersonaVaultPath(vaultPath, to);
  if (target.kind !== 'resource') throw new Error('Persona must stay in its authority folder.');
  failOnPersonaResult(await guard.service.renamePersona(vaultPath, source.name, target.name));
  return 'persona';
}

/** Whether a dropped file may land at `target` (a folder or a file path); refusals are logged. */
export function dropAllowedByPersonaGuard(vaultPath: string | null, target: string, what: 'directory' | 'path', guard: PersonaGuard = persona_guard): boolean {
  if (!vaultPath || !guard.active() || classifyPersonaVaultPath(vaultPath, target).kind === 'ordinary') return true;
  console.warn(`[Editor] External drop refused for Persona authority ${what}:`, target);
  return false;
}
