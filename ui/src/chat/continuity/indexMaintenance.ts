// Background index maintenance: when a conversation has grown past what its active atlas covers
// (and its policy is "atlas"), a remote task "conduit.context.index" distils the new messages,
// and its atlas delivery is accepted like a turn's. A pointer file names the task while the
// conversation owns it, so a page that closes mid-task resumes it on the next opening, and only
// one task per conversation runs across pages and devices.
//
// Runs and resumes of one owner (vault, note, session) are chained in this page: each waits for
// the one before (whatever became of it). Different conversations run side by side.

import type { RemoteSettings } from '../../remote';
import { HISTORY_DIR } from '../conversation/historyNote';
import { isRecord } from './canonical';
import { readOptional, type AtlasFiles } from './atlasFiles';
import { atlasConversation } from './atlasStore';
import { openContinuitySession, type ActivationRequest, type ContextContinuitySession, type ContinuityOwner } from './continuitySession';

export const INDEX_TASK_NAME = 'conduit.context.index';
export const POINTER_SCHEMA = 'quorvantis.conduit.context-index-pending/v1';
export const PROGRESS_SCHEMA = 'quorvantis.conduit.context-index-progress/v1';
export const ATLAS_CHANGED_EVENT = 'quorvantis:context-atlas-changed';
export const MAINTENANCE_MESSAGE = '[Doziviv Context Atlas background maintenance boundary]';
export const COLD_MAINTENANCE_MESSAGE = '[Context Atlas maintenance]';
const visible_poll_ms = 500;
const hidden_poll_ms = 2000;

export type MaintenanceOutcome = 'updated' | 'inactive' | 'cancelled';

export interface AtlasChangedDetail {
  readonly vaultPath: string;
  readonly chatFilename: string;
  readonly conversationRefSha256: string;
  readonly revision: number;
}

export interface MaintenanceSnapshot {
  readonly status: string;
  readonly result_ref: string | null;
}

/** The flow record of a maintenance run; the Flow panel's records keep it. */
export interface MaintenanceFlowRecord {
  readonly run_id: string;
  readonly capability_name: typeof INDEX_TASK_NAME;
  readonly title: 'Context index';
  readonly patch: {
    readonly chat_filename: string;
    readonly orchestration_state: 'active' | 'settled';
    readonly orchestration_step: 0;
    readonly completion_kind: 'completed' | 'cancelled' | 'failed' | null;
  };
}

export interface MaintenancePorts {
  readonly files: AtlasFiles;
  submit(settings: RemoteSettings, params: Record<string, unknown>, namespace: 'master' | 'sanctum'): Promise<string>;
  poll(settings: RemoteSettings, taskId: string): Promise<MaintenanceSnapshot>;
  fetchResult(settings: RemoteSettings, taskId: string): Promise<unknown>;
  consumeResult(settings: RemoteSettings, taskId: string): Promise<unknown>;
  cancel(settings: RemoteSettings, taskId: string): Promise<void>;
  activate(settings: RemoteSettings, request: ActivationRequest): Promise<unknown>;
  isBlockedForCloud(absolutePath: string): boolean;
  namespaceForPath(absolutePath: string): 'master' | 'sanctum';
  /** The chat's model catalogue, by id and vendor. */
  readonly models: ReadonlyArray<{ readonly id: string; readonly vendor: string }>;
  /** Waits `ms`, cut short when the page wakes. */
  wait(ms: number): Promise<void>;
  isVisible(): boolean;
  upsertFlow?(record: MaintenanceFlowRecord): Promise<void> | void;
  announce(detail: AtlasChangedDetail): void;
  now?(): Date;
}

export interface MaintenanceInput {
  readonly settings: RemoteSettings;
  readonly owner: ContinuityOwner;
}

// ---- The pointer file ------------------------------------------------------------------------

interface Pointer {
  readonly task_id: string;
}

const not_durable = (error: unknown) =>
  new Error(`Context Atlas maintenance pointer is not durable: ${error instanceof Error ? error.message : String(error)}`);

async function pointerPath(ports: MaintenancePorts, owner: ContinuityOwner): Promise<string> {
  return `${(await atlasConversation(ports.files, owner.vaultPath, owner.chatFilename)).root}/maintenance-pending.json`;
}

