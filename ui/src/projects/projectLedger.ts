// A project's ledger: one YAML file per project in the vault's ".quorvantis/projects", holding
// its title, its non-Markdown members with their content identity, and the provenance of every
// member. The UI owns the content and its coercion; the core's command makes the write durable.

import { stringify } from 'yaml';
import { invoke } from '../shell';
import { shellFS } from '../shell';
import { fsService } from '../shell';
import { parseYamlBlock, splitFrontMatter } from '../vault';

export const projects_folder = '.quorvantis/projects';

export type ProvenanceVia = 'pick' | 'folder' | 'drag' | 'import' | 'recall' | 'born' | 'agent';
const vias: readonly string[] = ['pick', 'folder', 'drag', 'import', 'recall', 'born', 'agent'];
export const isProvenanceVia = (value: unknown): value is ProvenanceVia => typeof value === 'string' && vias.includes(value);

export interface MemberObservation {
  byte_length: number;
  modified_ns?: string;
  file_identity?: string;
  change_token?: string;
}

export interface FileMember {
  path: string;
  content_hash?: string;
  observation?: MemberObservation;
}

export interface Provenance {
  by: 'system' | 'you';
  via: ProvenanceVia;
  at?: string;
}

export interface ProjectRecord {
  id: string;
  title: string;
  created_at: string;
  updated_at: string;
  filters?: Record<string, unknown>;
  members: { files: FileMember[] };
  provenance?: Record<string, Provenance>;
}

export const provenanceBy = (via: ProvenanceVia): Provenance['by'] => (via === 'agent' || via === 'born' ? 'system' : 'you');

