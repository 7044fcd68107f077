// A crystal's detail as its note says it, read when the detail opens (the index holds only what
// it filters on), and the message that names where a crystal came from.

import type { MessageKey } from '../../i18n';
import { fsService, parseYamlBlock, splitFrontMatter } from '../../shell';

export interface CrystalDetail {
  readonly lineageSource: string;
  readonly parentIds: readonly string[];
  readonly author: string;
  /** The body after the front matter, trimmed. */
  readonly prose: string;
  readonly status: string;
  readonly domain: readonly string[];
}

export const empty_detail: CrystalDetail = { lineageSource: '', parentIds: [], author: '', prose: '', status: '', domain: [] };

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown) => (typeof value === 'string' ? value : '');
const strings = (value: unknown): string[] | null => (Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : null);

/** The detail of a note's text; a front matter that cannot be read gives the empty fields. */
export function crystalDetailOf(note: string): CrystalDetail {
  const { block, body } = splitFrontMatter(note);
  let data: Record<string, unknown> = {};
  if (block !== null) {
    try {
      const parsed = parseYamlBlock(block);
      if (isRecord(parsed)) data = parsed;
    } catch {
      // an unreadable front matter shows as none
    }
  }
  const lineage = isRecord(data.lineage) ? data.lineage : {};
  return {
    lineageSource: text(lineage.source) || text(data.lineage_source),
    parentIds: strings(lineage.parent_ids) ?? strings(data.parent_ids) ?? strings(data.parents) ?? [],
    author: text(data.author),
    prose: body.trim(),
    status: text(data.status),
    domain: strings(data.domain) ?? [],
  };
}

/** Reads the note at `path` (absolute); a note that cannot be read gives the empty fields. */
export async function loadCrystalDetail(path: string, readText: (path: string) => Promise<string> = (p) => fsService.readTextFile(p)): Promise<CrystalDetail> {
  try {
    return crystalDetailOf(await readText(path));
  } catch {
    return empty_detail;
  }
}

const source_keys: ReadonlyArray<readonly [string, MessageKey]> = [
  ['Human_Direct_Input', 'shell.source_human'],
  ['Night_Watch_Distill', 'shell.source_night_watch'],
  ['Foundry_Agent', 'shell.source_agent'],
  ['Web_Clipping', 'shell.source_blackhole'],
  ['VaultWatcher_Extract', 'shell.source_extract'],
];

/** The source's kind (the part before the first " · ") and what follows it. */
export function splitSource(source: string): { kind: string; rest: string } {
  const at = source.indexOf(' · ');
  return at < 0 ? { kind: source, rest: '' } : { kind: source.slice(0, at), rest: source.slice(at + 3) };
}

export function sourceMessageKey(source: string): MessageKey {
  const { kind } = splitSource(source);
  return source_keys.find(([prefix]) => prefix === kind)?.[1] ?? 'shell.source_unknown';
}
