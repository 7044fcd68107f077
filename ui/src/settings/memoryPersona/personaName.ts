// The persona name rule, the page's copy of the core's: a persona name becomes a file name in
// the vault's persona folder, so anything that could leave that folder, hide behind a device
// name or be confused with the ".md" extension is refused. The page lets the C1 controls
// (U+0080 to U+009F) through; the core refuses them itself.

const max_code_points = 120;
const reserved_device_name = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\..*)?$/s;
// Controls U+0000–U+001F and U+007F, and the characters no file name may carry.
// eslint-disable-next-line no-control-regex
const forbidden_character = /[\u0000-\u001f\u007f/\\:*?"<>|]/;

export const invalid_persona_name = 'Invalid Persona name.';

/** Answers the name when it is a valid persona name; throws a TypeError otherwise. */
export function validatePersonaName(name: unknown): string {
  if (typeof name !== 'string') throw new TypeError(invalid_persona_name);
  const normalised = name.normalize('NFC').trim();
  const valid =
    normalised === name &&
    name !== '' &&
    [...name].length <= max_code_points &&
    !name.endsWith('.') &&
    !reserved_device_name.test(name.toLocaleUpperCase('en-US')) &&
    !forbidden_character.test(name) &&
    !name.toLocaleLowerCase('en-US').endsWith('.md');
  if (!valid) throw new TypeError(invalid_persona_name);
  return name;
}

export function isValidPersonaName(name: unknown): name is string {
  try {
    validatePersonaName(name);
    return true;
  } catch {
    return false;
  }
}
