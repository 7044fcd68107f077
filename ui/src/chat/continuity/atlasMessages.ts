// The conversation as the context atlas sees it: the messages of the history note, what each one
// is indexed by (terms and exact identifiers), the conversation's identity and its logical clock.
//
// The atlas hashes these messages and the remote service hashes the same ones, so the reader is
// literal: no unescaping, no guessing. An assistant section loses its reasoning blocks, routing
// comments and the three message markers; what is left is trimmed and an empty section dropped.
// A marker counts only on a line of its own, as the note writer puts it: a marker quoted inside
// an answer (the writer escapes such a line with a backslash) stays text.

import { HISTORY_DIR } from '../conversation/historyNote';
import { holdsHostAbsolutePath, type ContextMessage } from './canonical';

export const MAX_NORMALIZED_TERMS = 128;
export const MAX_EXACT_IDENTIFIERS = 64;
const max_identifier_code_points = 256;

// ---- Conversation identity --------------------------------------------------------------------

export function isBareChatFilename(name: unknown): name is string {
  return typeof name === 'string' && name.endsWith('.md') && name.length > 3 && !/[/\\\0]/.test(name);
}

export function conversationRefFor(chatFilename: string): string {
  if (!isBareChatFilename(chatFilename)) throw new Error('context conversation filename is invalid');
  return `${HISTORY_DIR}/${chatFilename}`;
}

const creation_identity = /(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})[^/]*\.md$/;

/** The creation time a conversation's file name carries, read as UTC: "YYYY-MM-DDTHH:MM:SS.000Z". */
export function conversationCreatedAt(conversationRef: string): string {
  const name = conversationRef.slice(conversationRef.lastIndexOf('/') + 1);
  const match = creation_identity.exec(name);
  const fail = () => new Error('Atlas conversation_ref does not carry its canonical creation identity');
  if (!match) throw fail();
  const [, y, mo, d, h, mi, s] = match;
  const iso = `${y}-${mo}-${d}T${h}:${mi}:${s}.000Z`;
  // Digits that name no moment (a 13th month) would give the logical clock nothing to count from.
  const at = Date.parse(iso);
  if (!Number.isFinite(at) || new Date(at).toISOString() !== iso) throw fail();
  return iso;
}

/** The logical clock of the atlas: one millisecond after the previous value. */
export function nextLogicalTimestamp(previous: string): string {
  const at = Date.parse(previous);
  if (!Number.isFinite(at)) throw new Error('Atlas logical timestamp is invalid');
  return new Date(at + 1).toISOString();
}

// ---- Messages of a history note ---------------------------------------------------------------

const marker_line = /^[ \t]*<!-- quorvantis:(narrative:v[12]|artifacts:v1|decision:v1) [A-Za-z0-9+/=]* -->[ \t]*$/;
const routing_comment = /\n?<!-- routed: [\s\S]*? -->\n?/g;
const thinking_starts = new Set(['<!-- thinking:start -->', ':::thinking']);
const thinking_ends = new Set(['<!-- thinking:end -->', ':::']);

function withoutThinking(lines: readonly string[]): string[] {
  const kept: string[] = [];
  for (let at = 0; at < lines.length; at += 1) {
    const line = lines[at]!;
    if (thinking_starts.has(line.trim())) {
      const end = lines.findIndex((candidate, index) => index > at && thinking_ends.has(candidate.trim()));
      // An unterminated block is text: the writer always closes its own.
      if (end > at) {
        at = end;
        continue;
      }
    }
    kept.push(line);
  }
  return kept;
}

function cleanAssistant(section: string): string {
  const lines = withoutThinking(section.split('\n'));
  const text = lines
    .flatMap((line) => {
      const marker = marker_line.exec(line);
      if (!marker) return [line];
      // Narrative and artifacts markers leave a line break behind; a decision marker goes whole.
      return marker[1]!.startsWith('decision') ? [] : [''];
    })
    .join('\n');
  return text.replace(routing_comment, '');
}

export function normaliseHistoryText(text: string): string {
  return text
    .replace(/\r\n?/g, '\n')
    .replace(/^\ufeff/, '')
    .replace(/\u200b/g, '');
}

const front_matter = /^---[ \t]*\n[\s\S]*?\n---[ \t]*(?:\n+|$)/;

