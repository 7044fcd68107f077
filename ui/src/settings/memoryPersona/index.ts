// The memory and persona vertical: per-vault typed settings for the memory retrieval mode and the
// active persona, their adoption from the legacy keys, the clients of the persona and claim
// commands, and the controllers that run every change as a small transaction.

export * from './definitions';
export {
  createMemoryPersonaNativeClaimSession,
  createPersonaSession,
  createPersonaVaultResourceSession,
  type PersonaSession,
  type PersonaVaultResourceSession,
} from './sessions';
export { MemoryPersonaPromotionError, promoteMemoryPersonaVault } from './promotion';
export { MemoryRetrievalController, PersonaController, resourceError } from './controllers';
export { invalid_persona_name, isValidPersonaName, validatePersonaName } from './personaName';
