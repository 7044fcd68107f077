// A project's recorded file members against the vault as it is now. Members still in place stay
// (their identity refreshed when the file changed); members that vanished are looked up by
// content hash in one batch, and a unique match relocates them; private members are withheld.
// Relocations and refreshes are written back into the ledger under its lock, each re-checked
// against the ledger as stored, so a repair computed from an older read is skipped, never
// applied over a newer ledger.
//
// Workload: the display path only observes (metadata) and asks for a hash lookup when members
// vanished; hashing changed members is deferred by 350 ms and done once per project, and that
// pass takes over the display's finds while the found files are unchanged, so the vault's content
// is read once for both. Members go to the core a batch per call (observations, fingerprints),
// never a round trip each. Every failure of a core command is absorbed: the resolution never
// guesses, it leaves a member as recorded or missing.

import { fsService, invoke, type ProjectFileObservation } from '../shell';
import { isSanctumPath } from '../memory';
import {
  type FileMember,
  type MemberObservation,
  normalizeVaultRelPath,
  type ProjectRecord,
  readProject,
  withProjectLedgerLock,
  writeProjectAtomic,
} from './projectLedger';

// The most observations in flight at once; a batch observes its paths one after another, so the
// batches in flight below stay under it.
export const PROJECT_MEMBER_OBSERVE_CONCURRENCY = 12;
export const PROJECT_MEMBER_FINGERPRINT_CONCURRENCY = 3;
export const EXPAND_CAP = 5000;
const deferred_repair_ms = 350;
// A project's members are observed a batch per core call: one round trip per member cost more
// than the observation itself. Batches stay well under the core's bound of 4096, so a large
// project is observed by a few jobs side by side.
const observe_batch = 1000;
const observe_batches_in_flight = Math.min(4, PROJECT_MEMBER_OBSERVE_CONCURRENCY);
// Hashing is the cost of a fingerprint, so its batches are small enough to share the work out
// over the batches in flight.
const fingerprint_batch = 64;

export interface ResolvedMemberSet {
  /** Members that exist now and are not private, vault-relative, in ledger order. */
  readonly files: string[];
  readonly allPaths: string[];
  /** Recorded paths of members that were not found. */
  readonly missingFiles: string[];
  readonly blockedByPrivate: number;
}

export const no_members: ResolvedMemberSet = { files: [], allPaths: [], missingFiles: [], blockedByPrivate: 0 };

export interface MemberRepair {
  readonly old_path: string;
  readonly expected_old_hash?: string;
  readonly expected_old_observation?: MemberObservation;
  readonly next: FileMember;
}

export interface FolderExpansion {
  readonly paths: string[];
  readonly blockedByPrivate: number;
  readonly truncated: boolean;
}

export interface MemberFingerprint {
  readonly path: string;
  readonly content_hash: string;
  readonly observation: MemberObservation | undefined;
}

const withoutTrailingSlash = (path: string) => path.replace(/\\/g, '/').replace(/\/+$/, '');
const absoluteOf = (vaultPath: string, relative: string) => `${withoutTrailingSlash(vaultPath)}/${relative}`;

