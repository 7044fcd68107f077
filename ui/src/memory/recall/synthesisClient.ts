// The synthesis of a recall, written by the remote service: a digest of what the user's own notes
// hold on a question, or the evolution of a topic over time, with "[n]" citations back to the hits.
//
// What goes out is each hit's title, snippet, path and crystal date; a hit in a private folder
// never does (while the private-folder set is not loaded every path counts as private). Answers
// are kept for the page's run by kind, question, hit count and first and last hit path, so
// going back and forth between views asks once; a regeneration asks again and replaces the kept
// answer. A failed or refused request gives no synthesis: the view then falls back to the hits.
//
// The service writes line breaks as the two characters "\" and "n" in places, inside any field;
// they become line breaks. The citation table (which item each "[n]" names) is kept with the
// synthesis, so that a pinned view's citations still find their notes when the recall that
// reopens it answers in another order.

import type { RecallHit } from '../../shell';
import { baseUrlFor, remoteHeaders, type RemoteSettings } from '../../remote';
import { namespaceForPath } from '../sanctumSet';
import { citation_prefix } from '../crystals/crystalMarkdownRules';
import { crystalCreatedAt, hitFileName, hitTitle, lastComponent } from './recallHits';
import type { SynthesisKind } from './recallTypes';

export type Synthesis = Readonly<Record<string, unknown>>;

export interface SynthesisItem {
  readonly title: string;
  readonly snippet: string;
  readonly path: string;
  /** The crystal's creation time, or "". */
  readonly date: string;
}

/** One row of a synthesis's citation table: what "[index]" names. */
export interface Citation {
  readonly index: number;
  readonly path?: string;
  readonly title?: string;
}

export interface SynthesisPorts {
  readonly fetch: (input: string, init?: RequestInit) => Promise<Response>;
  readonly settings: () => RemoteSettings;
  /** The interface language, sent as the synthesis's output language. */
  readonly locale: () => string;
  readonly log?: (line: string, detail: unknown) => void;
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

/** The metering id of one synthesis: "qmcs_" and 32 lower-case hex digits from 16 random bytes. */
export function synthesisBillingEventId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return `qmcs_${Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('')}`;
}

/** The items a synthesis is written from: every hit outside the private folders, in order. */
export function synthesisItems(hits: readonly RecallHit[]): SynthesisItem[] {
  return hits
    .filter((hit) => namespaceForPath(hit.file_path) === 'master')
    .map((hit) => ({
      title: hitTitle(hit),
      snippet: typeof hit.snippet === 'string' ? hit.snippet : '',
      path: hit.file_path,
      date: crystalCreatedAt(hit) ?? '',
    }));
}

/** Every literal backslash-n turned into a line break, in every text of lists and objects. */
export function expandNewlines(value: unknown): unknown {
  if (typeof value === 'string') return value.replace(/\\n/g, '\n');
  if (Array.isArray(value)) return value.map(expandNewlines);
  if (isRecord(value)) return Object.fromEntries(Object.entries(value).map(([key, inner]) => [key, expandNewlines(inner)]));
  return value;
}

