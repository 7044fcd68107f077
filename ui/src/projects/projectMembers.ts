// Putting vault files into a project. A Markdown note becomes a member by a stamp (the project id
// in its own front matter, so membership moves with the note); any other file by a ledger entry
// holding its content hash and observation from the core. Every added member gets provenance.
// Private files are never read; a crystal note is rewritten only once the remote canonical
// validator has accepted the exact new text.

import { stringify } from 'yaml';
import { invoke } from '../shell';
import { shellFS } from '../shell';
import { frontMatterRecordForRewrite, splitFrontMatter } from '../vault';
import { crystalGateFor, isSanctumPath, resolveDotSegments, type CrystalGate } from '../memory';
import {
  addProjectFileMembers,
  createAndSaveProject,
  type FileMember,
  mutateProject,
  normalizeVaultRelPath,
  type ProjectRecord,
  type Provenance,
  type ProvenanceVia,
  provenanceBy,
  readProject,
  recordProvenance,
} from './projectLedger';

export interface AddResult {
  project: ProjectRecord | null;
  added: number;
  blocked_private: number;
  rejected: number;
  missing: string[];
  stamped_md: number;
  ledger_files: number;
}

export interface MemberScreening {
  clean: string[];
  blocked: number;
  rejected: number;
  considered: number;
}

/** A safe vault-relative member path, or null: no NUL, not absolute, never climbing out. */
export function normalizeMemberPath(raw: unknown): string | null {
  if (typeof raw !== 'string' || raw === '' || raw.includes('\u0000')) return null;
  const path = raw.replace(/\\/g, '/');
  if (path.startsWith('/') || /^[A-Za-z]:/.test(path)) return null;
  const resolved = resolveDotSegments(path);
  return resolved === null || resolved === '' ? null : resolved;
}

/** The application's own folders, which are never members. */
export function isManagedPath(path: string): boolean {
  const lower = path.toLowerCase();
  return lower === '.quorvantis' || lower.startsWith('.quorvantis/') || lower === 'quorvantis/history' || lower.startsWith('quorvantis/history/');
}

const absolute = (vaultPath: string, relative: string) => `${vaultPath.replace(/\/+$/, '')}/${relative}`;

export function screenMembers(vaultPath: string, inputs: readonly unknown[]): MemberScreening {
  const screening: MemberScreening = { clean: [], blocked: 0, rejected: 0, considered: 0 };
  const badInputs = new Set<unknown>();
  const seen = new Set<string>();
  for (const input of inputs) {
    const path = normalizeMemberPath(input);
    if (path === null || isManagedPath(path)) {
      if (!badInputs.has(input)) {
        badInputs.add(input);
        screening.rejected++;
        screening.considered++;
      }
      continue;
    }
    if (seen.has(path)) continue;
    seen.add(path);
    screening.considered++;
    if (isSanctumPath(absolute(vaultPath, path))) screening.blocked++;
    else screening.clean.push(path);
  }
  return screening;
}

/** The member's absolute path inside the vault as a vault-relative member path, or null. */
export function toVaultRelativeMember(path: string, vaultPath: string): string | null {
  const text = path.replace(/\\/g, '/').trim();
  if (text === '') return null;
  if (text.startsWith('/') || /^[A-Za-z]:\//.test(text)) {
    const root = `${vaultPath.replace(/\\/g, '/').replace(/\/+$/, '')}/`;
    if (!text.startsWith(root)) return null;
    const rest = normalizeVaultRelPath(text.slice(root.length));
    return rest === '' ? null : rest;
  }
  const normal = normalizeVaultRelPath(text);
  return normal === '' ? null : normal;
}

const isMarkdown = (path: string) => /\.(md|markdown)$/i.test(path);

type MembershipListener = (absolutePaths: string[]) => void;
const membership_listeners = new Set<MembershipListener>();

export function onProjectMembershipChanged(listener: MembershipListener): () => void {
  membership_listeners.add(listener);
  return () => {
    membership_listeners.delete(listener);
  };
}

function emitProjectMembershipChanged(vaultPath: string, relative: readonly string[]): void {
  if (relative.length === 0) return;
  const paths = relative.map((path) => absolute(vaultPath.replace(/\\/g, '/'), path.replace(/\\/g, '/').replace(/^\/+/, '')));
  for (const listener of [...membership_listeners]) {
    try {
      listener(paths);
    } catch (err) {
      console.error('[QMC] membership listener threw:', err);
    }
  }
}

/** `user:projects` read leniently: a list, or one value as a list; blanks and repeats dropped. */
export function normalizeUserProjects(value: unknown): string[] {
  const items = Array.isArray(value) ? value : value === undefined || value === null ? [] : [value];
  const out: string[] = [];
  for (const item of items) {
    const id = typeof item === 'string' ? item.trim() : '';
    if (id !== '' && !out.includes(id)) out.push(id);
  }
  return out;
}

