// The persona service calls the editor and the sidebar make while the persona feature is active.
// The persona domain that carries them out belongs to the settings runtime; this build has no
// such runtime (its persona feature is never active), so every call is refused, as the service
// refuses whenever the feature is off, and nothing is written.

export type PersonaServiceResult =
  | { readonly ok: true }
  | { readonly ok: false; readonly error: string; readonly retryable: boolean; readonly durable: 'unchanged' };

export interface PersonaService {
  writePersonaContent(vaultPath: string, name: string, content: string): Promise<PersonaServiceResult>;
  renamePersona(vaultPath: string, from: string, to: string): Promise<PersonaServiceResult>;
}

const unbound: PersonaServiceResult = { ok: false, error: 'vault-context-unbound', retryable: false, durable: 'unchanged' };

export const persona_service: PersonaService = {
  writePersonaContent: async () => unbound,
  renamePersona: async () => unbound,
};
