// Personas (system prompts kept in the vault): what other features may import.

export { personaFilePath, prompts_folder, readActivePersonaText } from './personaFiles';
export { invalid_persona_name, isValidPersonaName, validatePersonaName } from './personaName';