/** Runs `work` over `items` with at most `limit` in flight; answers keep the input order. */
export async function mapBounded<T, R>(items: readonly T[], limit: number, work: (item: T) => Promise<R>): Promise<R[]> {
  const results: R[] = new Array<R>(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const index = next++;
      results[index] = await work(items[index]!);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return results;
}

/** Runs `work` on consecutive batches of `size` items, at most `limit` batches in flight; answers one per item, in order. */
async function inBatches<T, R>(items: readonly T[], size: number, limit: number, work: (batch: T[]) => Promise<R[]>): Promise<R[]> {
  const batches: T[][] = [];
  for (let at = 0; at < items.length; at += size) batches.push(items.slice(at, at + size));
  return (await mapBounded(batches, limit, work)).flat();
}

export function memberRequestId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return `project-member-${crypto.randomUUID()}`;
  return `project-member-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}

/** The core's observation as the ledger keeps it: absent instead of null. */
export function toMemberObservation(raw: ProjectFileObservation | null | undefined): MemberObservation | undefined {
  if (!raw || typeof raw.byte_length !== 'number') return undefined;
  const observation: MemberObservation = { byte_length: raw.byte_length };
  for (const key of ['modified_ns', 'file_identity', 'change_token'] as const) {
    const value = raw[key];
    if (typeof value === 'string') observation[key] = value;
  }
  return observation;
}

/** True only when a recorded observation exists and all four fields are the same (absent = null). */
export function observationsEqual(recorded: MemberObservation | undefined, fresh: MemberObservation | ProjectFileObservation | undefined | null): boolean {
  if (!recorded || !fresh) return false;
  return (
    recorded.byte_length === fresh.byte_length &&
    (recorded.modified_ns ?? null) === (fresh.modified_ns ?? null) &&
    (recorded.file_identity ?? null) === (fresh.file_identity ?? null) &&
    (recorded.change_token ?? null) === (fresh.change_token ?? null)
  );
}

export async function observeProjectMember(vaultPath: string, relativePath: string): Promise<MemberObservation> {
  const observed = toMemberObservation(await invoke('project_member_observe', { vaultPath, relativePath }));
  if (!observed) throw new Error('PROJECT_MEMBER_IO_FAILED');
  return observed;
}

/**
 * The observations of many members, in their order, a batch per core call; a member whose
 * observation failed (or whose batch failed) is null, as a failed single observation is.
 */
export async function observeProjectMembers(vaultPath: string, relativePaths: readonly string[]): Promise<(MemberObservation | null)[]> {
  return inBatches(relativePaths, observe_batch, observe_batches_in_flight, async (batch) => {
    try {
      const observed = await invoke('project_member_observe_batch', { vaultPath, relativePaths: batch });
      return batch.map((_path, i) => toMemberObservation(observed[i]?.observation) ?? null);
    } catch {
      return batch.map(() => null);
    }
  });
}

export async function fingerprintProjectMember(vaultPath: string, relativePath: string): Promise<MemberFingerprint> {
  const answer = await invoke('project_member_fingerprint', { vaultPath, relativePath, requestId: memberRequestId() });
  return { path: relativePath, content_hash: answer.content_hash, observation: toMemberObservation(answer.observation) };
}

/** A member's fingerprint, or why it could not be taken. */
export type MemberPrintOutcome = { readonly print: MemberFingerprint } | { readonly error: unknown };

/**
 * The fingerprints of many members, in their order, a batch per core call with at most `limit`
 * batches in flight; a batch hashes its files one after another, so at most `limit` files are
 * hashed at once. Each failure is the member's own outcome.
 */
export async function fingerprintProjectMembers(vaultPath: string, relativePaths: readonly string[], limit: number): Promise<MemberPrintOutcome[]> {
  return inBatches(relativePaths, fingerprint_batch, limit, async (batch): Promise<MemberPrintOutcome[]> => {
    try {
      const prints = await invoke('project_member_fingerprint_batch', { vaultPath, relativePaths: batch, requestId: memberRequestId() });
      return batch.map((path, i) => {
        const answer = prints[i];
        if (!answer || answer.content_hash === null) return { error: answer?.error ?? 'PROJECT_MEMBER_IO_FAILED' };
        return { print: { path, content_hash: answer.content_hash, observation: toMemberObservation(answer.observation) } };
      });
    } catch (error) {
      return batch.map(() => ({ error }));
    }
  });
}

export interface HashLookup {
  readonly status: 'none' | 'unique' | 'ambiguous';
  readonly path: string | null;
  readonly observation: MemberObservation | undefined;
}

/** Looks the members that carry a hash up in the vault, in one request; none gives no call. */
export async function resolveProjectMemberHashes(vaultPath: string, members: readonly FileMember[]): Promise<Map<string, HashLookup>> {
  const hashed = members.filter((member) => member.content_hash !== undefined);
  const found = new Map<string, HashLookup>();
  if (hashed.length === 0) return found;
  const answers = await invoke('project_member_resolve_hashes', {
    vaultPath,
    expectations: hashed.map((member) => ({
      key: member.path,
      content_hash: member.content_hash!,
      expected_byte_length: member.observation?.byte_length ?? null,
    })),
    requestId: memberRequestId(),
  });
  for (const answer of answers) found.set(answer.key, { status: answer.status, path: answer.path, observation: toMemberObservation(answer.observation) });
  return found;
}

interface Snapshot {
  readonly set: ResolvedMemberSet;
  readonly repairs: MemberRepair[];
}

const repairOf = (member: FileMember, next: FileMember): MemberRepair => ({
  old_path: member.path,
  ...(member.content_hash !== undefined ? { expected_old_hash: member.content_hash } : {}),
  ...(member.observation ? { expected_old_observation: member.observation } : {}),
  next,
});

function normalizedMembers(files: readonly FileMember[]): FileMember[] {
  return files.map((member) => ({ ...member, path: normalizeVaultRelPath(member.path) })).filter((member) => member.path !== '');
}

const observeAll = (vaultPath: string, members: readonly FileMember[]) =>
  observeProjectMembers(
    vaultPath,
    members.map((member) => member.path),
  );

/**
 * Where a lookup found vanished members, by recorded path and hash. A display pass hands its
 * finds to the repair pass it schedules, so the vault's content is read once for both: a find is
 * taken again only while the found file's observation is still the one the lookup saw.
 */
type Finds = ReadonlyMap<string, HashLookup>;
const no_finds: Finds = new Map();
const findKey = (member: FileMember) => `${member.path}\u0000${member.content_hash ?? ''}`;

/** The finds still true of the vault: the found file is unchanged since it was hashed. */
async function stillFound(vaultPath: string, vanished: readonly FileMember[], finds: Finds): Promise<Map<string, HashLookup>> {
  const known = vanished.flatMap((member) => {
    const find = finds.get(findKey(member));
    return find?.status === 'unique' && find.path !== null && find.observation ? [{ member, find }] : [];
  });
  const fresh = await observeProjectMembers(
    vaultPath,
    known.map(({ find }) => find.path!),
  );
  const kept = new Map<string, HashLookup>();
  known.forEach(({ member, find }, i) => {
    if (observationsEqual(find.observation, fresh[i])) kept.set(member.path, find);
  });
  return kept;
}

interface Relocation {
  readonly repairs: MemberRepair[];
  readonly finds: Finds;
}

/**
 * Fills in the entries of vanished members (null in `entries`) found exactly once, by an earlier
 * find still true or else by one batch lookup, and answers the repairs that relocate them.
 */
async function relocateVanished(
  vaultPath: string,
  members: readonly FileMember[],
  entries: (FileMember | null)[],
  earlier: Finds = no_finds,
): Promise<Relocation> {
  const vanished = members.filter((_, i) => entries[i] === null);
  if (vanished.length === 0) return { repairs: [], finds: no_finds };
  const lookups = await stillFound(vaultPath, vanished, earlier);
  try {
    const looked = await resolveProjectMemberHashes(
      vaultPath,
      vanished.filter((member) => !lookups.has(member.path)),
    );
    for (const [key, found] of looked) lookups.set(key, found);
  } catch (err) {
    console.warn('[QMC] hash lookup failed; vanished members stay missing:', err);
  }
  const repairs: MemberRepair[] = [];
  const finds = new Map<string, HashLookup>();
  members.forEach((member, i) => {
    const found = lookups.get(member.path);
    if (entries[i] !== null || member.content_hash === undefined || found?.status !== 'unique' || found.path === null || !found.observation) return;
    const path = normalizeVaultRelPath(found.path);
    if (path === '') return;
    const entry: FileMember = { path, content_hash: member.content_hash, observation: found.observation };
    entries[i] = entry;
    finds.set(findKey(member), found);
    repairs.push(repairOf(member, entry));
  });
  return { repairs, finds };
}

function sortOut(vaultPath: string, members: readonly FileMember[], entries: readonly (FileMember | null)[]): ResolvedMemberSet {
  const files: string[] = [];
  const missingFiles: string[] = [];
  let blockedByPrivate = 0;
  members.forEach((member, i) => {
    const entry = entries[i];
    if (!entry) missingFiles.push(member.path);
    else if (isSanctumPath(absoluteOf(vaultPath, entry.path))) blockedByPrivate++;
    else files.push(entry.path);
  });
  return { files, allPaths: [...files], missingFiles, blockedByPrivate };
}

/** The full resolution: changed members are fingerprinted, vanished ones looked up. */
async function resolveMemberSnapshot(vaultPath: string, recorded: readonly FileMember[], earlier: Finds = no_finds): Promise<Snapshot> {
  const members = normalizedMembers(recorded);
  const observed = await observeAll(vaultPath, members);
  const entries: (FileMember | null)[] = members.map((member, i) => (observed[i] ? member : null));
  // Present members whose recorded identity no longer holds (or was never taken) are hashed again.
  const changed = members.flatMap((member, i) =>
    observed[i] && !(member.content_hash !== undefined && observationsEqual(member.observation, observed[i])) ? [i] : [],
  );
  const prints = await fingerprintProjectMembers(
    vaultPath,
    changed.map((i) => members[i]!.path),
    PROJECT_MEMBER_FINGERPRINT_CONCURRENCY,
  );
  const repairs: MemberRepair[] = [];
  changed.forEach((i, k) => {
    const member = members[i]!;
    const outcome = prints[k]!;
    if ('error' in outcome) {
      console.warn('[QMC] fingerprint failed; member kept as recorded:', member.path, outcome.error);
      return;
    }
    const { print } = outcome;
    const next: FileMember = { path: member.path, content_hash: print.content_hash, ...(print.observation ? { observation: print.observation } : {}) };
    repairs.push(repairOf(member, next));
    entries[i] = next;
  });
  repairs.push(...(await relocateVanished(vaultPath, members, entries, earlier)).repairs);
  return { set: sortOut(vaultPath, members, entries), repairs };
}

/** Paths of every repair, old and new, as absolute paths. */
const repairedPaths = (vaultPath: string, repairs: readonly MemberRepair[]) =>
  toAbsPaths(
    vaultPath,
    repairs.flatMap((repair) => [repair.old_path, repair.next.path]),
  );

/**
 * Resolves and, for a project record, writes the repairs into its ledger. When some repair was
 * skipped the members are resolved once more from the ledger as now stored.
 */
export function resolveProjectMembers(vaultPath: string, source: ProjectRecord | readonly FileMember[]): Promise<ResolvedMemberSet> {
  return resolveAndRepair(vaultPath, source, no_finds);
}

async function resolveAndRepair(vaultPath: string, source: ProjectRecord | readonly FileMember[], earlier: Finds): Promise<ResolvedMemberSet> {
  const bare = Array.isArray(source);
  const snapshot = await resolveMemberSnapshot(vaultPath, bare ? (source as readonly FileMember[]) : (source as ProjectRecord).members.files, earlier);
  if (bare || snapshot.repairs.length === 0) return snapshot.set;
  const project = source as ProjectRecord;
  let outcome: RepairOutcome;
  try {
    outcome = await applyProjectMemberRepairs(vaultPath, project.id, snapshot.repairs, new Date().toISOString());
  } catch (err) {
    console.warn('[QMC] member repairs not written:', err);
    return snapshot.set;
  }
  if (outcome.applied > 0) emitProjectMembershipChanged(repairedPaths(vaultPath, snapshot.repairs));
  if (outcome.applied === snapshot.repairs.length || !outcome.project) return snapshot.set;
  return (await resolveMemberSnapshot(vaultPath, outcome.project.members.files)).set;
}

export interface RepairOutcome {
  readonly project: ProjectRecord | null;
  readonly applied: number;
  readonly skipped: number;
}

/** Whether a repair still fits the member list as stored; the reason it does not, else null. */
function repairRefusal(
  files: readonly FileMember[],
  provenance: ProjectRecord['provenance'],
  repair: MemberRepair,
  target: MemberObservation | null,
): string | null {
  const oldPath = normalizeVaultRelPath(repair.old_path);
  const nextPath = normalizeVaultRelPath(repair.next.path);
  const member = files.find((entry) => entry.path === oldPath);
  if (!member || nextPath === '') return 'not a member';
  if (member.content_hash !== repair.expected_old_hash) return 'hash changed';
  if (repair.expected_old_observation && !observationsEqual(member.observation, repair.expected_old_observation)) return 'observation changed';
  if (nextPath !== oldPath && files.some((entry) => entry.path === nextPath)) return 'target is a member';
  if (nextPath !== oldPath && provenance?.[oldPath] && provenance[nextPath]) return 'provenance of both paths';
  if (repair.next.observation && !observationsEqual(repair.next.observation, target)) return 'target changed';
  return null;
}

export async function applyProjectMemberRepairs(vaultPath: string, projectId: string, repairs: readonly MemberRepair[], now: string): Promise<RepairOutcome> {
  if (repairs.length === 0) return { project: await readProject(vaultPath, projectId), applied: 0, skipped: 0 };
  return withProjectLedgerLock(vaultPath, projectId, async () => {
    const stored = await readProject(vaultPath, projectId);
    if (!stored) return { project: null, applied: 0, skipped: repairs.length };
    let files = stored.members.files;
    const provenance = { ...(stored.provenance ?? {}) };
    let applied = 0;
    let skipped = 0;
    // The targets are observed under the lock, all before the first repair is weighed: nothing
    // in the loop touches the files, so the answers are the ones one at a time would give.
    const wanted = repairs.flatMap((repair, at) => (repair.next.observation ? [at] : []));
    const seen = await observeProjectMembers(
      vaultPath,
      wanted.map((at) => normalizeVaultRelPath(repairs[at]!.next.path)),
    );
    const targets: (MemberObservation | null)[] = repairs.map(() => null);
    wanted.forEach((at, i) => (targets[at] = seen[i] ?? null));
    for (const [at, repair] of repairs.entries()) {
      const refusal = repairRefusal(files, provenance, repair, targets[at] ?? null);
      if (refusal !== null) {
        console.warn(`[QMC] member repair skipped (${refusal}):`, repair.old_path);
        skipped++;
        continue;
      }
      const oldPath = normalizeVaultRelPath(repair.old_path);
      const next: FileMember = { ...repair.next, path: normalizeVaultRelPath(repair.next.path) };
      files = files.map((entry) => (entry.path === oldPath ? next : entry));
      if (next.path !== oldPath && provenance[oldPath]) {
        provenance[next.path] = provenance[oldPath];
        delete provenance[oldPath];
      }
      applied++;
    }
    if (applied === 0) return { project: stored, applied, skipped };
    const { provenance: _old, ...rest } = stored;
    const written: ProjectRecord = {
      ...rest,
      updated_at: now,
      members: { files },
      ...(Object.keys(provenance).length > 0 ? { provenance } : {}),
    };
    await writeProjectAtomic(vaultPath, written);
    return { project: written, applied, skipped };
  });
}

// At most one deferred repair pass waits per vault and project.
const pending_repairs = new Set<string>();

function scheduleDeferredRepair(vaultPath: string, projectId: string, finds: Finds): void {
  const key = `${vaultPath}\u0000${projectId}`;
  if (pending_repairs.has(key)) return;
  pending_repairs.add(key);
  setTimeout(() => {
    void (async () => {
      const project = await readProject(vaultPath, projectId);
      if (project) await resolveAndRepair(vaultPath, project, finds);
    })()
      .catch((err: unknown) => console.warn('[QMC] deferred member repair failed:', err))
      .finally(() => pending_repairs.delete(key));
  }, deferred_repair_ms);
}

/**
 * The members as they stand, from metadata alone: nothing is hashed here. Members that changed
 * or moved are shown at once; the repair of their ledger entries runs 350 ms later.
 */
export async function resolveProjectMembersForDisplay(vaultPath: string, project: ProjectRecord): Promise<ResolvedMemberSet> {
  const members = normalizedMembers(project.members.files);
  const observed = await observeAll(vaultPath, members);
  let needsRepair = false;
  const entries: (FileMember | null)[] = members.map((member, i) => {
    const fresh = observed[i];
    if (!fresh) return null;
    if (member.content_hash === undefined || !observationsEqual(member.observation, fresh)) needsRepair = true;
    return member;
  });
  const relocation = await relocateVanished(vaultPath, members, entries);
  if (relocation.repairs.length > 0) needsRepair = true;
  if (needsRepair) scheduleDeferredRepair(vaultPath, project.id, relocation.finds);
  return sortOut(vaultPath, members, entries);
}

const skipped_folders = new Set(['__pycache__']);

/** The files below a vault folder, depth first in listing order, private ones counted and left out. */
export async function expandFolderToMembers(vaultPath: string, folder: string): Promise<FolderExpansion> {
  const start = normalizeVaultRelPath(folder).replace(/\/+$/, '');
  const paths: string[] = [];
  let blockedByPrivate = 0;
  if (start === '') return { paths, blockedByPrivate, truncated: false };
  const root = withoutTrailingSlash(vaultPath);
  let truncated = false;
  const walk = async (relative: string): Promise<void> => {
    let entries;
    try {
      entries = await fsService.readDir(`${root}/${relative}`);
    } catch {
      return;
    }
    for (const entry of entries) {
      if (truncated) return;
      if (!entry.name) continue;
      const path = `${relative}/${entry.name}`.replace(/\/{2,}/g, '/');
      if (entry.isDirectory) {
        // A linked folder could lead back above itself; it is not walked.
        if (entry.name.startsWith('.') || skipped_folders.has(entry.name) || entry.isSymlink) continue;
        await walk(path);
        continue;
      }
      if (entry.name.startsWith('.')) continue;
      if (isSanctumPath(`${root}/${path}`)) {
        blockedByPrivate++;
        continue;
      }
      paths.push(path);
      if (paths.length >= EXPAND_CAP) {
        truncated = true;
        return;
      }
    }
  };
  await walk(start);
  return { paths, blockedByPrivate, truncated };
}

/** Any path, absolute or relative, as a vault-relative member path; null outside or at the vault. */
export function toVaultRelativeMember(path: string, vaultPath: string): string | null {
  const text = path.replace(/\\/g, '/').trim();
  if (text === '') return null;
  if (text.startsWith('/') || /^[A-Za-z]:\//.test(text)) {
    const root = `${withoutTrailingSlash(vaultPath)}/`;
    if (!text.startsWith(root)) return null;
    const rest = normalizeVaultRelPath(text.slice(root.length));
    return rest === '' ? null : rest;
  }
  const normal = normalizeVaultRelPath(text);
  return normal === '' ? null : normal;
}

export function boundaryCounts(set: ResolvedMemberSet, mdCount: number): { crystalCount: number; fileCount: number; hasMissing: boolean } {
  return { crystalCount: mdCount, fileCount: set.allPaths.length, hasMissing: set.missingFiles.length > 0 };
}

export function toAbsPaths(vaultPath: string, relPaths: readonly string[]): string[] {
  const root = withoutTrailingSlash(vaultPath);
  return relPaths
    .map((path) => path.replace(/\\/g, '/').replace(/^\/+/, ''))
    .filter((path) => path !== '')
    .map((path) => `${root}/${path}`);
}

type MembershipListener = (absolutePaths: string[]) => void;
const membership_listeners = new Set<MembershipListener>();

export function onProjectMembershipChanged(listener: MembershipListener): () => void {
  membership_listeners.add(listener);
  return () => {
    membership_listeners.delete(listener);
  };
}

/** Tells every view that these files joined, left or moved within a project. */
export function emitProjectMembershipChanged(absolutePaths: readonly string[]): void {
  if (absolutePaths.length === 0) return;
  for (const listener of [...membership_listeners]) {
    try {
      listener([...absolutePaths]);
    } catch (err) {
      console.error('[QMC] membership listener threw:', err);
    }
  }
}