function checkPointer(text: string, owner: ContinuityOwner): Pointer {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (error) {
    throw new Error(`Context Atlas maintenance pointer is unreadable: ${error instanceof Error ? error.message : String(error)}`, { cause: error });
  }
  if (
    !isRecord(value) ||
    value.schema !== POINTER_SCHEMA ||
    typeof value.task_id !== 'string' ||
    (value.vault_path !== undefined && typeof value.vault_path !== 'string') ||
    value.chat_filename !== owner.chatFilename ||
    value.context_session_id !== owner.contextSessionId
  ) {
    throw new Error('Context Atlas maintenance pointer owner is invalid');
  }
  return { task_id: value.task_id };
}

async function readPointer(ports: MaintenancePorts, owner: ContinuityOwner): Promise<Pointer | null> {
  const text = await readOptional(ports.files, await pointerPath(ports, owner));
  return text === null ? null : checkPointer(text, owner);
}

async function clearPointer(ports: MaintenancePorts, owner: ContinuityOwner, taskId?: string): Promise<void> {
  try {
    const path = await pointerPath(ports, owner);
    const text = await readOptional(ports.files, path);
    if (text === null) return;
    if (taskId !== undefined && checkPointer(text, owner).task_id !== taskId) return;
    await ports.files.remove(path);
  } catch (error) {
    throw not_durable(error);
  }
}

async function writePointer(ports: MaintenancePorts, owner: ContinuityOwner, taskId: string): Promise<void> {
  const path = await pointerPath(ports, owner);
  const owned = async () => {
    const current = await readPointer(ports, owner);
    if (current && current.task_id !== taskId) throw new Error('another Context Atlas maintenance task already owns this conversation');
    return current !== null;
  };
  if (await owned()) return;
  const temporary = `${path}.tmp-${crypto.randomUUID()}`;
  try {
    await ports.files.makeFolder(path.slice(0, path.lastIndexOf('/')));
    const record = { schema: POINTER_SCHEMA, task_id: taskId, chat_filename: owner.chatFilename, context_session_id: owner.contextSessionId };
    await ports.files.writeFile(temporary, JSON.stringify(record, null, 2));
    if (!(await owned())) await ports.files.rename(temporary, path);
    if ((await readPointer(ports, owner))?.task_id !== taskId) throw new Error('Context Atlas maintenance pointer lost its atomic winner');
  } catch (error) {
    if (error instanceof Error && error.message === 'another Context Atlas maintenance task already owns this conversation') throw error;
    throw not_durable(error);
  } finally {
    try {
      if (await ports.files.exists(temporary)) await ports.files.remove(temporary);
    } catch {
      // a leftover temporary file is never read as the pointer
    }
  }
}

// ---- Runs, chained per owner -----------------------------------------------------------------

const chains = new Map<string, Promise<unknown>>();

/**
 * Runs `run` after every earlier queued work of the same owner (maintenance, a turn's opening, a
 * choice), whatever became of it: one page never writes one conversation's atlas twice at once.
 */
export function queueForOwner<T>(owner: ContinuityOwner, run: () => Promise<T>): Promise<T> {
  const key = `${owner.vaultPath}\u0000${owner.chatFilename}\u0000${owner.contextSessionId ?? ''}`;
  const before = chains.get(key) ?? Promise.resolve();
  const mine = before.catch(() => undefined).then(run);
  const tail = mine.catch(() => undefined);
  chains.set(key, tail);
  void tail.then(() => {
    if (chains.get(key) === tail) chains.delete(key);
  });
  return mine;
}

function flowRecord(
  owner: ContinuityOwner,
  taskId: string,
  state: 'active' | 'settled',
  completion: MaintenanceFlowRecord['patch']['completion_kind'],
): MaintenanceFlowRecord {
  return {
    run_id: `task:${taskId}`,
    capability_name: INDEX_TASK_NAME,
    title: 'Context index',
    patch: { chat_filename: owner.chatFilename, orchestration_state: state, orchestration_step: 0, completion_kind: completion },
  };
}

async function upsertFlow(ports: MaintenancePorts, record: MaintenanceFlowRecord): Promise<void> {
  await ports.upsertFlow?.(record);
}

/** The absolute path of the owner's note, however its name was given. */
export function historyNoteAbsolutePath(vaultPath: string, chatFilename: string): string {
  const name = chatFilename.startsWith(`${HISTORY_DIR}/`)
    ? chatFilename
    : chatFilename.startsWith('history/')
      ? `QUORVANTIS/${chatFilename}`
      : `${HISTORY_DIR}/${chatFilename}`;
  return `${vaultPath.replace(/\/+$/, '')}/${name}`;
}

