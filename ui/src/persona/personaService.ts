// The persona calls the editor, the file tree and the persona section make while the memory and
// persona vertical is active: each goes to the settings main entry, which runs it on the bound
// vault's persona controller. Every answer is a result value; with the vertical off the entry
// refuses without writing anything.

import {
  createPersona,
  deletePersona,
  duplicatePersona,
  renamePersona,
  selectPersona,
  writeMemoryRetrievalMode,
  writePersonaContent,
  type MemoryPersonaResult,
} from '../settings';

export type PersonaServiceResult = MemoryPersonaResult;

export interface PersonaService {
  selectPersona(vaultPath: string, name: string): Promise<PersonaServiceResult>;
  createPersona(vaultPath: string, name: string, content: string): Promise<PersonaServiceResult>;
  duplicatePersona(vaultPath: string, source: string, target: string): Promise<PersonaServiceResult>;
  writePersonaContent(vaultPath: string, name: string, content: string): Promise<PersonaServiceResult>;
  deletePersona(vaultPath: string, name: string): Promise<PersonaServiceResult>;
  renamePersona(vaultPath: string, from: string, to: string): Promise<PersonaServiceResult>;
  writeMemoryRetrievalMode(vaultPath: string, mode: string): Promise<PersonaServiceResult>;
}

export const persona_service: PersonaService = Object.freeze({
  selectPersona,
  createPersona,
  duplicatePersona,
  writePersonaContent,
  deletePersona,
  renamePersona,
  writeMemoryRetrievalMode,
});

/** Raises a failed answer as an error carrying its code, for the callers that throw. */
export function failOnPersonaResult(result: PersonaServiceResult): void {
  if (!result.ok) throw new Error(result.error);
}
