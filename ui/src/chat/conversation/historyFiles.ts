// History note operations over the shell file service. Paths are absolute: the vault folder, then
// `QUORVANTIS/history/<name>.md`. A save is one whole-file write, so a reader never sees half a note.

import type { ShellFileService } from '../../shell';
import {
  HISTORY_DIR,
  checkExistingIdentity,
  frontMatterValue,
  isValidContextSessionId,
  joinNote,
  newContextSessionId,
  newNoteFrontMatter,
  parseHistoryBody,
  pickHistoryFileName,
  quoteTitle,
  readListEntry,
  rewriteExistingNote,
  serializeHistoryBody,
  setFrontMatterKey,
  sortHistoryList,
  splitNote,
  togglePinned,
  unquoteValue,
  type HistoryListEntry,
} from './historyNote';
import type { ChatMessage } from './messageTypes';
import type { ConversationBinding } from './chatStore';
import { bindingOfNote } from './projectBinding';
import { normalizeSessionProjects, rewriteSessionProjects } from './sessionProjectLines';

export type HistoryFiles = Pick<ShellFileService, 'readFile' | 'writeFile' | 'listFiles' | 'exists'>;

export interface SaveRequest {
  messages: readonly ChatMessage[];
  filename: string | null;
  title: string;
  mode: string;
  contextSessionId: string | null;
  // The user titled this conversation by hand since the page was loaded.
  titleManualHere?: boolean;
  /** A new note's project keys; an existing note keeps its own (they change by `writeProjectBinding`). */
  binding?: ConversationBinding;
  now?: Date;
}

export interface SavedNote {
  filename: string;
  contextSessionId: string;
}

export interface LoadedNote {
  messages: ChatMessage[];
  title: string;
  titleManual: boolean;
  mode: string;
  contextSessionId: string | null;
  project: string | null;
  projectScope: 'only' | 'all';
  /** How many of the messages the project scope hides from later turns. */
  historyEpoch: number;
}

function historyFolder(vault: string): string {
  return `${vault.replace(/\/+$/, '')}/${HISTORY_DIR}`;
}

export function historyNotePath(vault: string, filename: string): string {
  return `${historyFolder(vault)}/${filename}`;
}

function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

async function takenNames(files: HistoryFiles, vault: string): Promise<Set<string>> {
  return new Set((await files.listFiles(historyFolder(vault), false)).map(baseName));
}

async function freshName(files: HistoryFiles, vault: string, now: Date): Promise<string> {
  const taken = await takenNames(files, vault);
  // The listing skips nothing we could collide with, but a name may have appeared since; test it too.
  for (;;) {
    const name = pickHistoryFileName(now, taken);
    if (!(await files.exists(historyNotePath(vault, name)))) return name;
    taken.add(name);
  }
}

function hasContent(messages: readonly ChatMessage[]): boolean {
  return messages.some((message) => !message.isStreaming && message.role !== 'system');
}

export async function saveHistoryNote(files: HistoryFiles, vault: string, request: SaveRequest): Promise<SavedNote | null> {
  if (!hasContent(request.messages)) return null;
  const now = request.now ?? new Date();
  const body = serializeHistoryBody(request.messages);
  if (request.filename !== null) {
    const path = historyNotePath(vault, request.filename);
    const { frontMatter } = splitNote(await files.readFile(path));
    const contextSessionId = checkExistingIdentity(frontMatter, request.contextSessionId);
    const lines = frontMatter ?? [];
    const manual = request.titleManualHere === true || unquoteValue(frontMatterValue(lines, 'title_manual') ?? '') === 'true';
    await files.writeFile(path, rewriteExistingNote(lines, body, { title: request.title, titleManual: manual, mode: request.mode, contextSessionId }));
    return { filename: request.filename, contextSessionId };
  }
  if (request.contextSessionId !== null && !isValidContextSessionId(request.contextSessionId)) {
    throw new Error('chat history save received an invalid context_session_id');
  }
  const contextSessionId = request.contextSessionId ?? newContextSessionId();
  const filename = await freshName(files, vault, now);
  const frontMatter = newNoteFrontMatter({
    created: now.toISOString(),
    title: request.title,
    titleManual: request.titleManualHere === true,
    mode: request.mode,
    contextSessionId,
    ...(request.binding?.project
      ? { project: checkedProjectId(request.binding.project), projectScope: request.binding.scope, projectHistoryEpoch: request.binding.epoch }
      : {}),
  });
  await files.writeFile(historyNotePath(vault, filename), joinNote(frontMatter, body));
  return { filename, contextSessionId };
}