async function awaitTask(ports: MaintenancePorts, input: MaintenanceInput, taskId: string): Promise<MaintenanceOutcome> {
  const { settings, owner } = input;
  await upsertFlow(ports, flowRecord(owner, taskId, 'active', null));
  let snapshot: MaintenanceSnapshot;
  for (;;) {
    snapshot = await ports.poll(settings, taskId);
    if (snapshot.status === 'done' || snapshot.status === 'failed' || snapshot.status === 'cancelled') break;
    await ports.wait(ports.isVisible() ? visible_poll_ms : hidden_poll_ms);
  }
  if (snapshot.status === 'cancelled') {
    await clearPointer(ports, owner, taskId);
    await upsertFlow(ports, flowRecord(owner, taskId, 'settled', 'cancelled'));
    return 'cancelled';
  }
  if (snapshot.status === 'failed' && !snapshot.result_ref) {
    await clearPointer(ports, owner, taskId);
    await upsertFlow(ports, flowRecord(owner, taskId, 'settled', 'failed'));
    return 'inactive';
  }
  const result = await ports.fetchResult(settings, taskId);
  // Every page that found the pointer awaits the same task: one that finds it gone knows another
  // page took the result in, and only opens the conversation again.
  const still = await readPointer(ports, owner).catch(() => null);
  if (still?.task_id !== taskId) {
    await upsertFlow(ports, flowRecord(owner, taskId, 'settled', 'completed'));
    return 'updated';
  }
  try {
    if (!isRecord(result) || typeof result.stable_event_id !== 'string' || typeof result.billing_step_n !== 'number' || !('terminal' in result)) {
      throw new Error('Context Atlas maintenance result is incomplete');
    }
    const session = await openContinuitySession(ports, owner);
    const accepted = await session
      .acceptTerminal({ settings, billingEventId: result.stable_event_id, stepN: result.billing_step_n, taskId, terminal: result.terminal })
      .catch(async (error: unknown) => {
        // Another page accepting the same result at the same moment changes the manifest under
        // this one: what counts is that the delivery is active now.
        if (await coveredByAnotherPage(ports, owner, result.terminal)) return { kind: 'atlas' as const, deliveryId: '' };
        throw error;
      });
    if (accepted.kind !== 'atlas') throw new Error('Context Atlas maintenance result has no Atlas delivery');
    const manifest = (await openContinuitySession(ports, owner)).manifest;
    ports.announce({
      vaultPath: owner.vaultPath,
      chatFilename: owner.chatFilename,
      conversationRefSha256: manifest.conversation_ref_sha256,
      revision: manifest.revision,
    });
  } catch (error) {
    // A finished task never answers anything else: its rejected result must not hold the
    // conversation for ever, so its pointer goes and the next run may start a new task.
    await clearPointer(ports, owner, taskId).catch(() => undefined);
    await upsertFlow(ports, flowRecord(owner, taskId, 'settled', 'failed'));
    throw error;
  }
  await ports.consumeResult(settings, taskId).catch(() => undefined);
  await clearPointer(ports, owner, taskId);
  await upsertFlow(ports, flowRecord(owner, taskId, 'settled', 'completed'));
  return 'updated';
}

async function coveredByAnotherPage(ports: MaintenancePorts, owner: ContinuityOwner, terminal: unknown): Promise<boolean> {
  const delivery = isRecord(terminal) && isRecord(terminal.context_artifact) ? terminal.context_artifact : null;
  const end = delivery?.indexed_through_ordinal;
  if (typeof end !== 'number') return false;
  const atlas = (await openContinuitySession(ports, owner).catch(() => null))?.activeAtlas;
  return atlas !== null && atlas !== undefined && atlas.manifest.indexed_through_ordinal >= end;
}

function needsMaintenance(session: ContextContinuitySession): boolean {
  return session.activeAtlas !== null && session.manifest.context_continuity_policy === 'atlas' && !session.coversCompletedHistory();
}

