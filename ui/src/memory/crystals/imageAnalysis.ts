// What a capture made of a media file: the first crystal whose original file is this one, read
// for its title, status, domains, tags and the analysis text (the note without front matter,
// image embeds and tag lines). Results, empty ones too, are kept per vault and path until the
// crystal index of that vault changes: an empty answer kept for good would hide a capture made
// later in the same run.

import { invoke, parseYamlBlock, shellFS, splitFrontMatter, type CommandAnswer } from '../../shell';
import { crystal_index_changed_event, type CrystalIndexChangedDetail } from '../crystalIndexClient';

export interface ImageAnalysis {
  readonly found: boolean;
  readonly capturePath: string | null;
  readonly title: string;
  readonly status: string;
  readonly domain: readonly string[];
  readonly tags: readonly string[];
  readonly analysis: string;
  readonly confidence: number;
}

export const no_image_analysis: ImageAnalysis = {
  found: false,
  capturePath: null,
  title: '',
  status: 'raw',
  domain: [],
  tags: [],
  analysis: '',
  confidence: 0,
};

type ByOriginalFile = (assetPath: string) => Promise<CommandAnswer<'crystal_index_by_original_file'>>;
export interface ImageAnalysisPorts {
  readonly byOriginalFile: ByOriginalFile;
  readonly readFile: (path: string) => Promise<string>;
}

const core_ports: ImageAnalysisPorts = {
  byOriginalFile: (assetPath) => invoke('crystal_index_by_original_file', { assetPath }),
  readFile: (path) => shellFS.readFile(path),
};

const max_tags = 12;
const cache = new Map<string, Promise<ImageAnalysis>>();
const cacheKey = (vaultPath: string, path: string) => `${vaultPath}|${path}`;

function dropVault(vaultPath: string | undefined): void {
  if (vaultPath === undefined) {
    cache.clear();
    return;
  }
  for (const key of [...cache.keys()]) if (key.startsWith(`${vaultPath}|`)) cache.delete(key);
}

let listening = false;
function followIndexChanges(): void {
  if (listening || typeof window === 'undefined') return;
  listening = true;
  window.addEventListener(crystal_index_changed_event, (event) => dropVault((event as CustomEvent<CrystalIndexChangedDetail | undefined>).detail?.vaultPath));
}

const vaultRoot = (vaultPath: string) => vaultPath.replace(/\\/g, '/').replace(/\/+$/, '');

/** The asset path relative to the vault, or null when empty or outside the vault. */
export function assetRelPath(path: string, vaultPath: string): string | null {
  const text = path.replace(/\\/g, '/').trim();
  if (text === '') return null;
  let relative: string;
  if (text.startsWith('/') || /^[A-Za-z]:\//.test(text)) {
    const root = `${vaultRoot(vaultPath)}/`;
    if (!text.startsWith(root)) return null;
    relative = text.slice(root.length);
  } else {
    relative = text.replace(/^\.\//, '').replace(/^\//, '');
  }
  return relative === '' ? null : relative;
}

const collapse = (text: string) => text.replace(/\n{3,}/g, '\n\n').trim();
const hashtag = /#([^\s#,，。、()（）\]]+)/g;
const tag_heading = /^#{1,6}\s+(语义标签|標籤|标签|Tags|tags)\s*#*\s*$/;
// Tags written on a line of their own, apart by blanks or list punctuation.
const only_hashtags = /^\s*(#[^\s#,，。、()（）\]]+[\s,，、。]*)+$/;

function frontMatterTags(data: Record<string, unknown> | null): string[] {
  const raw = data?.tags;
  const list = Array.isArray(raw) ? raw : [];
  return list
    .map((item) =>
      String(item ?? '')
        .trim()
        .replace(/^#/, ''),
    )
    .filter((tag) => tag !== '');
}

function uniqueFirst(tags: readonly string[]): string[] {
  return [...new Set(tags)].slice(0, max_tags);
}

/** The capture note's parts: tags from its front matter, else its hashtags; the analysis text. */
export function readCaptureNote(text: string): { data: Record<string, unknown> | null; tags: string[]; analysis: string } {
  const { block, body } = splitFrontMatter(text);
  let data: Record<string, unknown> | null = null;
  try {
    const parsed = block === null ? null : parseYamlBlock(block);
    if (typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)) data = parsed as Record<string, unknown>;
  } catch {
    data = null;
  }
  const prose = collapse(body.replace(/!\[\[[^\]]*\]\]/g, '').replace(/!\[[^\]]*\]\([^)]*\)/g, ''));
  let tags = frontMatterTags(data);
  if (tags.length === 0) tags = [...prose.matchAll(hashtag)].map((match) => match[1]!);
  const analysis = collapse(
    prose
      .split('\n')
      .filter((line) => !tag_heading.test(line.trim()) && !only_hashtags.test(line))
      .join('\n'),
  );
  return { data, tags: uniqueFirst(tags), analysis };
}

async function analyse(path: string, vaultPath: string, ports: ImageAnalysisPorts): Promise<ImageAnalysis> {
  const relative = assetRelPath(path, vaultPath);
  if (relative === null) return no_image_analysis;
  const row = (await ports.byOriginalFile(relative).catch(() => []))[0];
  if (!row) return no_image_analysis;
  const text = await ports.readFile(row.file_path).catch(() => '');
  const { tags, analysis } = readCaptureNote(text);
  return {
    found: true,
    capturePath: row.file_path,
    title: row.title,
    status: row.status,
    domain: [...(row.domain ?? [])],
    tags,
    analysis,
    confidence: row.confidence ?? 0,
  };
}

/** The first capture analysis of a vault file (relative or absolute path), shared per vault and path. */
export function loadImageAnalysis(path: string, vaultPath: string, ports: ImageAnalysisPorts = core_ports): Promise<ImageAnalysis> {
  followIndexChanges();
  const key = cacheKey(vaultPath, path);
  const cached = cache.get(key);
  if (cached) return cached;
  const pending = analyse(path, vaultPath, ports);
  cache.set(key, pending);
  return pending;
}