export async function loadHistoryNote(files: HistoryFiles, vault: string, filename: string): Promise<LoadedNote> {
  const { frontMatter, body } = splitNote(await files.readFile(historyNotePath(vault, filename)));
  const lines = frontMatter ?? [];
  const entry = readListEntry(filename, joinNote(lines, ''));
  const messages = parseHistoryBody(body);
  const binding = bindingOfNote(lines, messages.length);
  return {
    messages,
    title: entry.title,
    titleManual: entry.titleManual,
    mode: entry.mode,
    contextSessionId: entry.contextSessionId ?? null,
    project: binding.project,
    projectScope: binding.scope,
    historyEpoch: binding.epoch,
  };
}

// Unreadable notes are left out rather than failing the whole drawer.
export async function listHistoryNotes(files: HistoryFiles, vault: string): Promise<HistoryListEntry[]> {
  const paths = (await files.listFiles(historyFolder(vault), false)).filter((path) => path.endsWith('.md'));
  const entries: HistoryListEntry[] = [];
  for (const path of paths) {
    try {
      entries.push(readListEntry(baseName(path), await files.readFile(path)));
    } catch {
      // skipped: the drawer lists what it can read
    }
  }
  return sortHistoryList(entries);
}

export async function renameHistoryNote(files: HistoryFiles, vault: string, filename: string, title: string): Promise<void> {
  const path = historyNotePath(vault, filename);
  const { frontMatter, body } = splitNote(await files.readFile(path));
  if (frontMatter === null) return;
  let lines = setFrontMatterKey(frontMatter, 'title', [`title: ${quoteTitle(title)}`]);
  lines = setFrontMatterKey(lines, 'title_manual', ['title_manual: true']);
  await files.writeFile(path, joinNote(lines, body.replace(/^\n/, '')));
}

export async function toggleHistoryPin(files: HistoryFiles, vault: string, filename: string, now: Date = new Date()): Promise<void> {
  const path = historyNotePath(vault, filename);
  await files.writeFile(path, togglePinned(await files.readFile(path), now.toISOString()));
}

export async function duplicateHistoryNote(files: HistoryFiles, vault: string, filename: string, now: Date = new Date()): Promise<string> {
  const { frontMatter, body } = splitNote(await files.readFile(historyNotePath(vault, filename)));
  const entry = readListEntry(filename, joinNote(frontMatter ?? [], ''));
  const copy = await freshName(files, vault, now);
  const lines = newNoteFrontMatter({
    created: now.toISOString(),
    title: `${entry.title} (copy)`,
    titleManual: false,
    mode: entry.mode,
    contextSessionId: newContextSessionId(),
  });
  await files.writeFile(historyNotePath(vault, copy), joinNote(lines, body.replace(/^\n/, '')));
  return copy;
}

export interface DeletePorts {
  remove(path: string): Promise<void>;
  // The runs of the conversation waiting on a card end with it.
  clearPendingRuns?(filename: string): Promise<void>;
  // Retires the conversation's context atlas before the note goes; owned by the context continuity.
  retireContextAtlas?(contextSessionId: string, reason: 'conversation_deleted', filename: string): Promise<void>;
}

// Empties the note first so a failed removal leaves no readable conversation; every failure is ignored.
export async function deleteHistoryNote(files: HistoryFiles, ports: DeletePorts, vault: string, filename: string): Promise<void> {
  const path = historyNotePath(vault, filename);
  try {
    const entry = readListEntry(filename, await files.readFile(path));
    if (entry.contextSessionId && ports.retireContextAtlas) await ports.retireContextAtlas(entry.contextSessionId, 'conversation_deleted', filename);
  } catch {
    // an unreadable note has no atlas we could name
  }
  try {
    await files.writeFile(path, '');
    await ports.remove(path);
  } catch {
    // the drawer refreshes from disk either way
  }
  await ports.clearPendingRuns?.(filename).catch(() => undefined);
}

export type ProjectBinding = ConversationBinding;

// A project id is written into the front matter as it is, so one that could end its line or open
// another YAML form is refused before anything is written.
function checkedProjectId(id: string): string {
  if (normalizeSessionProjects([id])[0] !== id) throw new Error(`project id is invalid: ${JSON.stringify(id)}`);
  return id;
}

// Rewrites the project keys of a note in place: `user:projects`, `project_scope`, `project_history_epoch`.
export async function writeProjectBinding(files: HistoryFiles, vault: string, filename: string, binding: ProjectBinding): Promise<void> {
  if (binding.project !== null) checkedProjectId(binding.project);
  const path = historyNotePath(vault, filename);
  const text = await files.readFile(path);
  if (splitNote(text).frontMatter === null) throw new Error('existing chat history frontmatter is missing');
  const projects = binding.project === null ? [] : [binding.project];
  await files.writeFile(path, rewriteSessionProjects(text, projects, binding.scope, binding.epoch));
}
