// Personas (system prompts kept in the vault): what other features may import.

export { personaFilePath, prompts_folder, readActivePersonaText } from './personaFiles';
export { invalid_persona_name, isValidPersonaName, validatePersonaName } from '../settings';
export {
  addPersona,
  cleanLegacyPersonaName,
  DEFAULT_PROMPT_CONTENT,
  DEFAULT_PROMPT_NAME,
  deleteActivePersona,
  effectiveSystemPrompt,
  listPersonas,
  loadPersonaSection,
  selectPersona,
} from './personaRoute';
export { PersonaSection } from './PersonaSection';
export { classifyPersonaVaultPath } from './personaPaths';
export { failOnPersonaResult, persona_service, type PersonaService, type PersonaServiceResult } from './personaService';