/** The model that distilled the atlas, which must distil its next segments too. */
function compilerIdentity(ports: MaintenancePorts, session: ContextContinuitySession): { requested_model: string; requested_effort: 'medium' } {
  const atlas = session.activeAtlas!;
  const authorization = atlas.manifest.authorization;
  const last = atlas.segments.at(-1);
  if (!authorization || !last) throw new Error('Context Atlas maintenance has no frozen compiler identity');
  const model = ports.models.find((entry) => entry.id === last.distiller_model);
  if (!model || model.vendor !== authorization.provider_family || last.distiller_provider !== model.vendor) {
    throw new Error('Context Atlas maintenance compiler identity drifted');
  }
  return { requested_model: model.id, requested_effort: 'medium' };
}

const removed_keys = ['model', 'billing_event_id', 'memory_context', 'tools', 'tool_results', 'prior_tool_results', 'tool_name_index'];

function maintenanceParams(
  basePayload: Record<string, unknown>,
  session: ContextContinuitySession,
  compiler: Record<string, unknown>,
): Record<string, unknown> {
  const params: Record<string, unknown> = { ...basePayload, ...session.payloadFields(), ...compiler };
  for (const key of removed_keys) delete params[key];
  Object.assign(params, {
    message: MAINTENANCE_MESSAGE,
    history: session.owner.messages.map(({ role, content }) => ({ role, content })),
    context: '',
    files: [],
    context_index_maintenance: true,
  });
  for (const [key, value] of Object.entries(params)) if (value === undefined) delete params[key];
  return params;
}

type RunInput = MaintenanceInput & { basePayload: Record<string, unknown> };

async function maintain(ports: MaintenancePorts, input: RunInput, opened?: ContextContinuitySession): Promise<MaintenanceOutcome> {
  const { settings, owner } = input;
  let session = opened ?? (await openContinuitySession(ports, owner));
  const pending = await readPointer(ports, owner);
  if (pending) {
    const outcome = await awaitTask(ports, input, pending.task_id);
    if (outcome === 'cancelled') return 'cancelled';
    if (outcome === 'updated') session = await openContinuitySession(ports, owner);
  }
  if (!needsMaintenance(session)) return 'inactive';
  const notePath = historyNoteAbsolutePath(owner.vaultPath, owner.chatFilename);
  if (ports.isBlockedForCloud(notePath)) throw new Error('Context Atlas maintenance is blocked by the private-domain boundary');
  const params = maintenanceParams(input.basePayload, session, compilerIdentity(ports, session));
  const taskId = await ports.submit(settings, params, ports.namespaceForPath(notePath));
  try {
    await writePointer(ports, owner, taskId);
    await upsertFlow(ports, flowRecord(owner, taskId, 'active', null));
  } catch (error) {
    // Another page owns the conversation now (or the pointer could not be written): this task
    // must not run beside that one.
    await ports.cancel(settings, taskId).catch(() => undefined);
    await clearPointer(ports, owner, taskId).catch(() => undefined);
    await Promise.resolve(upsertFlow(ports, flowRecord(owner, taskId, 'settled', 'cancelled'))).catch(() => undefined);
    throw error;
  }
  return awaitTask(ports, input, taskId);
}

/** Distils what the active atlas does not cover yet; answers what came of it. */
export function runContextIndexMaintenance(ports: MaintenancePorts, input: RunInput): Promise<MaintenanceOutcome> {
  return queueForOwner(input.owner, () => maintain(ports, input));
}

/**
 * The session a turn is sent with: when its atlas is behind the conversation (policy "atlas"),
 * maintenance runs first, and a turn it cannot cover is not sent.
 */
export function prepareTurnContinuity(ports: MaintenancePorts, input: RunInput): Promise<ContextContinuitySession> {
  return queueForOwner(input.owner, async () => {
    const session = await openContinuitySession(ports, input.owner);
    if (!needsMaintenance(session)) return session;
    await maintain(ports, input, session);
    const again = await openContinuitySession(ports, input.owner);
    if (!again.coversCompletedHistory()) throw new Error('Context Atlas maintenance did not durably cover the completed history');
    return again;
  });
}

/** Awaits the task a closed page left running for this conversation, if any. */
export function resumeContextIndexMaintenance(ports: MaintenancePorts, input: MaintenanceInput): Promise<MaintenanceOutcome> {
  return queueForOwner(input.owner, async () => {
    const pending = await readPointer(ports, input.owner);
    return pending ? awaitTask(ports, input, pending.task_id) : 'inactive';
  });
}
