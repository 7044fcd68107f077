// Putting vault files into a project. A Markdown note becomes a member by a stamp (the project id
// in its own front matter, so membership moves with the note); any other file by a ledger entry
// holding its content hash and observation from the core. Every added member gets provenance.
// Private files are never read; a crystal note is rewritten only once the remote canonical
// validator has accepted the exact new text.

import { stringify } from 'yaml';
import { createChain, fsService, shellFS } from '../shell';
import { frontMatterRecordForRewrite, parseYamlBlock, splitFrontMatter } from '../vault';
import { crystalGateFor, isSanctumPath, resolveDotSegments, type CrystalGate } from '../memory';
import { emitProjectMembershipChanged, fingerprintProjectMembers, type MemberFingerprint, toAbsPaths } from './memberResolution';
import {
  addProjectFileMembers,
  createAndSaveProject,
  mutateProject,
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

const isMarkdown = (path: string) => /\.(md|markdown)$/i.test(path);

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

/** The note's `user:projects` list; a note without front matter, or with broken YAML, has none. */
export function readMdProjects(text: string): string[] {
  const { block } = splitFrontMatter(text);
  if (block === null) return [];
  try {
    const data = parseYamlBlock(block);
    return typeof data === 'object' && data !== null && !Array.isArray(data) ? normalizeUserProjects((data as Record<string, unknown>)['user:projects']) : [];
  } catch {
    return [];
  }
}

export function addProjectToCrystal(current: unknown, projectId: string): string[] {
  const ids = normalizeUserProjects(current);
  return ids.includes(projectId) ? ids : [...ids, projectId];
}

export function removeProjectFromCrystal(current: unknown, projectId: string): string[] {
  return normalizeUserProjects(current).filter((id) => id !== projectId);
}

/** Adds the project id to the note's `user:projects`; a crystal note passes the gate first. */
export function stampMdWithProject(absolutePath: string, projectId: string, gate: CrystalGate, now: string): Promise<StampOutcome> {
  return changeStamp(absolutePath, gate, now, (ids) => addProjectToCrystal(ids, projectId));
}

/** Takes the project id out of the note's `user:projects`; the key goes when no id is left. */
export function unstampMdProject(absolutePath: string, projectId: string, gate: CrystalGate, now: string): Promise<StampOutcome> {
  return changeStamp(absolutePath, gate, now, (ids) => removeProjectFromCrystal(ids, projectId));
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
  // A note whose only key was the stamp goes back to having no front matter, as before it was stamped.
  const written = Object.keys(data).length === 0 ? body : `---\n${stringify(data)}---\n${body}`;
  if (crystal) {
    const verdict = await gate(written);
    if (!verdict.ok) throw new Error(`Canonical crystal validation rejected project stamp: ${verdict.error ?? 'unknown error'}`);
  }
  await shellFS.writeFile(absolutePath, written);
  return { status: 'updated', projects: next };
}

/** Fingerprints in batches, four at a time; a failure is logged and reported, never thrown. */
async function fingerprintNonMd(vaultPath: string, paths: readonly string[]): Promise<{ done: MemberFingerprint[]; failed: string[] }> {
  const done: MemberFingerprint[] = [];
  const failed: string[] = [];
  const outcomes = await fingerprintProjectMembers(vaultPath, paths, 4);
  outcomes.forEach((outcome, i) => {
    if ('print' in outcome) done.push(outcome.print);
    else {
      console.warn('[QMC] fingerprint failed:', paths[i], outcome.error);
      failed.push(paths[i]!);
    }
  });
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

const ledgerEntries = (files: readonly MemberFingerprint[]) =>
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
  emitProjectMembershipChanged(toAbsPaths(vaultPath, added));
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
  emitProjectMembershipChanged(toAbsPaths(vaultPath, added));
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

export interface StampFailure {
  readonly path: string;
  /** "blocked": a private crystal note, whose stamp stays; "error": the read, gate or write failed. */
  readonly reason: 'blocked' | 'error';
  readonly message?: string;
}

export interface RemoveResult {
  removed: number;
  cleared_key: number;
  missing: string[];
  rejected: number;
  unstamped: number;
  /** The notes that still carry the stamp, and why. */
  failures: StampFailure[];
}

/** Takes the project's stamp off the given notes, one after another. */
export async function unstampMdFromProject(vaultPath: string, projectId: string, relPaths: readonly unknown[], settings: GateSettings): Promise<RemoveResult> {
  const now = new Date().toISOString();
  const gate = crystalGateFor(settings);
  const result: RemoveResult = { removed: 0, cleared_key: 0, missing: [], rejected: 0, unstamped: 0, failures: [] };
  const badInputs = new Set<unknown>();
  const clean: string[] = [];
  for (const input of relPaths) {
    const path = normalizeMemberPath(input);
    if (path === null || isManagedPath(path)) {
      if (!badInputs.has(input)) result.rejected++;
      badInputs.add(input);
      continue;
    }
    if (clean.includes(path)) continue;
    clean.push(path);
    const absolutePath = absolute(vaultPath, path);
    if (!(await shellFS.exists(absolutePath))) {
      result.missing.push(path);
      continue;
    }
    // Only notes carry stamps; any other file's membership is the ledger's.
    if (!isMarkdown(path)) continue;
    try {
      const outcome = await unstampMdProject(absolutePath, projectId, gate, now);
      if (outcome.status === 'updated') {
        result.removed++;
        if (outcome.projects.length === 0) result.cleared_key++;
      } else if (outcome.status === 'blocked') {
        result.failures.push({ path, reason: 'blocked' });
      }
    } catch (err) {
      console.warn('[QMC] unstamp failed:', path, err);
      result.missing.push(path);
      result.failures.push({ path, reason: 'error', message: err instanceof Error ? err.message : String(err) });
    }
  }
  result.unstamped = result.removed;
  emitProjectMembershipChanged(toAbsPaths(vaultPath, clean));
  const distinct = new Set(relPaths).size;
  if (result.removed + result.rejected + result.missing.length > distinct) console.error('[QMC] unstamp accounting exceeds its inputs', result);
  return result;
}

export const imports_folder = 'Imports';

/** The name the copy takes: the source's last segment, or "file". */
function landingName(source: string): string {
  const name = source.split(/[\\/]/).pop() ?? '';
  return name === '' ? 'file' : name;
}

/** "photo.jpg" → "photo (n).jpg"; a name whose only dot comes first has no extension. */
function numberedName(name: string, n: number): string {
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return `${name} (${n})`;
  return `${name.slice(0, dot)} (${n})${name.slice(dot)}`;
}

// Choosing a free name and writing there must not interleave within a vault: two drops of the
// same name at once would otherwise both choose it, and the second copy would replace the first.
const landing_chains = new Map<string, <T>(step: () => Promise<T>) => Promise<T>>();

function landingChain(vaultPath: string): <T>(step: () => Promise<T>) => Promise<T> {
  const key = vaultPath.replace(/\/+$/, '');
  let chain = landing_chains.get(key);
  if (!chain) {
    chain = createChain();
    landing_chains.set(key, chain);
  }
  return chain;
}

async function land(vaultPath: string, name: string, write: (destination: string) => Promise<void>): Promise<string> {
  return landingChain(vaultPath)(async () => {
    const root = vaultPath.replace(/\/+$/, '');
    await fsService.mkdir(`${root}/${imports_folder}`, { recursive: true }).catch(() => undefined);
    let relative = `${imports_folder}/${name}`;
    for (let n = 1; await shellFS.exists(`${root}/${relative}`); n++) relative = `${imports_folder}/${numberedName(name, n)}`;
    await write(`${root}/${relative}`);
    return relative;
  });
}

/** Copies a file from outside the vault into its Imports folder; answers the vault-relative copy. */
export function landExternalFile(vaultPath: string, sourcePath: string): Promise<string> {
  return land(vaultPath, landingName(sourcePath), (destination) => fsService.copyFile(sourcePath, destination));
}

export function landExternalBytes(vaultPath: string, fileName: string, bytes: Uint8Array): Promise<string> {
  return land(vaultPath, landingName(fileName), (destination) => fsService.writeFile(destination, bytes));
}
