// Pending runs in the vault: `.quorvantis/conduit/pending/<run id>.json`, version 4 only, one
// file per chat turn whose tool loop stopped to ask the user. A file lives from the pause until
// the decision (or the chat's deletion); every read failure counts as no run, and a file out of
// shape is ignored whole rather than resumed with a guess.

import type { PendingRun, PendingRunPort, ScopeSnapshot } from '../loop/pendingRuns';
import { latestPendingRun, PENDING_RUN_SCHEMA_VERSION } from '../loop/pendingRuns';
import { loadFolderRecords, PENDING_FOLDER, readJsonFile, shell_flow_files, vaultFolder, writeWholeFile, type FlowFileAccess } from './flowFiles';

const pending_run_id = /^[0-9a-f]{8,64}$/;

export const isPendingRunId = (value: unknown): value is string => typeof value === 'string' && pending_run_id.test(value);

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';

function hasProvenance(entry: unknown): boolean {
  if (!isRecord(entry) || !isRecord(entry.provenance)) return false;
  const { step_n: step, origin, parent_call_id: parent } = entry.provenance;
  if (typeof step !== 'number' || !Number.isSafeInteger(step) || step < 1) return false;
  if (origin === 'provider') return parent === undefined;
  return origin === 'host' && nonEmpty(parent);
}

function scopeSnapshotOf(value: unknown): ScopeSnapshot | null | undefined {
  if (value === null) return null;
  if (!isRecord(value)) return undefined;
  const bound = value.boundProjectId;
  if (bound !== null && typeof bound !== 'string') return undefined;
  if (!Array.isArray(value.memberAbsPaths) || !value.memberAbsPaths.every((path) => typeof path === 'string')) return undefined;
  return { boundProjectId: bound, memberAbsPaths: value.memberAbsPaths as string[] };
}

/** The pending run a file holds, or null when it is not a whole version-4 run. */
export function parsePendingRun(value: unknown): PendingRun | null {
  if (!isRecord(value) || value.schema_version !== PENDING_RUN_SCHEMA_VERSION || !isPendingRunId(value.run_id)) return null;
  if (value.chat_filename !== null && typeof value.chat_filename !== 'string') return null;
  if (typeof value.step_n !== 'number' || !Number.isFinite(value.step_n)) return null;
  const lists = [value.settled, value.carried, value.remaining];
  if (!lists.every((list) => Array.isArray(list) && list.every(hasProvenance))) return null;
  const awaiting = value.awaiting;
  if (!isRecord(awaiting) || !nonEmpty(awaiting.capability_id) || !nonEmpty(awaiting.call_id) || !isRecord(awaiting.arguments)) return null;
  if (!nonEmpty(awaiting.arguments_fingerprint)) return null;
  if (typeof value.finalize_without_tools !== 'boolean' || typeof value.created_at !== 'string') return null;
  const scope = scopeSnapshotOf(value.scope_snapshot);
  if (scope === undefined) return null;
  return { ...(value as unknown as PendingRun), scope_snapshot: scope };
}

const runPath = (vaultPath: string, runId: string) => `${vaultFolder(vaultPath, PENDING_FOLDER)}/${runId}.json`;

export async function savePendingRun(vaultPath: string, run: PendingRun, files: FlowFileAccess = shell_flow_files): Promise<void> {
  if (!vaultPath) throw new Error('pending run has no vault');
  if (!isPendingRunId(run.run_id)) throw new Error(`pending run id is invalid: ${JSON.stringify(run.run_id)}`);
  await writeWholeFile(files, runPath(vaultPath, run.run_id), `${JSON.stringify(run, null, 2)}\n`);
}

export async function loadPendingRun(vaultPath: string, runId: string, files: FlowFileAccess = shell_flow_files): Promise<PendingRun | null> {
  if (!vaultPath || !isPendingRunId(runId)) return null;
  const run = parsePendingRun(await readJsonFile(files, runPath(vaultPath, runId)));
  return run && run.run_id === runId ? run : null;
}

export async function listPendingRuns(vaultPath: string, files: FlowFileAccess = shell_flow_files): Promise<PendingRun[]> {
  if (!vaultPath) return [];
  return loadFolderRecords(
    files,
    vaultFolder(vaultPath, PENDING_FOLDER),
    (stem) => stem,
    (runId) => loadPendingRun(vaultPath, runId, files),
  );
}

export async function loadPendingRunForChat(vaultPath: string, chatFilename: string, files: FlowFileAccess = shell_flow_files): Promise<PendingRun | null> {
  return latestPendingRun((await listPendingRuns(vaultPath, files)).filter((run) => run.chat_filename === chatFilename));
}

export async function adoptPendingRun(vaultPath: string, runId: string, chatFilename: string, files: FlowFileAccess = shell_flow_files): Promise<void> {
  const run = await loadPendingRun(vaultPath, runId, files);
  if (!run || run.chat_filename !== null) return;
  await savePendingRun(vaultPath, { ...run, chat_filename: chatFilename }, files);
}

export async function clearPendingRun(vaultPath: string, runId: string, files: FlowFileAccess = shell_flow_files): Promise<void> {
  if (!vaultPath || !isPendingRunId(runId)) return;
  const path = runPath(vaultPath, runId);
  if (await files.exists(path).catch(() => false)) await files.remove(path);
}

export async function clearPendingRunsForChat(vaultPath: string, chatFilename: string, files: FlowFileAccess = shell_flow_files): Promise<void> {
  for (const run of await listPendingRuns(vaultPath, files)) {
    if (run.chat_filename === chatFilename) await clearPendingRun(vaultPath, run.run_id, files);
  }
}

/** The pending runs of one vault behind the loop's port. */
export function vaultPendingRuns(vaultPath: () => string | null, files: FlowFileAccess = shell_flow_files): PendingRunPort {
  const vault = () => vaultPath() ?? '';
  return {
    read: (runId) => loadPendingRun(vault(), runId, files),
    write: (run) => savePendingRun(vault(), run, files),
    clear: (runId) => clearPendingRun(vault(), runId, files),
    forChat: (chatFilename) => loadPendingRunForChat(vault(), chatFilename, files),
    clearForChat: (chatFilename) => clearPendingRunsForChat(vault(), chatFilename, files),
    adopt: (runId, chatFilename) => adoptPendingRun(vault(), runId, chatFilename, files),
    list: () => listPendingRuns(vault(), files),
  };
}
