// Wiki links and crystal references in an answer become links only to files of the vault's
// manifest: "[[Crystal_…]]" and "[Crystal: name]" are crystal links (⬡), any other wiki link an
// ore link (◦). A target that could reach outside the vault (absolute, "..", a backslash, a
// scheme) or names no manifest file stays text.

export const CRYSTALS_DIR = 'QUORVANTIS/crystals';

function isSafeName(name: string): boolean {
  return name !== '' && !name.startsWith('/') && !name.includes('\\') && !name.split('/').includes('..') && !/^[a-z][a-z0-9+.-]*:/i.test(name);
}

function bareName(target: string): string {
  return target.split('#')[0]!.trim().replace(/\.md$/i, '');
}

function fileNameOf(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** The crystal note a name opens: its exact path under the crystals folder, else the first manifest file naming it. */
export function resolveCrystalTarget(target: string, files: readonly string[]): string | null {
  const name = bareName(target);
  if (!isSafeName(name)) return null;
  for (const exact of [`${CRYSTALS_DIR}/${name}.md`, `${CRYSTALS_DIR}/${name}`]) if (files.includes(exact)) return exact;
  return files.find((path) => fileNameOf(path).includes(name) || path.includes(name)) ?? null;
}

/** The note an ore link opens: the path as written (with or without ".md"), else a note of that name. */
export function resolveOreTarget(target: string, files: readonly string[]): string | null {
  const name = bareName(target);
  if (!isSafeName(name)) return null;
  for (const exact of [`${name}.md`, name]) if (files.includes(exact)) return exact;
  return files.find((path) => fileNameOf(path).replace(/\.md$/i, '') === name) ?? null;
}

function escapeLabel(label: string): string {
  return label.replace(/([\\[\]])/g, '\\$1');
}

function linkOrText(mark: string, label: string, path: string | null): string {
  const shown = `${mark} ${escapeLabel(label)}`;
  return path === null ? shown : `[${shown}](<${path}>)`;
}

function linkifyProse(text: string, files: readonly string[]): string {
  return text
    .replace(/\[\[([^\]|\n]+)(?:\|([^\]\n]+))?\]\]/g, (_all, target: string, label?: string) => {
      const shown = (label ?? target).trim();
      return target.trim().startsWith('Crystal_')
        ? linkOrText('⬡', shown, resolveCrystalTarget(target, files))
        : linkOrText('◦', shown, resolveOreTarget(target, files));
    })
    .replace(/\[Crystal: ([^\]\n]+)\](?!\()/g, (_all, name: string) => linkOrText('⬡', name.trim(), resolveCrystalTarget(name, files)));
}

/** Rewrites the wiki and crystal references outside code blocks and inline code. */
export function linkifyWikiReferences(markdown: string, files: readonly string[]): string {
  return markdown
    .split(/(```[\s\S]*?(?:```|$))/)
    .map((part, index) =>
      index % 2 === 1
        ? part
        : part
            .split(/(`[^`\n]*`)/)
            .map((fragment, at) => (at % 2 === 1 ? fragment : linkifyProse(fragment, files)))
            .join(''),
    )
    .join('');
}
