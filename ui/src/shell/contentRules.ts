// Rules that recognise content the system made itself or clipped from the web, so the memory
// services neither feed their own output back into memory nor treat a clipping as the user's
// own writing; and the conversion of a presentation chat file into readable text.

/** Folders whose files the system generates. */
export const AI_SYSTEM_DIRS: readonly string[] = [
  'QUORVANTIS/crystals/',
  'QUORVANTIS/system-prompts/',
  'QUORVANTIS_Audio/',
  'QUORVANTIS_Prism/',
  'Zevur Ovid/',
];

const toSlashes = (path: string) => path.replace(/\\/g, '/');

export function isAiSystemGenerated(path: string): boolean {
  const slashed = toSlashes(path);
  return AI_SYSTEM_DIRS.some((dir) => slashed.includes(`/${dir}`));
}

/**
 * Whether `originPath` lies in the vault, judged by the vault folder's name appearing as a
 * component of the origin. Answers true when either side is unknown, so a missing origin never
 * hides a note.
 */
export function originInVault(originPath: string, vaultPath: string): boolean {
  const parts = toSlashes(vaultPath).replace(/\/+$/, '').split('/');
  const name = parts[parts.length - 1] ?? '';
  if (name === '' || originPath === '') return true;
  return toSlashes(originPath).includes(`/${name}/`);
}

const front_matter_pattern = /^---\r?\n([\s\S]*?)\r?\n---/;
const source_line_pattern = /^source:[ \t]*(.*)$/gm;

/** A note whose front matter names a web `source:`, as web clippers write it. */
export function isClippedContent(text: string): boolean {
  const block = front_matter_pattern.exec(text)?.[1];
  if (block === undefined) return false;
  for (const match of block.matchAll(source_line_pattern)) {
    const value = (match[1] ?? '').trim().replace(/^["']/, '');
    if (/^https?:\/\//i.test(value)) return true;
  }
  return false;
}

export function isPrismChatJson(path: string): boolean {
  return path.endsWith('.json') && (path.includes('/QUORVANTIS_Prism/chat/') || path.includes('\\QUORVANTIS_Prism\\chat\\'));
}

/** The conversation of a presentation chat file as Markdown blocks; "" for anything else. */
export function serializePrismChat(jsonText: string): string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(jsonText);
  } catch {
    return '';
  }
  const messages = (parsed as { directorMessages?: unknown } | null)?.directorMessages;
  if (!Array.isArray(messages)) return '';
  const blocks: string[] = [];
  for (const message of messages) {
    if (typeof message !== 'object' || message === null) continue;
    const { role, content } = message as { role?: unknown; content?: unknown };
    if (typeof content !== 'string' || content.trim() === '') continue;
    blocks.push(`${role === 'user' ? '## User' : '## Assistant'}\n${content.trim()}`);
  }
  return blocks.join('\n\n');
}

/** The text the memory services should read for a file. */
export function prepSourceContent(path: string, text: string): string {
  return isPrismChatJson(path) ? serializePrismChat(text) : text;
}
