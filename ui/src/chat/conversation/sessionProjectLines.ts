// The project lines of a conversation's history note, read and written as plain lines of its
// front matter: the projects it belongs to, the scope it runs under and, under "only", how many
// messages it already held when it was bound (its history epoch). The chat reads them when it
// loads a conversation; the projects feature rewrites them from the project page. Values that are
// not a project id, a scope or an epoch are ignored when read.

import { SESSION_HISTORY_EPOCH_KEY, SESSION_PROJECTS_KEY, SESSION_SCOPE_KEY } from './historyNote';

export type SessionScope = 'only' | 'all';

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

export interface NoteParts {
  /** The lines between the fences. */
  readonly lines: string[];
  /** The closing fence and everything after it, unchanged. */
  readonly rest: string;
}

/** The note's front matter: from a first line "---" to the next line "---"; null without one. */
export function splitSessionNote(text: string): NoteParts | null {
  const lines = text.split('\n');
  if (lines.length < 2 || lines[0]!.replace(/\r$/, '') !== '---') return null;
  const end = lines.findIndex((line, i) => i > 0 && line.replace(/\r$/, '') === '---');
  if (end < 0) return null;
  return { lines: lines.slice(1, end), rest: lines.slice(end).join('\n') };
}

export function joinSessionNote(lines: readonly string[], rest: string): string {
  return ['---', ...lines, rest].join('\n');
}

export function removeFirst(lines: string[], test: (line: string) => boolean, span: (at: number) => number = () => 1): string[] {
  const at = lines.findIndex((line) => test(line.replace(/\r$/, '')));
  if (at < 0) return lines;
  return [...lines.slice(0, at), ...lines.slice(at + span(at))];
}

export const dropTrailingBlank = (lines: string[]) => {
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
