// The history note: the durable owner of one conversation, `QUORVANTIS/history/<name>.md`.
//
// Invariants:
// 1. An existing note keeps its front-matter bytes; keys are replaced line by line or appended at the end,
//    never re-serialised, so hand edits and keys of other features survive a save.
// 2. Model or user text never becomes structure: a content line the reader would take as a section
//    header, a reasoning fence or a marker is written with one leading backslash, and the reader takes
//    exactly one backslash off such a line. Writing then reading gives the same messages.
// 3. The body is regenerated from the finished messages on every save; a message still streaming is not
//    written.

import { base64ToBytes, bytesToBase64 } from '../../shell';
import { readDecisionState } from '../continuity/decisionRecords';
import type { ChatMessage } from './messageTypes';
import { newMessageId } from './messageTypes';
import { sanitizeNarrativeSteps } from '../steps/narrativeSteps';

export const HISTORY_DIR = 'QUORVANTIS/history';
// The project lines of a conversation's front matter; the projects feature edits them too.
export const SESSION_PROJECTS_KEY = 'user:projects';
export const SESSION_SCOPE_KEY = 'project_scope';
export const SESSION_HISTORY_EPOCH_KEY = 'project_history_epoch';

const USER_HEADER = '## User';
const ASSISTANT_HEADER = '## Assistant';
const NARRATIVE_PREFIX = '<!-- quorvantis:narrative:v2 ';
const ARTIFACTS_PREFIX = '<!-- quorvantis:artifacts:v1 ';
const DECISION_PREFIX = '<!-- quorvantis:decision:v1 ';
const MARKER_SUFFIX = ' -->';
const ROUTED_PREFIX = '<!-- routed: ';

// Line starts the reader treats as structure (the ":::" entry covers ":::thinking").
const STRUCTURE_STARTS = [USER_HEADER, ASSISTANT_HEADER, ':::', '<!-- thinking:start -->', '<!-- thinking:end -->', '<!-- routed:', '<!-- quorvantis:'];

const CONTEXT_SESSION_ID = /^ctxs_[0-9a-f]{32}$/;

export function isValidContextSessionId(value: unknown): value is string {
  return typeof value === 'string' && CONTEXT_SESSION_ID.test(value);
}

export function newContextSessionId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return 'ctxs_' + Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

// ---- names -------------------------------------------------------------------------------------------

function pad(value: number, width = 2): string {
  return String(value).padStart(width, '0');
}

export function historyBaseName(now: Date): string {
  return `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}_` + `${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
}

// The first free name: the time stamp, then the time stamp with "_001", "_002"….
export function pickHistoryFileName(now: Date, taken: ReadonlySet<string>): string {
  const base = historyBaseName(now);
  if (!taken.has(`${base}.md`)) return `${base}.md`;
  for (let n = 1; ; n++) {
    const candidate = `${base}_${pad(n, 3)}.md`;
    if (!taken.has(candidate)) return candidate;
  }
}

// ---- escaping ----------------------------------------------------------------------------------------

function looksLikeStructure(line: string): boolean {
  const text = line.trimStart().replace(/^\\+/, '');
  return STRUCTURE_STARTS.some((start) => text.startsWith(start));
}

function escapeLine(line: string): string {
  return looksLikeStructure(line) ? `\\${line}` : line;
}

function unescapeLine(line: string): string {
  return line.startsWith('\\') && looksLikeStructure(line.slice(1)) ? line.slice(1) : line;
}

function escapeText(text: string): string {
  return text.split('\n').map(escapeLine).join('\n');
}

function unescapeText(text: string): string {
  return text.split('\n').map(unescapeLine).join('\n');
}

// A title is one front-matter line: breaks and control characters become spaces before quoting.
export function quoteTitle(title: string): string {
  // eslint-disable-next-line no-control-regex
  const flat = title.replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029]/g, ' ');
  return `"${flat.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
}