/** Vault-relative form of every member path and provenance key. */
export function normalizeVaultRelPath(path: string): string {
  return path
    .replace(/\\/g, '/')
    .trim()
    .replace(/^\.\//, '')
    .replace(/^\/+/, '')
    .replace(/\/{2,}/g, '/')
    .trim();
}

export function newProjectId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return `proj-${crypto.randomUUID()}`;
  return `proj-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10).padEnd(8, '0')}`;
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const trimmedText = (value: unknown): string | undefined => (typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined);

function coerceObservation(value: unknown): MemberObservation | undefined {
  if (!isRecord(value) || !Number.isSafeInteger(value.byte_length) || (value.byte_length as number) < 0) return undefined;
  const observation: MemberObservation = { byte_length: value.byte_length as number };
  for (const key of ['modified_ns', 'file_identity', 'change_token'] as const) {
    const text = trimmedText(value[key]);
    if (text !== undefined) observation[key] = text;
  }
  return observation;
}

export function coerceMember(value: unknown): FileMember | null {
  if (typeof value === 'string') {
    const path = normalizeVaultRelPath(value);
    return path === '' ? null : { path };
  }
  if (!isRecord(value) || typeof value.path !== 'string') return null;
  const path = normalizeVaultRelPath(value.path);
  if (path === '') return null;
  const member: FileMember = { path };
  const hash = typeof value.content_hash === 'string' ? value.content_hash.trim().toLowerCase() : '';
  if (/^[0-9a-f]{64}$/.test(hash)) member.content_hash = hash;
  const observation = coerceObservation(value.observation);
  if (observation) member.observation = observation;
  return member;
}

function coerceFilters(value: unknown): Record<string, unknown> | undefined {
  if (!isRecord(value)) return undefined;
  const filters: Record<string, unknown> = {};
  for (const key of ['status', 'domain', 'crystal_type']) {
    const list = Array.isArray(value[key]) ? (value[key] as unknown[]).map(trimmedText).filter((t): t is string => t !== undefined) : [];
    if (list.length > 0) filters[key] = list;
  }
  for (const key of ['confidence_min', 'confidence_max']) {
    const n = value[key];
    if (typeof n === 'number' && Number.isFinite(n)) filters[key] = Math.min(1, Math.max(0, n));
  }
  for (const key of ['created_after', 'created_before']) {
    const text = trimmedText(value[key]);
    if (text !== undefined) filters[key] = text;
  }
  return Object.keys(filters).length > 0 ? filters : undefined;
}

function coerceProvenance(value: unknown): Record<string, Provenance> | undefined {
  if (!isRecord(value)) return undefined;
  const out: Record<string, Provenance> = {};
  for (const [key, entry] of Object.entries(value)) {
    const path = normalizeVaultRelPath(key);
    if (path === '' || !isRecord(entry) || (entry.by !== 'system' && entry.by !== 'you') || !isProvenanceVia(entry.via)) continue;
    out[path] = { by: entry.by, via: entry.via, ...(typeof entry.at === 'string' && entry.at !== '' ? { at: entry.at } : {}) };
  }
  return Object.keys(out).length > 0 ? out : undefined;
}

export function coerceMembers(value: unknown): FileMember[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const files: FileMember[] = [];
  for (const element of value) {
    const member = coerceMember(element);
    if (!member || seen.has(member.path)) continue;
    seen.add(member.path);
    files.push(member);
  }
  return files;
}

/** Parsed YAML → a project, or null when it has no usable id or title. */
export function coerceProject(data: unknown): ProjectRecord | null {
  if (!isRecord(data)) return null;
  const id = trimmedText(data.id);
  const title = trimmedText(data.title);
  if (id === undefined || title === undefined) return null;
  const filters = coerceFilters(data.filters);
  const provenance = coerceProvenance(data.provenance);
  return {
    id,
    title,
    created_at: typeof data.created_at === 'string' ? data.created_at.trim() : '',
    updated_at: typeof data.updated_at === 'string' ? data.updated_at.trim() : '',
    ...(filters ? { filters } : {}),
    members: { files: coerceMembers(isRecord(data.members) ? data.members.files : undefined) },
    ...(provenance ? { provenance } : {}),
  };
}

export function createProject(input: { id?: string; title: string; now: string; members?: unknown; provenance?: Record<string, Provenance> }): ProjectRecord {
  const provenance = input.provenance
    ? Object.fromEntries(Object.entries(input.provenance).map(([path, entry]) => [normalizeVaultRelPath(path), entry]))
    : undefined;
  return {
    id: input.id ?? newProjectId(),
    title: input.title.trim(),
    created_at: input.now,
    updated_at: input.now,
    members: { files: coerceMembers(input.members ?? []) },
    ...(provenance && Object.keys(provenance).length > 0 ? { provenance } : {}),
  };
}

/** The ledger text: front-matter form with keys in their fixed order and an empty body. */
export function serializeProject(record: ProjectRecord): string {
  const ordered: Record<string, unknown> = { id: record.id, title: record.title, created_at: record.created_at, updated_at: record.updated_at };
  if (record.filters && Object.keys(record.filters).length > 0) ordered.filters = record.filters;
  ordered.members = { files: record.members.files };
  if (record.provenance && Object.keys(record.provenance).length > 0) ordered.provenance = record.provenance;
  // Written for YAML 1.1 readers too: times and texts such as "1:2" are quoted, not left to be
  // read as timestamps or base-60 numbers.
  return `---\n${stringify(ordered, { indent: 2, version: '1.1' })}---\n\n`;
}

const ledgerPath = (vaultPath: string, id: string) => `${vaultPath.replace(/\/+$/, '')}/${projects_folder}/${id}.yaml`;

function parseLedger(text: string): ProjectRecord | null {
  const { block } = splitFrontMatter(text);
  if (block === null) return null;
  try {
    // YAML 1.1 reads an unquoted time as a timestamp, which is not text: such a time counts as
    // absent rather than being taken for a version it was never written as.
    return coerceProject(parseYamlBlock(block, { schema: 'yaml-1.1' }));
  } catch {
    return null;
  }
}

export async function readProject(vaultPath: string, id: string): Promise<ProjectRecord | null> {
  const path = ledgerPath(vaultPath, id);
  try {
    if (!(await shellFS.exists(path))) return null;
    return parseLedger(await fsService.readTextFile(path));
  } catch {
    return null;
  }
}

/** Every readable project of the vault, newest change first; a vault without projects has none. */
export async function listProjects(vaultPath: string): Promise<ProjectRecord[]> {
  const folder = `${vaultPath.replace(/\/+$/, '')}/${projects_folder}`;
  if (!(await shellFS.exists(folder))) return [];
  const entries = await fsService.readDir(folder);
  const read = await Promise.all(
    entries
      .filter((entry) => entry.isFile && entry.name.endsWith('.yaml'))
      .map((entry) => fsService.readTextFile(`${folder}/${entry.name}`).then(parseLedger, () => null)),
  );
  return read.filter((p): p is ProjectRecord => p !== null).sort((a, b) => (a.updated_at < b.updated_at ? 1 : a.updated_at > b.updated_at ? -1 : 0));
}

export async function writeProjectAtomic(vaultPath: string, record: ProjectRecord): Promise<void> {
  await invoke('project_member_atomic_write_ledger', { vaultPath, projectId: record.id, yaml: serializeProject(record) });
}

const ledger_locks = new Map<string, Promise<unknown>>();

/** Runs `task` after every earlier task of the same project in this window has settled. */
export function withProjectLedgerLock<T>(vaultPath: string, id: string, task: () => Promise<T>): Promise<T> {
  const key = `${vaultPath}\u0000${id}`;
  const previous = ledger_locks.get(key) ?? Promise.resolve();
  const run = previous.then(task, task);
  const tail = run.then(
    () => undefined,
    () => undefined,
  );
  ledger_locks.set(key, tail);
  void tail.then(() => {
    if (ledger_locks.get(key) === tail) ledger_locks.delete(key);
  });
  return run;
}

export function saveProject(vaultPath: string, record: ProjectRecord): Promise<void> {
  return withProjectLedgerLock(vaultPath, record.id, () => writeProjectAtomic(vaultPath, record));
}

export async function createAndSaveProject(vaultPath: string, input: Parameters<typeof createProject>[0]): Promise<ProjectRecord> {
  const record = createProject(input);
  await saveProject(vaultPath, record);
  return record;
}

/** Read-modify-write under the lock; a ledger that is gone (or unreadable) is never written. */
export function mutateProject(vaultPath: string, id: string, now: string, change: (record: ProjectRecord) => ProjectRecord): Promise<ProjectRecord | null> {
  return withProjectLedgerLock(vaultPath, id, async () => {
    const stored = await readProject(vaultPath, id);
    if (!stored) return null;
    const next = { ...change(stored), updated_at: now };
    await writeProjectAtomic(vaultPath, next);
    return next;
  });
}

export const ledger_conflict = 'PROJECT_LEDGER_CONFLICT';

/**
 * Replaces the stored ledger with `record` only while the stored one is the version the record
 * was read from (same `updated_at`); a newer or a missing ledger fails with the conflict word.
 */
export function updateProject(vaultPath: string, record: ProjectRecord, now: string): Promise<ProjectRecord> {
  return withProjectLedgerLock(vaultPath, record.id, async () => {
    const stored = await readProject(vaultPath, record.id);
    if (!stored || stored.updated_at !== record.updated_at) throw new Error(ledger_conflict);
    const next = touchProject(record, now);
    await writeProjectAtomic(vaultPath, next);
    return next;
  });
}

/** Removes the ledger file; the stamps of its notes are the caller's to take off first. */
export function deleteProject(vaultPath: string, id: string): Promise<void> {
  return withProjectLedgerLock(vaultPath, id, async () => {
    const path = ledgerPath(vaultPath, id);
    if (await shellFS.exists(path)) await fsService.remove(path);
  });
}

export const touchProject = (record: ProjectRecord, now: string): ProjectRecord => ({ ...record, updated_at: now });

export function removeFileMember(list: readonly FileMember[], path: string): FileMember[] {
  const target = normalizeVaultRelPath(path);
  return list.filter((member) => member.path !== target);
}

export const memberPaths = (record: ProjectRecord): string[] => record.members.files.map((member) => member.path);

/** Appends new members and fills in a missing identity; the same list when nothing changed. */
export function addProjectFileMembers(list: FileMember[], entries: readonly unknown[]): FileMember[] {
  let next = list;
  for (const raw of entries) {
    const entry = coerceMember(raw);
    if (!entry) continue;
    const at = next.findIndex((member) => member.path === entry.path);
    if (at < 0) {
      next = [...next, entry];
    } else if (next[at]!.content_hash === undefined && entry.content_hash !== undefined) {
      next = next.map((member, i) =>
        i === at ? { ...member, content_hash: entry.content_hash, ...(entry.observation ? { observation: entry.observation } : {}) } : member,
      );
    }
  }
  return next;
}

/** Adds `entry` for every path without provenance; existing entries are never replaced. */
export function recordProvenance(project: ProjectRecord, paths: readonly string[], entry: Provenance): ProjectRecord {
  const provenance = { ...(project.provenance ?? {}) };
  let added = false;
  for (const raw of paths) {
    const path = normalizeVaultRelPath(raw);
    if (path === '' || provenance[path]) continue;
    provenance[path] = entry;
    added = true;
  }
  return added ? { ...project, provenance } : project;
}
