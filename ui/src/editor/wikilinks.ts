// Links between notes: parsing "[[target#anchor|display]]", the by-name index over the sidebar
// tree, and finding a heading or block marker inside the target. Targets are names, never
// paths out of the vault: anything that could climb out is refused before it is looked up.

import { normalizeUiPath, type TreeNode } from '../shell';

export interface ParsedWikilink {
  readonly raw: string;
  readonly path: string;
  readonly blockId?: string;
  readonly heading?: string;
  readonly display?: string;
}

export interface LinkAnchor {
  readonly blockId?: string;
  readonly heading?: string;
}

export function parseWikilink(raw: string): ParsedWikilink {
  const bar = raw.indexOf('|');
  const target = (bar < 0 ? raw : raw.slice(0, bar)).trim();
  const displayText = bar < 0 ? '' : raw.slice(bar + 1).trim();
  const display = displayText === '' ? {} : { display: displayText };
  const block = /^(.*)#\^([A-Za-z0-9_-]+)$/.exec(target);
  if (block) return { raw, path: (block[1] ?? '').trim(), blockId: block[2] ?? '', ...display };
  const hash = target.indexOf('#');
  if (hash >= 0 && hash < target.length - 1) {
    return { raw, path: target.slice(0, hash).trim(), heading: target.slice(hash + 1), ...display };
  }
  return { raw, path: target, ...display };
}

/**
 * A target that stays inside the vault: relative, without "." or ".." segments and without a
 * drive or scheme. Links are names; a link that could reach a file outside is not read at all.
 */
export function isSafeLinkTarget(target: string): boolean {
  const slashed = target.replace(/\\/g, '/').trim();
  if (slashed === '' || slashed.startsWith('/') || slashed.startsWith('~')) return false;
  if (/^[A-Za-z]:/.test(slashed) || /^[A-Za-z][A-Za-z0-9+.-]*:/.test(slashed)) return false;
  return slashed.split('/').every((segment) => segment !== '..' && segment !== '.' && segment !== '');
}

/** True when `path` lies strictly below `vaultPath`. */
export function isInsideVault(path: string, vaultPath: string): boolean {
  const vault = normalizeUiPath(vaultPath);
  const candidate = normalizeUiPath(path);
  if (vault === '' || !candidate.startsWith(`${vault}/`)) return false;
  return candidate
    .slice(vault.length + 1)
    .split('/')
    .every((segment) => segment !== '..' && segment !== '.' && segment !== '');
}

export type FileIndex = ReadonlyMap<string, string>;

function lastSegment(path: string): string {
  const parts = normalizeUiPath(path).split('/');
  return parts[parts.length - 1] ?? '';
}

/**
 * Later tree nodes win over earlier ones with the same name. Each file is also kept under its
 * full lower-cased path, so a "Folder/Name" link still finds a file whose bare name a later
 * node took over.
 */
export function buildFileIndex(tree: readonly TreeNode[]): FileIndex {
  const index = new Map<string, string>();
  const visit = (nodes: readonly TreeNode[]) => {
    for (const node of nodes) {
      if (node.isDir) {
        if (node.children) visit(node.children);
        continue;
      }
      const name = node.name.toLowerCase();
      index.set(normalizeUiPath(node.path).toLowerCase(), node.path);
      index.set(name, node.path);
      if (name.endsWith('.md')) index.set(name.slice(0, -3), node.path);
    }
  };
  visit(tree);
  return index;
}

export function resolveWikilinkPath(target: string, index: FileIndex): string | null {
  const wanted = target.trim().toLowerCase();
  if (!isSafeLinkTarget(wanted)) return null;
  const direct = index.get(wanted) ?? index.get(`${wanted}.md`);
  if (!wanted.includes('/')) return direct ?? null;
  const suffixes = [`/${wanted}`, `/${wanted}.md`];
  // Map iteration keeps first-insertion order, which is tree order for the first node of a key.
  for (const path of new Set(index.values())) {
    const lower = normalizeUiPath(path).toLowerCase();
    if (suffixes.some((suffix) => lower.endsWith(suffix))) return path;
  }
  return direct ?? null;
}

/** Vault-wide lookup by the file service, for targets the tree does not hold (yet). */
export async function resolveWikilinkInVault(
  target: string,
  vaultPath: string | null,
  fs: { exists(path: string): Promise<boolean>; listFiles(): Promise<readonly string[]> },
): Promise<string | null> {
  if (!vaultPath || !isSafeLinkTarget(target)) return null;
  const vault = normalizeUiPath(vaultPath);
  const wanted = target.trim();
  try {
    for (const candidate of [`${vault}/${wanted}.md`, `${vault}/${wanted}`]) {
      if (isInsideVault(candidate, vault) && (await fs.exists(candidate))) return candidate;
    }
    const lowered = wanted.toLowerCase();
    const name = lastSegment(lowered);
    const files = await fs.listFiles();
    const found = files.find((file) => {
      const lower = normalizeUiPath(file).toLowerCase();
      const base = lastSegment(lower).replace(/\.md$/, '');
      return base === name || lower.endsWith(`/${lowered}.md`) || lower.endsWith(`/${lowered}`);
    });
    return found !== undefined && isInsideVault(found, vault) ? found : null;
  } catch {
    return null;
  }
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** 1-based line that ends with "^" + id, or null. */
export function findBlockLine(text: string, id: string): number | null {
  const marker = new RegExp(`(^|\\s)\\^${escapeRegExp(id)}\\s*$`);
  const lines = text.split('\n');
  const found = lines.findIndex((line) => marker.test(line));
  return found < 0 ? null : found + 1;
}

export function slugify(text: string): string {
  return text
    .toLowerCase()
    .trim()
    .replace(/\s+/g, '-')
    .replace(/[!"#$%&'()*+,./:;<=>?@[\\\]^`{|}~]/g, '');
}

export function findHeadingLine(text: string, heading: string): number | null {
  const wanted = heading.trim().toLowerCase();
  const wantedSlug = slugify(heading);
  const lines = text.split('\n');
  let start = 0;
  if (lines[0] === '---') {
    const close = lines.indexOf('---', 1);
    if (close > 0) start = close + 1;
  }
  for (let i = start; i < lines.length; i++) {
    const match = /^#{1,6}\s+(.+?)\s*#*\s*$/.exec(lines[i] ?? '');
    if (!match) continue;
    const title = (match[1] ?? '').trim().toLowerCase();
    if (title === wanted || slugify(title) === wantedSlug) return i + 1;
  }
  return null;
}

/** The text without a leading front-matter block, cut after `limit` characters with "…". */
export function extractPreview(text: string, limit = 600): string {
  let body = text;
  if (body.startsWith('---\n') || body.startsWith('---\r\n')) {
    const close = body.indexOf('\n---', 3);
    if (close >= 0) body = body.slice(body.indexOf('\n', close + 1) < 0 ? body.length : body.indexOf('\n', close + 1) + 1);
  }
  body = body.trim();
  return body.length > limit ? `${body.slice(0, limit)}…` : body;
}

/** A Markdown link target the opener may open: only web and mail addresses. */
export function isOpenableUrl(url: string): boolean {
  return /^(https?:\/\/|mailto:)/i.test(url.trim());
}