export function unquoteValue(raw: string): string {
  const value = raw.trim();
  if (value.length >= 2 && value.startsWith('"') && value.endsWith('"')) {
    return value.slice(1, -1).replace(/\\(.)/g, '$1');
  }
  if (value.length >= 2 && value.startsWith("'") && value.endsWith("'")) {
    return value.slice(1, -1).replace(/''/g, "'");
  }
  return value;
}

// ---- front matter ------------------------------------------------------------------------------------

export interface SplitNote {
  // The front-matter lines between the fences, as written; null when the note has none.
  frontMatter: string[] | null;
  body: string;
}

export function normaliseNoteText(text: string): string {
  return text
    .replace(/\r\n?/g, '\n')
    .replace(/^\ufeff/, '')
    .replace(/\u200b/g, '');
}

export function splitNote(raw: string): SplitNote {
  const text = normaliseNoteText(raw);
  const lines = text.split('\n');
  if (lines[0]?.trim() !== '---') return { frontMatter: null, body: text };
  const end = lines.findIndex((line, index) => index > 0 && line.trim() === '---');
  if (end < 0) return { frontMatter: null, body: text };
  return { frontMatter: lines.slice(1, end), body: lines.slice(end + 1).join('\n') };
}

function keyOf(line: string): string | null {
  const match = /^([A-Za-z_][\w:.-]*):(\s|$)/.exec(line);
  return match?.[1] ?? null;
}

// The line range of a key: its own line plus indented continuation lines (block lists).
function keyRange(lines: readonly string[], key: string): [number, number] | null {
  const start = lines.findIndex((line) => keyOf(line) === key);
  if (start < 0) return null;
  let end = start + 1;
  while (end < lines.length && /^\s+\S/.test(lines[end] ?? '') && keyOf(lines[end] ?? '') === null) end++;
  return [start, end];
}

export function frontMatterValue(lines: readonly string[], key: string): string | undefined {
  const range = keyRange(lines, key);
  if (!range) return undefined;
  return (lines[range[0]] ?? '').slice(key.length + 1).trim();
}

export function frontMatterList(lines: readonly string[], key: string): string[] {
  const range = keyRange(lines, key);
  if (!range) return [];
  const inline = (lines[range[0]] ?? '').slice(key.length + 1).trim();
  if (inline.startsWith('[') && inline.endsWith(']')) {
    return inline
      .slice(1, -1)
      .split(',')
      .map((item) => unquoteValue(item))
      .filter((item) => item.length > 0);
  }
  return lines
    .slice(range[0] + 1, range[1])
    .map((line) => /^\s*-\s*(.*)$/.exec(line)?.[1] ?? '')
    .map((item) => unquoteValue(item))
    .filter((item) => item.length > 0);
}

// Replaces the key's lines in place, or appends them at the end of the front matter.
export function setFrontMatterKey(lines: readonly string[], key: string, replacement: readonly string[]): string[] {
  const out = [...lines];
  const range = keyRange(out, key);
  if (range) out.splice(range[0], range[1] - range[0], ...replacement);
  else out.push(...replacement);
  return out;
}

export function removeFrontMatterKey(lines: readonly string[], key: string): string[] {
  const out = [...lines];
  const range = keyRange(out, key);
  if (range) out.splice(range[0], range[1] - range[0]);
  return out;
}

export function joinNote(frontMatter: readonly string[], body: string): string {
  return `---\n${frontMatter.join('\n')}\n---\n\n${body}`;
}

// ---- body --------------------------------------------------------------------------------------------

function encodeMarker(prefix: string, value: unknown): string {
  return prefix + bytesToBase64(new TextEncoder().encode(JSON.stringify(value))) + MARKER_SUFFIX;
}

function decodeMarker(line: string, prefix: string): unknown {
  const payload = line.slice(prefix.length, line.length - MARKER_SUFFIX.length).trim();
  try {
    return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(base64ToBytes(payload)));
  } catch {
    return undefined;
  }
}

