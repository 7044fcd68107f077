// The text rules of crystal prose before it is rendered: a wikilink becomes a Markdown link to
// "#quor-wikilink=" and its target, so the renderer can draw it as a crystal link that goes
// nowhere, and only a few link kinds survive the renderer's address check.

export const wikilink_prefix = '#quor-wikilink=';
export const citation_prefix = 'quor-cite:';

const wikilink = /\[\[([^\]|]+)(?:\|([^\]]*))?\]\]/g;

function escapeLabel(label: string): string {
  return label.replace(/[\\[\]]/g, (char) => `\\${char}`);
}

/** The label of [[target]] or [[target|alias]]: the alias, else the last component without ".md" and " · " the anchor. */
export function wikilinkLabel(target: string, alias: string | undefined): string {
  const trimmedAlias = alias?.trim();
  if (trimmedAlias) return trimmedAlias;
  const trimmed = target.trim();
  const hash = trimmed.indexOf('#');
  const path = hash >= 0 ? trimmed.slice(0, hash) : trimmed;
  const anchor = hash >= 0 ? trimmed.slice(hash + 1).replace(/^\^/, '') : '';
  const name = (path.split('/').pop() ?? path).replace(/\.md$/i, '');
  return anchor ? `${name} · ${anchor}` : name;
}

/** Crystal prose with every wikilink turned into a Markdown link to "#quor-wikilink=" and the encoded target. */
export function wikilinksToMarkdown(prose: string): string {
  return prose.replace(
    wikilink,
    (_match, target: string, alias: string | undefined) =>
      `[${escapeLabel(wikilinkLabel(target, alias))}](${wikilink_prefix}${encodeURIComponent(target.trim())})`,
  );
}

export type CrystalLinkKind = 'wikilink' | 'citation' | 'external' | 'anchor' | 'blocked';

/** What a link address of rendered crystal prose is: only web and mail links leave the page. */
export function crystalLinkKind(href: string): CrystalLinkKind {
  if (href.startsWith(wikilink_prefix)) return 'wikilink';
  if (href.startsWith(citation_prefix)) return 'citation';
  if (/^(https?:|mailto:)/i.test(href)) return 'external';
  if (href.startsWith('#')) return 'anchor';
  return 'blocked';
}

/** The renderer's address check: the crystal kinds pass unchanged, the rest only when safe. */
export function crystalUrlTransform(url: string): string {
  return crystalLinkKind(url) === 'blocked' ? '' : url;
}