/** Each "[n]" of the text as a link to "quor-cite:n" that still reads "[n]"; links already made stay. */
export function linkCitations(text: string): string {
  return text.replace(/\[(\d+)\](?!\()/g, (_whole, n: string) => `[\\[${n}\\]](${citation_prefix}${n})`);
}

const textOf = (value: unknown): string | undefined => (typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined);

/** The prose of one part of a synthesis: a text, or the text a point or stage object carries. */
export function synthesisText(part: unknown): string | null {
  if (typeof part === 'string') return part.trim() === '' ? null : part;
  if (!isRecord(part)) return null;
  return textOf(part.text) ?? textOf(part.summary) ?? textOf(part.point) ?? textOf(part.content) ?? null;
}

/** The parts of a synthesis under `key` that have prose, in order. */
export function synthesisParts(synthesis: Synthesis, key: string): unknown[] {
  const parts = synthesis[key];
  return Array.isArray(parts) ? parts.filter((part) => synthesisText(part) !== null) : [];
}

function citationOf(entry: unknown, position: number): Citation | null {
  if (typeof entry === 'string') return entry.trim() === '' ? null : { index: position, path: entry.trim() };
  if (!isRecord(entry)) return null;
  const index = [entry.index, entry.n, entry.id].find((value): value is number => typeof value === 'number' && Number.isInteger(value)) ?? position;
  const path = textOf(entry.path) ?? textOf(entry.file_path) ?? textOf(entry.source);
  const title = textOf(entry.title) ?? textOf(entry.name) ?? textOf(entry.filename);
  if (path === undefined && title === undefined) return null;
  return { index, ...(path !== undefined ? { path } : {}), ...(title !== undefined ? { title } : {}) };
}

/** The synthesis's citation table: a list (by position or by `index`) or a map keyed by number. */
export function citationsOf(synthesis: Synthesis): Citation[] {
  const raw = synthesis.citations;
  const entries: [unknown, number][] = Array.isArray(raw)
    ? raw.map((entry, at) => [entry, at + 1])
    : isRecord(raw)
      ? Object.entries(raw).flatMap(([key, entry]): [unknown, number][] => (/^\d+$/.test(key) ? [[entry, Number(key)]] : []))
      : [];
  return entries.flatMap(([entry, position]) => {
    const citation = citationOf(entry, position);
    return citation === null ? [] : [citation];
  });
}

/** The synthesis with a citation table of the items it was written from, unless it has its own. */
export function withCitationTable(synthesis: Synthesis, items: readonly SynthesisItem[]): Synthesis {
  if (citationsOf(synthesis).length > 0) return synthesis;
  return { ...synthesis, citations: items.map((item, at): Citation => ({ index: at + 1, path: item.path, title: item.title })) };
}

const slashed = (path: string) => path.trim().replace(/\\/g, '/');
const withoutExtension = (name: string) => name.replace(/\.[^./]*$/, '');
const endsWithPath = (path: string, tail: string) => tail !== '' && (path === tail || path.endsWith(tail.startsWith('/') ? tail : `/${tail}`));

/**
 * The hit a citation names. A path (it holds a "/") finds the hit whose path equals it, ends with
 * it, or which it ends with, whole components only; a name finds the hit whose file name, title
 * or last path component equals it, with or without extension, without regard to case.
 */
export function findCitedHit(hits: readonly RecallHit[], reference: string): RecallHit | null {
  const ref = slashed(reference);
  if (ref === '') return null;
  if (ref.includes('/')) {
    return (
      hits.find((hit) => slashed(hit.file_path) === ref) ??
      hits.find((hit) => endsWithPath(slashed(hit.file_path), ref)) ??
      hits.find((hit) => endsWithPath(ref, slashed(hit.file_path))) ??
      null
    );
  }
  const wanted = new Set([ref.toLowerCase(), withoutExtension(ref).toLowerCase()]);
  return (
    hits.find((hit) =>
      [hitFileName(hit), hitTitle(hit), lastComponent(hit.file_path)].some(
        (name) => wanted.has(name.toLowerCase()) || wanted.has(withoutExtension(name).toLowerCase()),
      ),
    ) ?? null
  );
}

/** The path "[n]" opens: the hit its citation names (by path, then by title), else the n-th hit. */
export function citedPath(synthesis: Synthesis | null, hits: readonly RecallHit[], n: number): string | null {
  const citation = synthesis === null ? undefined : citationsOf(synthesis).find((row) => row.index === n);
  if (citation !== undefined) {
    const hit =
      (citation.path !== undefined ? findCitedHit(hits, citation.path) : null) ?? (citation.title !== undefined ? findCitedHit(hits, citation.title) : null);
    if (hit !== null) return hit.file_path;
    if (citation.path !== undefined && citation.path.includes('/')) return citation.path;
  }
  return hits[n - 1]?.file_path ?? null;
}

export interface SynthesisRequest {
  readonly kind: SynthesisKind;
  readonly query: string;
  readonly hits: readonly RecallHit[];
  /** Ask again, bypassing and replacing a kept answer. */
  readonly regenerate?: boolean;
}

export function createSynthesisClient(ports: SynthesisPorts) {
  const kept = new Map<string, Promise<Synthesis | null>>();
  const log = ports.log ?? ((line: string, detail: unknown) => console.warn(line, detail));

  async function ask(settings: RemoteSettings, kind: SynthesisKind, query: string, items: readonly SynthesisItem[]): Promise<Synthesis | null> {
    try {
      const response = await ports.fetch(`${baseUrlFor(settings, 'strip_all')}/api/qmc/synthesize`, {
        method: 'POST',
        headers: remoteHeaders(settings, { json: true }),
        body: JSON.stringify({ billing_event_id: synthesisBillingEventId(), query, kind, items, output_language: ports.locale() }),
      });
      if (!response.ok) {
        log('[QmcSynthesis] synthesis refused:', `HTTP ${response.status}`);
        return null;
      }
      const answer: unknown = await response.json();
      if (!isRecord(answer) || answer.status !== 'success' || !isRecord(answer.synthesis)) return null;
      return withCitationTable(expandNewlines(answer.synthesis) as Synthesis, items);
    } catch (error) {
      log('[QmcSynthesis] synthesis failed:', error instanceof Error ? error.message : String(error));
      return null;
    }
  }

  return {
    /** The synthesis, or null when none can be had (no key, no server address, no hits, a failure). */
    synthesize(request: SynthesisRequest): Promise<Synthesis | null> {
      const settings = ports.settings();
      const items = synthesisItems(request.hits);
      if (!settings.apiKey?.trim() || !settings.serverUrl?.trim() || items.length === 0) return Promise.resolve(null);
      const query = request.query.trim();
      const key = JSON.stringify([request.kind, query, request.hits.length, request.hits[0]?.file_path, request.hits[request.hits.length - 1]?.file_path]);
      const known = kept.get(key);
      if (known && !request.regenerate) return known;
      const asked = ask(settings, request.kind, query, items);
      kept.set(key, asked);
      // A failure is not kept: the same question asked later tries again.
      void asked.then((found) => {
        if (found === null && kept.get(key) === asked) kept.delete(key);
      });
      return asked;
    },
    forget(): void {
      kept.clear();
    },
  };
}

export type SynthesisClient = ReturnType<typeof createSynthesisClient>;