export interface StampOutcome {
  status: 'updated' | 'noop' | 'blocked';
  projects: string[];
}

/** Adds the project id to the note's `user:projects`; a crystal note passes the gate first. */
export function stampMdWithProject(absolutePath: string, projectId: string, gate: CrystalGate, now: string): Promise<StampOutcome> {
  return changeStamp(absolutePath, gate, now, (ids) => (ids.includes(projectId) ? ids : [...ids, projectId]));
}

/** Takes the project id out of the note's `user:projects`; the key goes when no id is left. */
export function unstampMdProject(absolutePath: string, projectId: string, gate: CrystalGate, now: string): Promise<StampOutcome> {
  return changeStamp(absolutePath, gate, now, (ids) => ids.filter((id) => id !== projectId));
}

async function changeStamp(absolutePath: string, gate: CrystalGate, now: string, edit: (ids: string[]) => string[]): Promise<StampOutcome> {
  const text = await shellFS.readFile(absolutePath);
  const { block, body } = splitFrontMatter(text);
  const data = { ...frontMatterRecordForRewrite(block) };
  const current = normalizeUserProjects(data['user:projects']);
  const crystal = typeof data.quor_id === 'string' && data.quor_id.trim() !== '';
  if (crystal && isSanctumPath(absolutePath)) return { status: 'blocked', projects: current };
  const next = edit(current);
  if (next.length === current.length && next.every((id, i) => id === current[i])) return { status: 'noop', projects: current };
  if (next.length === 0) delete data['user:projects'];
  else data['user:projects'] = next;
  if (crystal) data.updated_at = now;
  const written = `---\n${stringify(data)}---\n${body}`;
  if (crystal) {
    const verdict = await gate(written);
    if (!verdict.ok) throw new Error(`Canonical crystal validation rejected project stamp: ${verdict.error ?? 'unknown error'}`);
  }
  await shellFS.writeFile(absolutePath, written);
  return { status: 'updated', projects: next };
}

interface Fingerprint {
  path: string;
  content_hash: string;
  observation: FileMember['observation'];
}