function assistantMarkers(message: ChatMessage): string[] {
  const markers: string[] = [];
  if (message.narrativeActions && message.narrativeActions.length > 0) {
    markers.push(encodeMarker(NARRATIVE_PREFIX, message.narrativeActions));
  }
  if (message.artifacts && message.artifacts.length > 0) markers.push(encodeMarker(ARTIFACTS_PREFIX, message.artifacts));
  // A card's decision (waiting or settled) is what the note keeps; a state read from the note that
  // is no decision of this chat is kept as it was found.
  const decision = message.pendingDecision ?? message.decisionState;
  if (decision !== undefined) markers.push(encodeMarker(DECISION_PREFIX, decision));
  return markers;
}

export function serializeHistoryBody(messages: readonly ChatMessage[]): string {
  let body = '';
  for (const message of messages) {
    if (message.isStreaming) continue;
    if (message.role === 'user') {
      body += `${USER_HEADER}\n${escapeText(message.content)}\n\n`;
    } else if (message.role === 'assistant') {
      body += `${ASSISTANT_HEADER}\n`;
      if (message.thinkingContent) body += `:::thinking\n${escapeText(message.thinkingContent)}\n:::\n\n`;
      body += escapeText(message.content);
      const markers = assistantMarkers(message);
      if (markers.length > 0) body += `\n\n${markers.join('\n')}`;
      body += '\n\n';
      const routing = message.statusPhases?.find((phase) => phase.phase === 'routing');
      if (routing) body += `${ROUTED_PREFIX}${routing.content.replace(/\s+/g, ' ')}${MARKER_SUFFIX}\n\n`;
    }
  }
  return body;
}

// Takes a reasoning block from the start of an assistant section, in either of its two spellings.
function takeReasoning(lines: string[]): string | undefined {
  const first = lines.findIndex((line) => line.trim() !== '');
  if (first < 0) return undefined;
  const head = (lines[first] ?? '').trim();
  const fences: [string, string][] = [
    [':::thinking', ':::'],
    ['<!-- thinking:start -->', '<!-- thinking:end -->'],
  ];
  for (const [open, close] of fences) {
    if (!head.startsWith(open)) continue;
    const rest = head.slice(open.length);
    if (rest.trim().endsWith(close) && rest.trim().length >= close.length && rest.trim() !== '') {
      const inner = rest.trim().slice(0, -close.length).trim();
      lines.splice(0, first + 1);
      return unescapeText(inner);
    }
    if (rest.trim() !== '') continue;
    const end = lines.findIndex((line, index) => index > first && line.trim() === close);
    if (end < 0) continue;
    const inner = lines.slice(first + 1, end).join('\n');
    lines.splice(0, end + 1);
    return unescapeText(inner);
  }
  return undefined;
}

function parseAssistantSection(lines: string[]): ChatMessage | null {
  const message: ChatMessage = { id: newMessageId(), role: 'assistant', content: '' };
  const thinking = takeReasoning(lines);
  if (thinking !== undefined && thinking.trim() !== '') message.thinkingContent = thinking;
  const kept: string[] = [];
  let hasState = false;
  for (const line of lines) {
    const trimmed = line.trim();
    if (trimmed.endsWith(MARKER_SUFFIX)) {
      if (trimmed.startsWith(NARRATIVE_PREFIX)) {
        // A list with one step out of shape is not read at all: its other steps would stand
        // at places they were never shown.
        const steps = sanitizeNarrativeSteps(decodeMarker(trimmed, NARRATIVE_PREFIX));
        if (steps) message.narrativeActions = steps;
        hasState = true;
        continue;
      }
      if (trimmed.startsWith(ARTIFACTS_PREFIX)) {
        const value = decodeMarker(trimmed, ARTIFACTS_PREFIX);
        if (Array.isArray(value)) message.artifacts = value;
        hasState = true;
        continue;
      }
      if (trimmed.startsWith(DECISION_PREFIX)) {
        const value = decodeMarker(trimmed, DECISION_PREFIX);
        if (value !== undefined) message.decisionState = value;
        const state = readDecisionState(value);
        if (state) message.pendingDecision = { request: state.request, selection: state.selection };
        hasState = true;
        continue;
      }
      if (trimmed.startsWith(ROUTED_PREFIX.trimEnd())) {
        const routed = trimmed.slice(ROUTED_PREFIX.trimEnd().length, -MARKER_SUFFIX.length).trim();
        message.statusPhases = [{ phase: 'routing', content: routed, timestamp: 0 }];
        hasState = true;
        continue;
      }
    }
    kept.push(line);
  }
  message.content = unescapeText(kept.join('\n').trim());
  if (message.content === '' && message.thinkingContent === undefined && !hasState) return null;
  return message;
}

