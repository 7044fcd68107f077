// The text rules of crystallization: paragraph numbering with block markers ("^p3"), the
// crystal file name, the back-link stamp, the source type of a note or media file, and the two
// path rules that tie a path to the open vault. Pure functions: the client and Zidov Ovodo
// both lean on them, and the source note is rewritten only through them.

export const crystals_folder = 'QUORVANTIS/crystals';
export const max_media_bytes = 20 * 1024 * 1024;

const mime_types: Readonly<Record<string, string>> = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  heic: 'image/heic',
  webp: 'image/webp',
  gif: 'image/gif',
  mp3: 'audio/mpeg',
  m4a: 'audio/mp4',
  wav: 'audio/wav',
  aac: 'audio/aac',
  ogg: 'audio/ogg',
  flac: 'audio/flac',
  pdf: 'application/pdf',
};

/** True for the media and PDF kinds that are sent as bytes. */
export function isMultimodalExtension(extension: string): boolean {
  return Object.hasOwn(mime_types, extension);
}

export function mimeTypeFor(extension: string): string {
  return mime_types[extension] ?? 'application/octet-stream';
}

export function mediaSourceType(extension: string): 'image' | 'audio' | 'pdf' | 'manual' {
  if (['jpg', 'jpeg', 'png', 'heic', 'webp', 'gif'].includes(extension)) return 'image';
  if (['mp3', 'm4a', 'wav', 'aac', 'ogg', 'flac'].includes(extension)) return 'audio';
  return extension === 'pdf' ? 'pdf' : 'manual';
}

/** A note's source type: its front matter's word, else read from its base name. */
export function noteSourceType(basename: string, declared: unknown): string {
  if (typeof declared === 'string' && declared !== '') return declared;
  const name = basename.toLowerCase();
  if (['voice', 'audio', '录音'].some((word) => name.includes(word))) return 'voice';
  if (['screenshot', '截图'].some((word) => name.includes(word))) return 'screenshot';
  if (['black_hole', 'ufo_', 'quorvant_'].some((word) => name.includes(word))) return 'auto';
  return 'manual';
}

const old_marker = /(?:\n| )\^p\d+$/gm;
const list_item = /^\s*(?:\d+\.|[-*+])\s/;

/**
 * Numbers the paragraphs of `text` (front matter excluded) and marks those `keep` accepts; old
 * markers are removed first, so marking twice gives the same text. Answers the text and how
 * many paragraphs were numbered.
 */
function numberParagraphs(text: string, keep: (n: number) => boolean): { text: string; count: number } {
  const lines = text.replace(old_marker, '').split('\n');
  let fences = 0;
  let count = 0;
  const out: string[] = [];
  for (const line of lines) {
    if (fences < 2 && line.trim() === '---') {
      fences += 1;
      out.push(line);
      continue;
    }
    if (fences === 1 || line.trim() === '') {
      out.push(line);
      continue;
    }
    count += 1;
    if (!keep(count)) out.push(line);
    else if (list_item.test(line)) out.push(line, `^p${count}`);
    else out.push(`${line} ^p${count}`);
  }
  return { text: out.join('\n'), count };
}

/** Every paragraph marked: the text sent for crystallization. */
export function markAllParagraphs(text: string): { text: string; count: number } {
  return numberParagraphs(text, () => true);
}

/** Only the cited paragraphs keep a marker; an empty set removes them all. */
export function markCitedParagraphs(text: string, cited: ReadonlySet<number>): string {
  return numberParagraphs(text, (n) => cited.has(n)).text;
}

/** The paragraph numbers a crystal cites ("^p2", "^p5"). */
export function citedParagraphs(crystalMarkdown: string): Set<number> {
  return new Set([...crystalMarkdown.matchAll(/\^p(\d+)/g)].map((match) => Number(match[1])));
}

/** "Crystal_" + the UTC time as 14 digits + "_" + the cleaned base name (50 characters at most) + ".md". */
export function crystalFileName(sourceBasename: string, now: Date): string {
  const stamp = now.toISOString().replace(/[-:T]/g, '').slice(0, 14);
  const name = sourceBasename
    .replace(/\.md$/i, '')
    .replace(/[/\\:*?"<>|]/g, '_')
    .slice(0, 50);
  return `Crystal_${stamp}_${name}.md`;
}

/**
 * The first of `name`, `name_2`, `name_3`… that `taken` refuses: two forges of one note in one
 * second would otherwise write the second crystal over the first.
 */
export function freeCrystalName(name: string, taken: (candidate: string) => boolean): string {
  if (!taken(name)) return name;
  const stem = name.replace(/\.md$/, '');
  for (let n = 2; ; n += 1) {
    const candidate = `${stem}_${n}.md`;
    if (!taken(candidate)) return candidate;
  }
}

/** The back-link appended to a crystallized note. */
export function crystallizedStamp(crystalRelativePath: string, now: Date): string {
  return `\n\n---\n> ⬡ Crystallized on ${now.toISOString().slice(0, 10)} into [[${crystalRelativePath.replace(/\.md$/, '')}]]`;
}

/** The path without the vault path and its "/", else without a leading "/". */
export function relativeCrystalPath(vaultPath: string, path: string): string {
  const vault = vaultPath.replace(/\/+$/, '');
  if (path.startsWith(`${vault}/`)) return path.slice(vault.length + 1);
  return path.replace(/^\/+/, '');
}

/**
 * A path named by the service, moved onto this vault: a path under the vault stays; one that
 * names the vault's folder between two slashes is re-rooted after it; any other absolute path
 * belongs elsewhere (null); a relative one is taken inside the vault.
 */
export function reanchorToVault(vaultPath: string, path: string): string | null {
  const p = path.trim().replace(/\\/g, '/');
  const vault = vaultPath.replace(/\/+$/, '');
  if (p === vault || p.startsWith(`${vault}/`)) return p;
  const name = vault.slice(vault.lastIndexOf('/') + 1);
  const marker = `/${name}/`;
  const at = name === '' ? -1 : p.indexOf(marker);
  if (at >= 0) return `${vault}/${p.slice(at + marker.length)}`;
  if (p.startsWith('/')) return null;
  return `${vault}/${p}`;
}
