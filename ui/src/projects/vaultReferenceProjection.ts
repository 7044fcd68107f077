// How many places in the vault point at a file or folder, counted before the assistant renames or
// moves it so that the confirmation can show what the change leaves behind. The count comes from
// one strict walk of the whole visible vault: the links and embeds of every Markdown note, the
// crystal connection lists of their front matter, and the members and provenance of every
// project ledger.
//
// A count that is too low would let a change through with its consequences hidden, so whatever
// keeps the walk from seeing everything answers "incomplete" with a reason instead: a symbolic
// link (its other end may lie anywhere), a nameless or unnormalisable entry, more entries than
// the scan limit, a failed listing or read, and a name-only reference that might mean the target
// or another file. The function never throws; the chat refuses the change on an incomplete answer.
//
// It walks the vault and parses every note, so it stands in a module of its own, which the chat
// loads the first time a move or rename needs it.

import type { Root } from 'mdast';
import remarkParse from 'remark-parse';
import { unified } from 'unified';
import { resolveDotSegments } from '../memory';
import { fsService, parseYamlBlock, splitFrontMatter, type DirEntry } from '../shell';

/** The file access the scan needs; the shell's file-access service by default. */
export interface VaultReferencePort {
  exists(path: string): Promise<boolean>;
  /** The entries of a folder; a symbolic link must be reported as one, not followed. */
  readDir(path: string): Promise<readonly DirEntry[]>;
  readTextFile(path: string): Promise<string>;
}

export type VaultReferenceAnswer = { readonly complete: true; readonly count: number } | { readonly complete: false; readonly reason: string };

export const reference_scan_limit = 100000;

const ledger_folder = '.quorvantis/projects';
// Notes are read this many at a time: one bridge round trip per note in a row would make a large
// vault slow, while their references are still taken in walk order.
const read_batch = 16;

const markdown = unified().use(remarkParse);

/**
 * The vault-relative form of a path: "/" separators, no leading "/", NFC, without empty and "."
 * segments, each ".." taking the segment before it. Null when a ".." has nothing to take or
 * nothing is left.
 */
function normalizeReferencePath(path: string): string | null {
  const resolved = resolveDotSegments(path.replace(/\\/g, '/').replace(/^\/+/, '').normalize('NFC'));
  return resolved === null || resolved === '' ? null : resolved;
}

/** The value a link or wiki reference names, or null when it names nothing in the vault. */
function cleanReferenceValue(raw: string): string | null {
  let value = raw.trim();
  if (value.length >= 2 && value.startsWith('<') && value.endsWith('>')) value = value.slice(1, -1);
  for (const cut of ['|', '#', '?']) {
    const at = value.indexOf(cut);
    if (at >= 0) value = value.slice(0, at);
  }
  value = value.trim();
  try {
    value = decodeURIComponent(value);
  } catch {
    // a stray "%" is part of the name as written
  }
  // Empty, a heading of the same note, or an address with a scheme (web, mail, another app).
  if (value === '' || value.startsWith('#') || /^[A-Za-z][A-Za-z0-9+.-]*:/.test(value)) return null;
  return value;
}

interface Reference {
  readonly kind: 'wiki' | 'plain';
  readonly raw: string;
}

interface VisitedNode {
  readonly type: string;
  readonly url?: unknown;
  readonly children?: readonly VisitedNode[];
}