export function parseHistoryBody(body: string): ChatMessage[] {
  const messages: ChatMessage[] = [];
  let role: 'user' | 'assistant' | null = null;
  let section: string[] = [];
  const flush = (): void => {
    if (role === 'user') {
      const content = unescapeText(section.join('\n').trim());
      if (content !== '') messages.push({ id: newMessageId(), role: 'user', content });
    } else if (role === 'assistant') {
      const message = parseAssistantSection(section);
      if (message) messages.push(message);
    }
    section = [];
  };
  for (const line of normaliseNoteText(body).split('\n')) {
    const trimmed = line.trim();
    if (trimmed === USER_HEADER || trimmed === ASSISTANT_HEADER) {
      flush();
      role = trimmed === USER_HEADER ? 'user' : 'assistant';
    } else if (role !== null) {
      section.push(line);
    }
  }
  flush();
  return messages;
}

// ---- whole notes -------------------------------------------------------------------------------------

export interface NewNoteFields {
  created: string;
  title: string;
  titleManual: boolean;
  mode: string;
  contextSessionId: string;
  project?: string;
  projectScope?: 'only' | 'all';
  projectHistoryEpoch?: number;
}

export function newNoteFrontMatter(fields: NewNoteFields): string[] {
  const lines = [`created: ${fields.created}`, `title: ${quoteTitle(fields.title)}`];
  if (fields.titleManual) lines.push('title_manual: true');
  lines.push(`mode: ${fields.mode}`, `context_session_id: ${JSON.stringify(fields.contextSessionId)}`);
  if (fields.project) {
    lines.push(`${SESSION_PROJECTS_KEY}:`, `  - ${fields.project}`);
    if (fields.projectScope === 'all') lines.push(`${SESSION_SCOPE_KEY}: all`);
    else if (fields.projectHistoryEpoch !== undefined) lines.push(`${SESSION_HISTORY_EPOCH_KEY}: ${fields.projectHistoryEpoch}`);
  }
  return lines;
}

export function noteContextSessionId(frontMatter: readonly string[]): { present: boolean; id: string | null } {
  const raw = frontMatterValue(frontMatter, 'context_session_id');
  if (raw === undefined || raw === '') return { present: false, id: null };
  const id = unquoteValue(raw);
  return { present: true, id: isValidContextSessionId(id) ? id : null };
}

// The existing note's identity must hold before anything is rewritten; each failure names its cause.
export function checkExistingIdentity(frontMatter: string[] | null, requestedId: string | null): string {
  if (frontMatter === null) throw new Error('existing chat history frontmatter is missing');
  const created = frontMatterValue(frontMatter, 'created');
  if (created === undefined || unquoteValue(created) === '') {
    throw new Error('existing chat history is missing its immutable created identity');
  }
  const session = noteContextSessionId(frontMatter);
  if (!session.present) {
    if (requestedId === null) throw new Error('existing chat history has no context_session_id; migrate before saving');
    if (!isValidContextSessionId(requestedId)) throw new Error('chat history save received an invalid context_session_id');
    return requestedId;
  }
  if (session.id === null) throw new Error('existing chat history has an invalid context_session_id');
  if (requestedId !== null && requestedId !== session.id) {
    throw new Error('context_session_id conflicts with the existing chat owner file');
  }
  return session.id;
}

