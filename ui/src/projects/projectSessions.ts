// The projects of chat conversations. A conversation's history note lists its projects in its
// own front matter, with the scope it runs under; the project page lists the conversations of a
// project and pins, renames, moves, unbinds and deletes them.
//
// Every edit is a line edit of the front matter: the lines of one key are removed and the new
// lines appended, so the rest of the note (keys of the chat and of other features, the body)
// keeps its bytes. A value that is not a project id, a scope or an epoch is ignored on read.

import { fsService, shellFS } from '../shell';
import {
  HISTORY_DIR,
  dropTrailingBlank,
  joinSessionNote,
  normalizeSessionProjects,
  parseSessionProjects,
  parseSessionScope,
  quoteTitle,
  removeFirst,
  rewriteSessionProjects,
  splitSessionNote,
  unquoteValue,
  type NoteParts,
} from '../chat';

export {
  normalizeSessionProjects,
  rewriteSessionProjects,
  retargetSessionProject,
  parseSessionHistoryEpoch,
  parseSessionProjects,
  parseSessionScope,
  sessionHistoryEpochForLoad,
  sessionHistoryEpochLine,
  sessionProjectsLines,
  sessionScopeLine,
  type SessionScope,
} from '../chat';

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