function requestId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return `project-member-${crypto.randomUUID()}`;
  return `project-member-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}

// The answer is checked here rather than trusted: the observation keeps only well-formed fields.
function observationOf(raw: Readonly<Record<string, unknown>> | null | undefined): FileMember['observation'] {
  if (!raw || typeof raw.byte_length !== 'number') return undefined;
  const observation: NonNullable<FileMember['observation']> = { byte_length: raw.byte_length };
  for (const key of ['modified_ns', 'file_identity', 'change_token'] as const) if (typeof raw[key] === 'string') observation[key] = raw[key];
  return observation;
}

export async function fingerprintProjectMember(vaultPath: string, relativePath: string): Promise<Fingerprint> {
  const answer = await invoke('project_member_fingerprint', { vaultPath, relativePath, requestId: requestId() });
  return { path: relativePath, content_hash: answer.content_hash, observation: observationOf({ ...answer.observation }) };
}

/** Fingerprints four at a time; a failure is logged and reported, never thrown. */
async function fingerprintNonMd(vaultPath: string, paths: readonly string[]): Promise<{ done: Fingerprint[]; failed: string[] }> {
  const done: Fingerprint[] = [];
  const failed: string[] = [];
  for (let i = 0; i < paths.length; i += 4) {
    const group = paths.slice(i, i + 4);
    const results = await Promise.allSettled(group.map((path) => fingerprintProjectMember(vaultPath, path)));
    results.forEach((result, j) => {
      if (result.status === 'fulfilled') done.push(result.value);
      else {
        console.warn('[QMC] fingerprint failed:', group[j], result.reason);
        failed.push(group[j]!);
      }
    });
  }
  return { done, failed };
}

export interface GateSettings {
  readonly serverUrl?: string;
  readonly apiKey?: string;
}

/** Splits the clean paths into those present now and those absent. */
async function gatherPresent(vaultPath: string, clean: readonly string[]): Promise<{ present: string[]; absent: string[] }> {
  const exists = await Promise.all(clean.map((path) => shellFS.exists(absolute(vaultPath, path)).catch(() => false)));
  const absent = clean.filter((_, i) => !exists[i]);
  for (const path of absent) console.warn('[QMC] member not found:', path);
  return { present: clean.filter((_, i) => exists[i]), absent };
}

async function stampNotes(
  vaultPath: string,
  projectId: string,
  notes: readonly string[],
  gate: CrystalGate,
  now: string,
): Promise<{ stamped: string[]; failed: string[] }> {
  const stamped: string[] = [];
  const failed: string[] = [];
  for (const note of notes) {
    try {
      const outcome = await stampMdWithProject(absolute(vaultPath, note), projectId, gate, now);
      if (outcome.status === 'blocked') failed.push(note);
      else stamped.push(note);
    } catch (err) {
      console.warn('[QMC] stamp failed:', note, err);
      failed.push(note);
    }
  }
  return { stamped, failed };
}

function checkAccounting(result: AddResult, considered: number): void {
  const counted = result.added + result.blocked_private + result.rejected + result.missing.length;
  if (counted !== considered) console.error(`[QMC] member accounting off by ${considered - counted}`, result);
}

const nothing = (screening: MemberScreening, missing: string[]): AddResult => ({
  project: null,
  added: 0,
  blocked_private: screening.blocked,
  rejected: screening.rejected,
  missing,
  stamped_md: 0,
  ledger_files: 0,
});

const ledgerEntries = (files: readonly Fingerprint[]) =>
  files.map(({ path, content_hash, observation }) => ({ path, content_hash, ...(observation ? { observation } : {}) }));

export async function addRelPathsToProject(
  vaultPath: string,
  projectId: string,
  relPaths: readonly string[],
  via: ProvenanceVia,
  settings: GateSettings,
): Promise<AddResult> {
  const screening = screenMembers(vaultPath, relPaths);
  if (screening.clean.length === 0) return nothing(screening, []);
  if (!(await readProject(vaultPath, projectId))) return nothing(screening, [...screening.clean]);
  const now = new Date().toISOString();
  const provenance: Provenance = { by: provenanceBy(via), via, at: now };
  const { present, absent } = await gatherPresent(vaultPath, screening.clean);
  const { done: files, failed: unprinted } = await fingerprintNonMd(
    vaultPath,
    present.filter((p) => !isMarkdown(p)),
  );
  const gate = crystalGateFor(settings);
  const { stamped, failed: unstamped } = await stampNotes(vaultPath, projectId, present.filter(isMarkdown), gate, now);
  const added = [...stamped, ...files.map((f) => f.path)];
  const missing = [...absent, ...unstamped, ...unprinted];
  if (added.length === 0) return nothing(screening, missing);
  const project = await mutateProject(vaultPath, projectId, now, (record) =>
    recordProvenance({ ...record, members: { files: addProjectFileMembers(record.members.files, ledgerEntries(files)) } }, added, provenance),
  ).catch((err: unknown) => {
    console.warn('[QMC] ledger write failed:', err);
    return null;
  });
  if (!project) {
    // The project vanished (or its ledger could not be written): take the new stamps back.
    for (const note of stamped) await unstampMdProject(absolute(vaultPath, note), projectId, gate, now).catch(() => undefined);
    return nothing(screening, [...screening.clean]);
  }
  emitProjectMembershipChanged(vaultPath, added);
  const result: AddResult = {
    project,
    added: added.length,
    blocked_private: screening.blocked,
    rejected: screening.rejected,
    missing,
    stamped_md: stamped.length,
    ledger_files: files.length,
  };
  checkAccounting(result, screening.considered);
  return result;
}

export async function createProjectFromRelPaths(
  vaultPath: string,
  title: string,
  relPaths: readonly string[],
  via: ProvenanceVia,
  settings: GateSettings,
): Promise<AddResult> {
  const screening = screenMembers(vaultPath, relPaths);
  const result = await createFromScreened(vaultPath, title, screening, via, settings);
  checkAccounting(result, screening.considered);
  return result;
}

async function createFromScreened(
  vaultPath: string,
  title: string,
  screening: MemberScreening,
  via: ProvenanceVia,
  settings: GateSettings,
): Promise<AddResult> {
  if (screening.clean.length === 0) return nothing(screening, []);
  const { present, absent } = await gatherPresent(vaultPath, screening.clean);
  const notes = present.filter(isMarkdown);
  const { done: files, failed: unprinted } = await fingerprintNonMd(
    vaultPath,
    present.filter((p) => !isMarkdown(p)),
  );
  if (notes.length === 0 && files.length === 0) return nothing(screening, [...absent, ...unprinted]);
  const now = new Date().toISOString();
  const entry: Provenance = { by: provenanceBy(via), via, at: now };
  let project: ProjectRecord;
  try {
    project = await createAndSaveProject(vaultPath, {
      title: title.trim() === '' ? 'Project' : title,
      now,
      members: ledgerEntries(files),
      provenance: Object.fromEntries([...notes, ...files.map((f) => f.path)].map((path) => [path, entry])),
    });
  } catch (err) {
    console.warn('[QMC] project save failed:', err);
    return nothing(screening, [...screening.clean]);
  }
  const { stamped, failed: unstamped } = await stampNotes(vaultPath, project.id, notes, crystalGateFor(settings), now);
  const added = [...stamped, ...files.map((f) => f.path)];
  emitProjectMembershipChanged(vaultPath, added);
  return {
    project,
    added: added.length,
    blocked_private: screening.blocked,
    rejected: screening.rejected,
    missing: [...absent, ...unstamped, ...unprinted],
    stamped_md: stamped.length,
    ledger_files: files.length,
  };
}
