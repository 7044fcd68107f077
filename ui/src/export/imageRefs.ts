// How an export finds the images of a note: wiki embeds and Markdown images whose reference
// names an image file, and whether such a reference may be read from the vault at all.

export const IMAGE_EXTS: readonly string[] = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'heic', 'bmp', 'tiff'];

/** Lower-cased text after the last "." of the part before any "?" or "#". */
export function imageExtension(ref: string): string {
  const path = ref.split(/[?#]/, 1)[0] ?? '';
  const dot = path.lastIndexOf('.');
  return dot < 0 ? '' : path.slice(dot + 1).toLowerCase();
}

export const hasImageExtension = (ref: string) => IMAGE_EXTS.includes(imageExtension(ref));

const wiki_embed = /!\[\[([^\]|]+)(?:\|([^\]]*))?\]\]/g;

export interface WikiImageEmbed {
  match: string;
  name: string;
  alt: string;
}

export function wikiImageEmbeds(markdown: string): WikiImageEmbed[] {
  const found: WikiImageEmbed[] = [];
  for (const match of markdown.matchAll(wiki_embed)) {
    const name = (match[1] ?? '').trim();
    if (!hasImageExtension(name)) continue;
    found.push({ match: match[0], name, alt: match[2] ?? name });
  }
  return found;
}

/** Whether a path is relative and stays inside the folder it is resolved against. */
export function isSafeRelativePath(ref: string): boolean {
  if (ref === '' || ref.startsWith('/') || /^[A-Za-z]:/.test(ref)) return false;
  if (ref.includes('\\') || ref.includes('\0') || ref.includes('//')) return false;
  return ref.split('/').every((segment) => segment !== '' && segment !== '.' && segment !== '..');
}
