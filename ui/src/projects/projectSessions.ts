// The projects of chat conversations. A conversation's history note lists its projects in its
// own front matter, with the scope it runs under; the project page lists the conversations of a
// project and pins, renames, moves, unbinds and deletes them.
//
// Every edit is a line edit of the front matter: the lines of one key are removed and the new
// lines appended, so the rest of the note (keys of the chat and of other features, the body)
// keeps its bytes. A value that is not a project id, a scope or an epoch is ignored on read.

import { fsService, shellFS } from '../shell';
import { HISTORY_DIR, quoteTitle, SESSION_HISTORY_EPOCH_KEY, SESSION_PROJECTS_KEY, SESSION_SCOPE_KEY, unquoteValue } from '../chat';

export type SessionScope = 'only' | 'all';

export interface SessionBrief {
  readonly filename: string;
  readonly title: string;
  readonly created: string;
  readonly messageCount: number;
  readonly pinned: boolean;
  readonly projects: string[];
}

export interface SessionFilePort {
  readFile(path: string): Promise<string>;
  writeFile(path: string, text: string): Promise<void>;
  removeFile(path: string): Promise<void>;
}

export interface SessionListPort {
  /** The names of the files directly inside a folder; none when it cannot be listed. */
  listNames(folder: string): Promise<string[]>;
  readFile(path: string): Promise<string>;
}

const default_port: SessionFilePort = {
  readFile: (path) => shellFS.readFile(path),
  writeFile: (path, text) => shellFS.writeFile(path, text),
  removeFile: (path) => fsService.remove(path),
};

/** Titles are written double-quoted with "\" and the quote escaped; read back from either quote. */
export const yamlQuote = quoteTitle;
export const yamlUnquote = unquoteValue;

const session_project_id = /^proj-[0-9a-fA-F-]{36}$/;
const escaped = (key: string) => key.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const inline_projects = new RegExp(`^${escaped(SESSION_PROJECTS_KEY)}:\\s*\\[([^\\]]*)\\]\\s*$`);
const block_projects = new RegExp(`^${escaped(SESSION_PROJECTS_KEY)}:\\s*$`);
const list_item = /^\s*-\s*(\S.*)$/;
const scope_line = new RegExp(`^${SESSION_SCOPE_KEY}:\\s*(?:(only|all)|"(only|all)"|'(only|all)')\\s*$`);
const any_scope_line = new RegExp(`^${SESSION_SCOPE_KEY}:`);
const epoch_line = new RegExp(`^${SESSION_HISTORY_EPOCH_KEY}:\\s*(\\d+)\\s*$`);
const any_epoch_line = new RegExp(`^${SESSION_HISTORY_EPOCH_KEY}:`);

const linesOf = (frontMatter: string) => frontMatter.split('\n').map((line) => line.replace(/\r$/, ''));