/** The URL of every link, image and link definition of the note's Markdown tree, in text order. */
function markdownUrls(text: string): string[] {
  const urls: string[] = [];
  const pending: VisitedNode[] = [markdown.parse(text) as Root as VisitedNode];
  while (pending.length > 0) {
    const node = pending.pop() as VisitedNode;
    if ((node.type === 'link' || node.type === 'image' || node.type === 'definition') && typeof node.url === 'string') urls.push(node.url);
    // An explicit stack keeps a deeply nested note from exhausting the call stack.
    if (node.children) for (let index = node.children.length - 1; index >= 0; index -= 1) pending.push(node.children[index] as VisitedNode);
  }
  return urls;
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

/** YAML of a note's or ledger's front matter; a block that is not YAML stops the scan, naming the file. */
function frontMatterData(text: string, relPath: string): unknown {
  const { block } = splitFrontMatter(text);
  if (block === null) return null;
  try {
    return parseYamlBlock(block);
  } catch (error) {
    throw new Error(`${relPath}: ${messageOf(error)}`, { cause: error });
  }
}

function referencesOf(text: string, relPath: string): Reference[] {
  const references: Reference[] = [];
  for (const match of text.matchAll(/!?\[\[(.*?)\]\]/g)) references.push({ kind: 'wiki', raw: match[1] as string });
  for (const url of markdownUrls(text)) references.push({ kind: 'plain', raw: url });
  const data = frontMatterData(text, relPath);
  if (isRecord(data)) {
    for (const key of ['connections', 'quor:connections']) {
      const list = data[key];
      if (!Array.isArray(list)) continue;
      // A quoted "[[name]]" is already one of the wiki links found above.
      for (const item of list) if (typeof item === 'string' && !item.includes('[[')) references.push({ kind: 'wiki', raw: item });
    }
  }
  return references;
}

interface VaultFile {
  readonly relPath: string;
  /** The path as the disk spells it, which may differ from the NFC relative path. */
  readonly absPath: string;
}

interface Walked {
  readonly files: string[];
  readonly notes: VaultFile[];
}

async function walkVault(port: VaultReferencePort, root: string): Promise<Walked> {
  const files: string[] = [];
  const notes: VaultFile[] = [];
  let entries_seen = 0;
  const visit = async (relFolder: string | null, absFolder: string): Promise<void> => {
    const shown = relFolder ?? '.';
    for (const entry of await port.readDir(absFolder)) {
      const name: unknown = entry?.name;
      if (typeof name !== 'string' || name === '') throw new Error(`目录 ${shown} 含无名条目`);
      if (entry.isSymlink) throw new Error(`严格引用扫描拒绝符号链接：${relFolder === null ? name : `${relFolder}/${name}`}`);
      if (name.startsWith('.')) continue;
      // A name holding a separator would read as a path of several entries.
      const segment = normalizeReferencePath(name);
      if (segment === null || segment.includes('/')) throw new Error(`目录 ${shown} 含非法条目`);
      entries_seen += 1;
      if (entries_seen > reference_scan_limit) throw new Error(`Vault 条目超过严格扫描上限 ${reference_scan_limit}`);
      const relPath = relFolder === null ? segment : `${relFolder}/${segment}`;
      const absPath = `${absFolder}/${name}`;
      if (entry.isDirectory) {
        await visit(relPath, absPath);
        continue;
      }
      files.push(relPath);
      if (/\.md$/i.test(relPath)) notes.push({ relPath, absPath });
    }
  };
  await visit(null, root);
  return { files, notes };
}

type Resolution = { readonly path: string } | { readonly ambiguous: readonly string[] } | null;

function makeResolver(files: readonly string[]) {
  const known = new Set(files);
  const byName = new Map<string, string[]>();
  const enter = (name: string, path: string) => {
    const list = byName.get(name) ?? [];
    if (!list.includes(path)) list.push(path);
    byName.set(name, list);
  };
  for (const path of files) {
    const base = path.slice(path.lastIndexOf('/') + 1);
    enter(base, path);
    enter(base.replace(/\.md$/i, ''), path);
  }
  return (reference: Reference, value: string, noteFolder: string): Resolution => {
    if (reference.kind === 'wiki' && !value.includes('/')) {
      const candidates = byName.get(value.normalize('NFC')) ?? [];
      if (candidates.length > 1) return { ambiguous: candidates };
      return candidates.length === 1 ? { path: candidates[0] as string } : null;
    }
    const fromRoot = reference.kind === 'wiki' || value.startsWith('/');
    const path = normalizeReferencePath(fromRoot ? value : `${noteFolder}/${value}`);
    if (path === null) return null;
    if (known.has(path)) return { path };
    if (reference.kind === 'wiki' && !/\.md$/i.test(path) && known.has(`${path}.md`)) return { path: `${path}.md` };
    return { path };
  };
}

function ledgerPaths(data: unknown): string[] {
  if (!isRecord(data)) return [];
  const paths: string[] = [];
  const members = isRecord(data.members) ? data.members.files : undefined;
  if (Array.isArray(members)) {
    for (const member of members) {
      if (typeof member === 'string') paths.push(member);
      else if (isRecord(member) && typeof member.path === 'string') paths.push(member.path);
    }
  }
  if (isRecord(data.provenance)) paths.push(...Object.keys(data.provenance));
  return paths;
}

/**
 * The message with the vault's host path taken out: paths inside the vault become relative to
 * it, the vault itself ".". Only whole path prefixes match, so "/v" leaves "/var" alone.
 */
function withoutHostRoot(message: string, vault: string): string {
  const root = vault.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return message.replace(new RegExp(`(?<![^\\s'"(:])${root}(?:/|(?=$|[\\s'"),:]))`, 'g'), (match) => (match.endsWith('/') ? '' : '.'));
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (isRecord(error) && typeof error.message === 'string') return error.message;
  return String(error);
}

async function countReferences(vault: string, target: string, port: VaultReferencePort): Promise<number> {
  const inside = (path: string) => path === target || path.startsWith(`${target}/`);
  const { files, notes } = await walkVault(port, vault);
  const resolve = makeResolver(files);
  let count = 0;
  for (let start = 0; start < notes.length; start += read_batch) {
    const batch = notes.slice(start, start + read_batch);
    const texts = await Promise.allSettled(batch.map((note) => port.readTextFile(note.absPath)));
    for (const [index, note] of batch.entries()) {
      const text = texts[index] as PromiseSettledResult<string>;
      if (text.status === 'rejected') throw text.reason;
      const folder = note.relPath.includes('/') ? note.relPath.slice(0, note.relPath.lastIndexOf('/')) : '';
      for (const reference of referencesOf(text.value, note.relPath)) {
        const value = cleanReferenceValue(reference.raw);
        if (value === null) continue;
        const resolved = resolve(reference, value, folder);
        if (resolved === null) continue;
        if ('ambiguous' in resolved) {
          if (resolved.ambiguous.some(inside)) throw new Error(`目标相关 basename 引用存在歧义：${value}（${resolved.ambiguous.join('、')}）`);
          continue;
        }
        if (inside(resolved.path)) count += 1;
      }
    }
  }
  const ledgers = `${vault}/${ledger_folder}`;
  if (await port.exists(ledgers)) {
    for (const entry of await port.readDir(ledgers)) {
      if (!entry?.isFile || typeof entry.name !== 'string' || !entry.name.endsWith('.yaml')) continue;
      const data = frontMatterData(await port.readTextFile(`${ledgers}/${entry.name}`), `${ledger_folder}/${entry.name}`);
      for (const path of ledgerPaths(data)) {
        const normal = normalizeReferencePath(path);
        if (normal !== null && inside(normal)) count += 1;
      }
    }
  }
  return count;
}

/**
 * The number of references in the vault whose path is `targetPath` or lies inside it, or the
 * reason the count cannot be trusted. Never throws.
 */
export async function projectVaultReferences(vaultPath: string, targetPath: string, port: VaultReferencePort = fsService): Promise<VaultReferenceAnswer> {
  const vault = vaultPath.replace(/[/\\]+$/, '');
  const target = normalizeReferencePath(targetPath);
  if (vault === '' || target === null) return { complete: false, reason: '引用检查目标路径无效' };
  try {
    return { complete: true, count: await countReferences(vault, target, port) };
  } catch (error) {
    // The reason goes to the remote model: the shell's messages name files by their host path,
    // which stays on the device, so paths inside the vault are given relative to it.
    return { complete: false, reason: withoutHostRoot(messageOf(error), vault) };
  }
}