export interface ExistingNoteUpdate {
  title: string;
  titleManual: boolean;
  mode: string;
  contextSessionId: string;
}

export function rewriteExistingNote(frontMatter: readonly string[], body: string, update: ExistingNoteUpdate): string {
  let lines = setFrontMatterKey(frontMatter, 'title', [`title: ${quoteTitle(update.title)}`]);
  lines = setFrontMatterKey(lines, 'mode', [`mode: ${update.mode}`]);
  lines = update.titleManual ? setFrontMatterKey(lines, 'title_manual', ['title_manual: true']) : removeFrontMatterKey(lines, 'title_manual');
  if (frontMatterValue(lines, 'context_session_id') === undefined) {
    lines = setFrontMatterKey(lines, 'context_session_id', [`context_session_id: ${JSON.stringify(update.contextSessionId)}`]);
  }
  return joinNote(lines, body);
}

// ---- listing -----------------------------------------------------------------------------------------

export interface HistoryListEntry {
  filename: string;
  title: string;
  titleManual: boolean;
  created: string;
  mode: string;
  pinned: boolean;
  pinnedAt?: string;
  messageCount: number;
  projects: string[];
  contextSessionId?: string;
}

function createdFromFileName(filename: string): string {
  const match = /^(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})/.exec(filename);
  if (!match) return '';
  const [, y, mo, d, h, mi, s] = match;
  return `${y}-${mo}-${d}T${h}:${mi}:${s}`;
}

export function readListEntry(filename: string, raw: string): HistoryListEntry {
  const { frontMatter, body } = splitNote(raw);
  const lines = frontMatter ?? [];
  const value = (key: string): string | undefined => {
    const found = frontMatterValue(lines, key);
    return found === undefined ? undefined : unquoteValue(found);
  };
  const session = noteContextSessionId(lines);
  const title = value('title');
  const pinnedAt = value('pinnedAt');
  const entry: HistoryListEntry = {
    filename,
    title: title ? title : 'Untitled Chat',
    titleManual: value('title_manual') === 'true',
    created: value('created') || createdFromFileName(filename),
    mode: value('mode') || 'auto',
    pinned: value('pinned') === 'true',
    messageCount: body.split('\n').filter((line) => line === USER_HEADER || line === ASSISTANT_HEADER).length,
    projects: frontMatterList(lines, SESSION_PROJECTS_KEY),
  };
  if (pinnedAt) entry.pinnedAt = pinnedAt;
  if (session.id) entry.contextSessionId = session.id;
  return entry;
}

// Pinned first (by pin time, else creation, newest first), then the rest newest first, in text order.
export function sortHistoryList(entries: readonly HistoryListEntry[]): HistoryListEntry[] {
  const newestFirst = (a: string, b: string): number => (a < b ? 1 : a > b ? -1 : 0);
  return [...entries].sort((a, b) => {
    if (a.pinned !== b.pinned) return a.pinned ? -1 : 1;
    if (a.pinned) return newestFirst(a.pinnedAt ?? a.created, b.pinnedAt ?? b.created);
    return newestFirst(a.created, b.created);
  });
}

export function togglePinned(raw: string, nowIso: string): string {
  const { frontMatter, body } = splitNote(raw);
  if (frontMatter === null) return raw;
  if (frontMatterValue(frontMatter, 'pinned') === 'true') {
    const lines = removeFrontMatterKey(removeFrontMatterKey(frontMatter, 'pinned'), 'pinnedAt');
    const collapsed = lines.filter((line, index) => !(line.trim() === '' && (lines[index - 1] ?? '').trim() === ''));
    return joinNote(collapsed, body.replace(/^\n/, ''));
  }
  return joinNote([...frontMatter, 'pinned: true', `pinnedAt: ${nowIso}`], body.replace(/^\n/, ''));
}
