// What an answer may do when it is shown. Model text is outside input: a link or an image in it
// must not reach the opener, the network or the vault unless the user plainly asked for it.

export type LinkAction = { kind: 'open'; url: string } | { kind: 'vault'; path: string } | { kind: 'text' };

const OPENABLE_SCHEMES = ['http:', 'https:', 'mailto:'];

function schemeOf(target: string): string | null {
  const match = /^([a-z][a-z0-9+.-]*):/i.exec(target.trim());
  return match ? `${match[1]!.toLowerCase()}:` : null;
}

/** A vault-relative target that stays inside the vault, or null. */
export function vaultRelativeTarget(target: string): string | null {
  const trimmed = target.trim();
  if (trimmed === '' || trimmed.startsWith('/') || trimmed.includes('\\') || schemeOf(trimmed) !== null) return null;
  const segments = trimmed.split('/');
  if (segments.some((segment) => segment === '..' || segment === '')) return null;
  return trimmed;
}

/**
 * A link click: the opener only for web and mail addresses; a vault file only when the manifest
 * holds it; everything else (file:, javascript:, absolute paths, "..") stays plain text.
 */
export function linkActionFor(href: string, manifest: ReadonlySet<string>): LinkAction {
  const scheme = schemeOf(href);
  if (scheme !== null) return OPENABLE_SCHEMES.includes(scheme) ? { kind: 'open', url: href.trim() } : { kind: 'text' };
  let decoded: string;
  try {
    decoded = decodeURIComponent(href);
  } catch {
    return { kind: 'text' };
  }
  const path = vaultRelativeTarget(decoded);
  if (path === null) return { kind: 'text' };
  if (manifest.has(path)) return { kind: 'vault', path };
  if (!path.toLowerCase().endsWith('.md') && manifest.has(`${path}.md`)) return { kind: 'vault', path: `${path}.md` };
  return { kind: 'text' };
}

export type ImagePolicy = { kind: 'inline' } | { kind: 'click_to_load'; host: string } | { kind: 'vault'; path: string } | { kind: 'alt' };

/** Remote images wait for a click so that an answer cannot make the app fetch on its own. */
export function imagePolicyFor(src: string): ImagePolicy {
  const trimmed = src.trim();
  const lower = trimmed.toLowerCase();
  if (lower.startsWith('data:image/') || lower.startsWith('blob:')) return { kind: 'inline' };
  const scheme = schemeOf(trimmed);
  if (scheme === 'http:' || scheme === 'https:') {
    try {
      return { kind: 'click_to_load', host: new URL(trimmed).host };
    } catch {
      return { kind: 'alt' };
    }
  }
  const path = vaultRelativeTarget(trimmed);
  return path === null ? { kind: 'alt' } : { kind: 'vault', path };
}

/** Image references with blanks must be bracketed or Markdown ends the address at the blank. */
export function bracketImageTargets(markdown: string): string {
  return markdown.replace(/!\[([^\]]*)\]\(([^)<>\n]*\s[^)<>\n]*)\)/g, (_all, alt: string, target: string) => `![${alt}](<${target.trim()}>)`);
}