function cleanId(raw: string): string {
  return raw.trim().replace(/^['"]/, '').replace(/['"]$/, '');
}

/** Trimmed, unquoted project ids in order, repeats and values that are no project id dropped. */
export function normalizeSessionProjects(values: readonly string[]): string[] {
  const out: string[] = [];
  for (const value of values) {
    const id = cleanId(value);
    if (session_project_id.test(id) && !out.includes(id)) out.push(id);
  }
  return out;
}

export function parseSessionProjects(frontMatter: string): string[] {
  const lines = linesOf(frontMatter);
  for (const line of lines) {
    const inline = inline_projects.exec(line);
    if (inline) return normalizeSessionProjects((inline[1] ?? '').split(','));
  }
  const at = lines.findIndex((line) => block_projects.test(line));
  if (at < 0) return [];
  const items: string[] = [];
  for (let i = at + 1; i < lines.length; i++) {
    const item = list_item.exec(lines[i]!);
    if (!item) break;
    items.push(item[1]!);
  }
  return normalizeSessionProjects(items);
}

export function parseSessionScope(frontMatter: string): SessionScope {
  for (const line of linesOf(frontMatter)) {
    const match = scope_line.exec(line);
    if (match) return (match[1] ?? match[2] ?? match[3]) as SessionScope;
  }
  return 'only';
}

function epochLineValue(frontMatter: string): number | null {
  for (const line of linesOf(frontMatter)) {
    const match = epoch_line.exec(line);
    if (match) return Number(match[1]);
  }
  return null;
}

/** The stored epoch, 0 when absent or unreadable, never above the messages the note holds. */
export function parseSessionHistoryEpoch(frontMatter: string, messageCount: number): number {
  const value = epochLineValue(frontMatter);
  if (value === null || !Number.isSafeInteger(value)) return 0;
  return Math.max(0, Math.min(value, messageCount));
}

/** A conversation bound under "only" without an epoch line was bound with all it held then. */
export function sessionHistoryEpochForLoad(frontMatter: string, messageCount: number, hasProjects: boolean, scope: SessionScope): number {
  if (hasProjects && scope === 'only' && epochLineValue(frontMatter) === null) return Math.max(0, messageCount);
  return parseSessionHistoryEpoch(frontMatter, messageCount);
}

export function sessionProjectsLines(ids: readonly string[]): string {
  const normal = normalizeSessionProjects(ids);
  if (normal.length === 0) return '';
  return `\n${SESSION_PROJECTS_KEY}:${normal.map((id) => `\n  - ${id}`).join('')}`;
}

export function sessionScopeLine(ids: readonly string[], scope: SessionScope): string {
  return normalizeSessionProjects(ids).length > 0 && scope === 'all' ? `\n${SESSION_SCOPE_KEY}: all` : '';
}

export function sessionHistoryEpochLine(ids: readonly string[], scope: SessionScope, epoch: number): string {
  if (normalizeSessionProjects(ids).length === 0 || scope !== 'only') return '';
  return `\n${SESSION_HISTORY_EPOCH_KEY}: ${Number.isSafeInteger(epoch) ? Math.max(0, epoch) : 0}`;
}

interface NoteParts {
  /** The lines between the fences. */
  readonly lines: string[];
  /** The closing fence and everything after it, unchanged. */
  readonly rest: string;
}

/** The note's front matter: from a first line "---" to the next line "---"; null without one. */
function splitSessionNote(text: string): NoteParts | null {
  const lines = text.split('\n');
  if (lines.length < 2 || lines[0]!.replace(/\r$/, '') !== '---') return null;
  const end = lines.findIndex((line, i) => i > 0 && line.replace(/\r$/, '') === '---');
  if (end < 0) return null;
  return { lines: lines.slice(1, end), rest: lines.slice(end).join('\n') };
}

function joinSessionNote(lines: readonly string[], rest: string): string {
  return ['---', ...lines, rest].join('\n');
}

function removeFirst(lines: string[], test: (line: string) => boolean, span: (at: number) => number = () => 1): string[] {
  const at = lines.findIndex((line) => test(line.replace(/\r$/, '')));
  if (at < 0) return lines;
  return [...lines.slice(0, at), ...lines.slice(at + span(at))];
}

const dropTrailingBlank = (lines: string[]) => {
  const out = [...lines];
  while (out.length > 0 && out[out.length - 1]!.trim() === '') out.pop();
  return out;
};

function withoutProjectLines(lines: string[]): string[] {
  let out = removeFirst(lines, (line) => inline_projects.test(line));
  out = removeFirst(
    out,
    (line) => block_projects.test(line),
    (at) => {
      let end = at + 1;
      while (end < out.length && list_item.test(out[end]!)) end++;
      return end - at;
    },
  );
  out = removeFirst(out, (line) => any_scope_line.test(line));
  return removeFirst(out, (line) => any_epoch_line.test(line));
}

/** The note with its project lines written anew; a note without front matter is left as it is. */
export function rewriteSessionProjects(text: string, ids: readonly string[], scope: SessionScope, epoch = 0): string {
  const parts = splitSessionNote(text);
  if (!parts) return text;
  const appended = sessionProjectsLines(ids) + sessionScopeLine(ids, scope) + sessionHistoryEpochLine(ids, scope, epoch);
  const kept = dropTrailingBlank(withoutProjectLines(parts.lines));
  const added = appended === '' ? [] : appended.slice(1).split('\n');
  return joinSessionNote([...kept, ...added], parts.rest);
}

/** The note bound to one project (or to none) under `scope`. */
export function retargetSessionProject(text: string, projectId: string | null, scope: SessionScope, epoch: number): string {
  return rewriteSessionProjects(text, projectId === null ? [] : [projectId], scope, epoch);
}

export function projectSessionPath(vaultPath: string, filename: string): string {
  return `${vaultPath.replace(/\/+$/, '')}/${HISTORY_DIR}/${filename}`;
}

const messageCountOf = (text: string) =>
  text.split('\n').filter((line) => line.replace(/\r$/, '') === '## User' || line.replace(/\r$/, '') === '## Assistant').length;

function frontMatterValue(lines: readonly string[], key: string): string | undefined {
  const prefix = `${key}:`;
  const line = lines.find((entry) => entry.startsWith(prefix) && (entry.length === prefix.length || /\s/.test(entry[prefix.length]!)));
  return line === undefined ? undefined : line.slice(prefix.length).trim();
}

function createdFromName(filename: string): string {
  const match = /(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})/.exec(filename);
  if (!match) return '';
  const [, y, mo, d, h, mi, s] = match;
  return `${y}-${mo}-${d}T${h}:${mi}:${s}`;
}

const isPinnedLine = (line: string) => /^pinned:\s*true\s*$/i.test(line);

export function readSessionBrief(filename: string, text: string): SessionBrief {
  const parts = splitSessionNote(text);
  const lines = (parts?.lines ?? []).map((line) => line.replace(/\r$/, ''));
  const title = frontMatterValue(lines, 'title');
  const created = frontMatterValue(lines, 'created');
  return {
    filename,
    title: title ? yamlUnquote(title) || filename.replace(/\.md$/i, '') : filename.replace(/\.md$/i, ''),
    created: created ? created : createdFromName(filename),
    messageCount: messageCountOf(text),
    pinned: lines.some(isPinnedLine),
    projects: parseSessionProjects(lines.join('\n')),
  };
}

const newestFirst = (a: string, b: string) => (a < b ? 1 : a > b ? -1 : 0);

/** The conversations of the project, pinned first, then newest first. */
export async function listProjectSessions(vaultPath: string | null, projectId: string | null, port: SessionListPort): Promise<SessionBrief[]> {
  if (!vaultPath || !projectId) return [];
  const folder = `${vaultPath.replace(/\/+$/, '')}/${HISTORY_DIR}`;
  const names = (await port.listNames(folder).catch(() => [] as string[])).filter((name) => /\.md$/i.test(name));
  const briefs = await Promise.all(
    names.map((name) =>
      port.readFile(`${folder}/${name}`).then(
        (text) => readSessionBrief(name, text),
        () => null,
      ),
    ),
  );
  return briefs
    .filter((brief): brief is SessionBrief => brief !== null && brief.projects.includes(projectId))
    .sort((a, b) => (a.pinned !== b.pinned ? (a.pinned ? -1 : 1) : newestFirst(a.created, b.created)));
}

async function readWithFrontMatter(port: SessionFilePort, path: string): Promise<{ text: string; parts: NoteParts }> {
  const text = await port.readFile(path);
  const parts = splitSessionNote(text);
  if (!parts) throw new Error('session-frontmatter-missing');
  return { text, parts };
}

/** Pins an unpinned conversation and unpins a pinned one; answers the new state. */
export async function toggleProjectSessionPin(vaultPath: string, filename: string, port: SessionFilePort = default_port, now = new Date()): Promise<boolean> {
  const path = projectSessionPath(vaultPath, filename);
  const { parts } = await readWithFrontMatter(port, path);
  const pinned = parts.lines.some((line) => isPinnedLine(line.replace(/\r$/, '')));
  let lines = removeFirst(parts.lines, (line) => /^pinned:/.test(line));
  lines = dropTrailingBlank(removeFirst(lines, (line) => /^pinnedAt:/.test(line)));
  if (!pinned) lines.push('pinned: true', `pinnedAt: ${now.toISOString()}`);
  await port.writeFile(path, joinSessionNote(lines, parts.rest));
  return !pinned;
}

/** Gives the conversation a title by hand; the chat's automatic titles leave it alone after that. */
export async function renameProjectSession(vaultPath: string, filename: string, title: string, port: SessionFilePort = default_port): Promise<void> {
  const trimmed = title.trim();
  if (trimmed === '') throw new Error('session-title-empty');
  const path = projectSessionPath(vaultPath, filename);
  const { parts } = await readWithFrontMatter(port, path);
  const line = `title: ${yamlQuote(trimmed)}`;
  const at = parts.lines.findIndex((entry) => /^title:(\s|$)/.test(entry));
  let lines = at < 0 ? [...dropTrailingBlank(parts.lines), line] : parts.lines.map((entry, i) => (i === at ? line : entry));
  if (!lines.some((entry) => /^title_manual:\s*true\s*$/.test(entry.replace(/\r$/, '')))) {
    lines = [...dropTrailingBlank(removeFirst(lines, (entry) => /^title_manual:/.test(entry))), 'title_manual: true'];
  }
  await port.writeFile(path, joinSessionNote(lines, parts.rest));
}

/**
 * Moves the conversation from one project to another, or (without a target) out of the project.
 * Under scope "only" the conversation's history so far becomes its epoch.
 */
export async function moveProjectSessionMembership(
  vaultPath: string,
  filename: string,
  fromId: string,
  toId: string | null,
  port: SessionFilePort = default_port,
): Promise<string[]> {
  const path = projectSessionPath(vaultPath, filename);
  const { text, parts } = await readWithFrontMatter(port, path);
  const frontMatter = parts.lines.join('\n');
  const ids = parseSessionProjects(frontMatter);
  if (!ids.includes(fromId)) throw new Error('session-project-membership-stale');
  const next = normalizeSessionProjects(toId === null ? ids.filter((id) => id !== fromId) : ids.map((id) => (id === fromId ? toId : id)));
  const scope = parseSessionScope(frontMatter);
  const epoch = scope === 'only' && next.length > 0 ? messageCountOf(text) : 0;
  await port.writeFile(path, rewriteSessionProjects(text, next, scope, epoch));
  return next;
}

export async function deleteProjectSession(vaultPath: string, filename: string, port: SessionFilePort = default_port): Promise<void> {
  await port.removeFile(projectSessionPath(vaultPath, filename));
}
