// The legacy route's persona files: one Markdown file per persona in the vault's persona folder.
// A name read from the settings file is outside input, so it must pass the persona name rule
// before it is joined into a path: a name like "../../x" would otherwise read any file the
// shell's scope allows into the chat's system prompt.

import { fsService } from '../shell';
import { isValidPersonaName } from '../settings';

export const prompts_folder = 'QUORVANTIS/system-prompts';

/** The file of persona `name` in `vaultPath`, or null when the name is not a valid persona name. */
export function personaFilePath(vaultPath: string, name: string): string | null {
  if (!isValidPersonaName(name)) return null;
  return `${vaultPath.replace(/\/+$/, '')}/${prompts_folder}/${name}.md`;
}

/**
 * The text of the active persona at start, or null to keep the default text: when the name is
 * not a valid persona name (logged) or its file does not exist. A read failure is logged and
 * answers null.
 */
export async function readActivePersonaText(vaultPath: string, activePrompt: string): Promise<string | null> {
  const path = personaFilePath(vaultPath, activePrompt);
  if (path === null) {
    console.warn('[App] Ignoring stored activePrompt that is not a valid persona name:', JSON.stringify(activePrompt));
    return null;
  }
  try {
    if (!(await fsService.exists(path))) return null;
    return await fsService.readTextFile(path);
  } catch (err) {
    console.error('[App] Failed to load prompt content:', err);
    return null;
  }
}