export function parseContextMessagesFromHistoryMarkdown(markdown: string): ContextMessage[] {
  const text = normaliseHistoryText(markdown);
  const body = text.replace(front_matter, '');
  const messages: ContextMessage[] = [];
  let role: ContextMessage['role'] | null = null;
  let section: string[] = [];
  const flush = () => {
    if (role !== null) {
      const raw = section.join('\n');
      const content = (role === 'assistant' ? cleanAssistant(raw) : raw).trim();
      if (content !== '') messages.push({ role, content });
    }
    section = [];
  };
  for (const line of body.split('\n')) {
    const header = line.trim();
    if (header === '## User' || header === '## Assistant') {
      flush();
      role = header === '## User' ? 'user' : 'assistant';
    } else if (role !== null) {
      section.push(line);
    }
  }
  flush();
  return messages;
}

// ---- What a message is indexed by -------------------------------------------------------------

export function normalizedTerms(text: string): string[] {
  const lowered = text.normalize('NFKC').toLocaleLowerCase('en-US');
  const terms: string[] = [];
  const seen = new Set<string>();
  for (const match of lowered.matchAll(/[\p{L}\p{N}_-]{2,64}/gu)) {
    const term = match[0];
    if (seen.has(term)) continue;
    seen.add(term);
    terms.push(term);
    if (terms.length >= MAX_NORMALIZED_TERMS) break;
  }
  return terms;
}

const url_pattern = /https?:\/\/[^\s<>()[\]{}"']+/g;
const parenthesised = /\(([^()\n]*)\)/g;
const quoted = /"([^"\n]*)"/g;
const path_like = /(?<=^|[\s(])(?:[A-Za-z0-9_.-]+\/)+[A-Za-z0-9_.-]+(?:\.[A-Za-z0-9]{1,12})?/gm;
const uuid_pattern = /(?<![0-9A-Za-z])[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[1-5][0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}(?![0-9A-Za-z])/g;
const hex_pattern = /(?<![0-9A-Za-z_])(?:sha256:)?[0-9a-fA-F]{32,64}(?![0-9A-Za-z_])/g;
const identifier_pattern = /(?<![\p{L}\p{N}_.:-])[\p{L}_][\p{L}\p{N}_.:-]{1,127}(?![\p{L}\p{N}_.:-])/gu;
const number_pattern = /(?<![\p{L}\p{N}])[+-]?\d+(?:\.\d+)?(?:%|ms|s|MB|GB|KB|CP|token)?(?![\p{L}\p{N}])/gu;

function* matches(pattern: RegExp, text: string, group = 0): Generator<string> {
  for (const match of text.matchAll(pattern)) yield match[group] ?? '';
}

function* containingSlash(texts: Iterable<string>): Generator<string> {
  for (const text of texts) if (text.includes('/')) yield text;
}

function cutCodePoints(text: string, most: number): string {
  // A text of no more UTF-16 units than `most` has no more code points either; most are short.
  if (text.length <= most) return text;
  const points = [...text];
  return points.length > most ? points.slice(0, most).join('') : text;
}

/**
 * URLs, paths, ids, hashes, names and numbers of a text, in that order, the first 64 distinct.
 * A candidate holding an absolute home-folder path (a user writing "(see /home/ana/x)") is left
 * out: the message manifest refuses such a text, and keeping it would fail the base index of the
 * conversation at every later turn, for a reference no vault lookup could use anyway.
 */
export function exactIdentifiers(text: string): string[] {
  const withoutUrls = text.replace(url_pattern, ' ');
  // Found lazily, kind after kind: a long message fills the 64 long before its last number.
  const candidates = [
    matches(url_pattern, text),
    containingSlash(matches(parenthesised, withoutUrls, 1)),
    containingSlash(matches(quoted, withoutUrls, 1)),
    matches(path_like, withoutUrls),
    matches(uuid_pattern, text),
    matches(hex_pattern, text),
    matches(identifier_pattern, text),
    matches(number_pattern, text),
  ];
  const kept: string[] = [];
  const seen = new Set<string>();
  for (const kind of candidates) {
    for (const candidate of kind) {
      const identifier = cutCodePoints(candidate.trim(), max_identifier_code_points);
      if (identifier === '' || seen.has(identifier) || holdsHostAbsolutePath(identifier)) continue;
      seen.add(identifier);
      kept.push(identifier);
      if (kept.length >= MAX_EXACT_IDENTIFIERS) return kept;
    }
  }
  return kept;
}
