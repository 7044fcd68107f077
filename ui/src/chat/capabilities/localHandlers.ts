// The capabilities that run on this device: each handler turns the dispatched request into a
// core command or a port call and answers the result envelope. Expected refusals are envelopes
// addressed to the model; only unexpected failures throw (the dispatcher reports AdapterError).

import { bytesToBase64 } from '../../shell';
import { failed, invalid, isRecord, ok, type CapabilityResult } from './capabilityTypes';
import type { LocalHandler } from './dispatch';
import {
  CAP_CONTEXT_LOOKUP,
  CAP_CONTEXT_REHYDRATE,
  CAP_COGNITIVE_RECALL,
  CAP_DOCUMENT_EXPORT,
  CAP_PROJECT_RESOLVE,
  CAP_PROJECT_STAMP,
  CAP_PROJECT_UNSTAMP,
  CAP_VAULT_APPEND,
  CAP_VAULT_COPY,
  CAP_VAULT_CREATE_FOLDER,
  CAP_VAULT_LIST,
  CAP_VAULT_MOVE,
  CAP_VAULT_PATCH,
  CAP_VAULT_READ,
  CAP_VAULT_READ_MEDIA,
  CAP_VAULT_RENAME,
  CAP_VAULT_SAVE_AUDIO,
  CAP_VAULT_WRITE,
  RunAttachments,
  VaultPatchSnapshotLedger,
  type HandlerEnvironment,
} from './handlerEnvironment';
import { verifyExportSource } from './documentExportSource';
import { projectBoundaryOf } from './projectBoundary';

const no_vault = 'No Vault is open, so this capability cannot run. Ask the user to open a Vault first.';
const outside_project =
  'This path is outside the current project\u2019s members. The conversation is bound to the project, so do not retry another path and do not answer from memory; the user can add the file to the project.';
const snapshot_missing =
  'The project boundary snapshot of this run was not kept, so the operation stopped to avoid writing outside the project. Start the task again.';
const html_replacement =
  'HtmlReplacementRequiresPatch: existing HTML artifacts must be revised with quor.vault.patch after reading the current snapshot; whole-file replacement is not permitted.';
const media_limit_bytes = 20 * 1024 * 1024;

function pick(args: Record<string, unknown>, keys: readonly string[]): Record<string, unknown> {
  const request: Record<string, unknown> = {};
  for (const key of keys) if (args[key] !== undefined) request[key] = args[key];
  return request;
}

function isCoreErrorRecord(value: unknown): value is { error_code: string; message: string; details?: unknown } {
  return isRecord(value) && typeof value.error_code === 'string' && typeof value.message === 'string';
}

/** Runs a core command; its error record becomes a failed envelope, anything else propagates. */
type VaultToolCommand =
  | 'vault_list_for_ai'
  | 'vault_read_for_ai'
  | 'vault_write_for_ai'
  | 'vault_append_for_ai'
  | 'vault_patch_for_ai'
  | 'vault_create_folder_for_ai'
  | 'vault_rename_for_ai'
  | 'vault_move_for_ai'
  | 'vault_copy_for_ai'
  | 'vault_save_audio_for_ai';

async function runCore(env: HandlerEnvironment, cmd: VaultToolCommand, request: Record<string, unknown>): Promise<CapabilityResult> {
  try {
    const answer = await env.invoke(cmd, { request, vaultPath: env.vaultPath });
    return ok(isRecord(answer) ? answer : { value: answer });
  } catch (error) {
    if (isCoreErrorRecord(error)) return failed(error.error_code, error.message, error.details);
    throw error;
  }
}

function isHtmlPath(path: string): boolean {
  return /\.html?$/i.test(path);
}

function needsVault(env: HandlerEnvironment, run: (args: Record<string, unknown>, runId: string, callId: string) => Promise<CapabilityResult>): LocalHandler {
  return async (request) => {
    if (env.vaultPath === '') return invalid(no_vault);
    return run(request.arguments, request.run.run_id, request.call_id);
  };
}

function isTextList(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((entry) => typeof entry === 'string');
}

function mediaPathProblem(raw: string): 'malformed' | 'traversal' | 'hidden' | null {
  const path = raw.normalize('NFC').replace(/^\/+/, '');
  if (path.includes('\0') || path.includes('\\') || path === '') return 'malformed';
  const segments = path.split('/');
  if (segments.some((segment) => segment === '' || segment === '.')) return 'malformed';
  if (segments.includes('..')) return 'traversal';
  if (segments.some((segment) => segment.startsWith('.'))) return 'hidden';
  return null;
}

export function buildLocalCapabilityHandlers(env: HandlerEnvironment): Map<string, LocalHandler> {
  const handlers = new Map<string, LocalHandler>();
  const ledger = env.patchSnapshots ?? new VaultPatchSnapshotLedger();
  const boundary = projectBoundaryOf(env.scopeSource, env.vaultPath);
  const boundaryStop = (): CapabilityResult | null =>
    boundary.bound && !boundary.snapshotAvailable ? failed('BoundarySnapshotUnavailable', snapshot_missing) : null;

  handlers.set(
    CAP_VAULT_LIST,
    needsVault(env, async (args) => {
      const result = await runCore(env, 'vault_list_for_ai', pick(args, ['directory', 'depth', 'include', 'extensions', 'sort', 'limit', 'cursor']));
      if (!boundary.bound || result.status !== 'ok' || !result.output) return result;
      const entries = Array.isArray(result.output.entries) ? result.output.entries : [];
      const kept = entries.filter((entry) => isRecord(entry) && entry.kind === 'file' && typeof entry.path === 'string' && boundary.allows(entry.path));
      return ok(
        { ...result.output, entries: kept, has_more: false, next_cursor: null },
        `This listing was narrowed to the ${boundary.members.size} members of the project this conversation is bound to. It does not mean the Vault holds only these files; do not suggest checking mount paths or rebuilding files.`,
      );
    }),
  );

  handlers.set(
    CAP_VAULT_READ,
    needsVault(env, async (args, runId) => {
      if (typeof args.path === 'string' && !boundary.allows(args.path)) return failed('OutsideProjectBoundary', outside_project);
      const result = await runCore(env, 'vault_read_for_ai', pick(args, ['path', 'line_start', 'max_lines', 'max_bytes']));
      if (result.status === 'ok' && result.output && typeof result.output.path === 'string') {
        ledger.record(env.vaultPath, runId, result.output.path, result.output.content_sha256);
      }
      return result;
    }),
  );

  const writeLike = (cmd: 'vault_write_for_ai' | 'vault_append_for_ai') =>
    needsVault(env, async (args, runId) => {
      const { path, content, operation, expected_revision: expected } = args;
      if (
        typeof path !== 'string' ||
        path === '' ||
        typeof content !== 'string' ||
        typeof operation !== 'string' ||
        (expected !== undefined && expected !== null && typeof expected !== 'string')
      ) {
        return invalid('The write arguments do not match the descriptor\u2019s shape (path, content, operation, expected_revision).');
      }
      if (cmd === 'vault_write_for_ai' && operation === 'replace_existing' && isHtmlPath(path)) return invalid(html_replacement);
      const stop = boundaryStop();
      if (stop) return stop;
      if (boundary.bound && operation !== 'create_new' && !boundary.allows(path)) return failed('OutsideProjectBoundary', outside_project);
      const result = await runCore(env, cmd, { path, content, operation, expected_revision: expected ?? null, vault_context: args.vault_context });
      if (result.status === 'ok' && result.output && typeof result.output.path === 'string') {
        ledger.record(env.vaultPath, runId, result.output.path, result.output.new_revision);
      }
      return result;
    });
  handlers.set(CAP_VAULT_WRITE, writeLike('vault_write_for_ai'));
  handlers.set(CAP_VAULT_APPEND, writeLike('vault_append_for_ai'));

  handlers.set(
    CAP_VAULT_PATCH,
    needsVault(env, async (args, runId) => {
      if (
        typeof args.path !== 'string' ||
        args.path === '' ||
        !Array.isArray(args.hunks) ||
        args.hunks.length === 0 ||
        typeof args.expected_revision !== 'string' ||
        !/^sha256:[0-9a-f]{64}$/.test(args.expected_revision)
      ) {
        return invalid('The patch arguments do not match the descriptor\u2019s shape (path, non-empty hunks, expected_revision).');
      }
      const stop = boundaryStop();
      if (stop) return stop;
      if (!boundary.allows(args.path)) return failed('OutsideProjectBoundary', outside_project);
      const result = await runCore(env, 'vault_patch_for_ai', pick(args, ['path', 'hunks', 'expected_revision', 'vault_context']));
      if (result.status === 'ok' && result.output) ledger.record(env.vaultPath, runId, args.path, result.output.new_revision);
      return result;
    }),
  );

  // A moved or renamed entry takes the open tabs and the editor along before the model hears of it.
  const moved = (result: CapabilityResult): CapabilityResult => {
    const { old_path: from, new_path: to } = result.output ?? {};
    if (result.status === 'ok' && typeof from === 'string' && typeof to === 'string') env.pathMoved?.(from, to);
    return referencesNote(result);
  };
  const referencesNote = (result: CapabilityResult): CapabilityResult => {
    const left = result.output?.known_references_left_unchanged;
    if (result.status !== 'ok' || typeof left !== 'number' || left <= 0) return result;
    return {
      ...result,
      semantic_note: `The file operation completed, but ${left} known Markdown references were intentionally left unchanged. Those old links may now be broken; do not claim that references were updated or remain valid.`,
    };
  };

  handlers.set(
    CAP_VAULT_CREATE_FOLDER,
    needsVault(env, async (args) => {
      const stop = boundaryStop();
      if (stop) return stop;
      if (!boundary.allowsParent(String(args.parent_path ?? ''))) return failed('OutsideProjectBoundary', outside_project);
      return runCore(env, 'vault_create_folder_for_ai', pick(args, ['parent_path', 'name', 'conflict_policy', 'vault_context']));
    }),
  );
  handlers.set(
    CAP_VAULT_RENAME,
    needsVault(env, async (args) => {
      const stop = boundaryStop();
      if (stop) return stop;
      if (typeof args.path === 'string' && !boundary.allows(args.path)) return failed('OutsideProjectBoundary', outside_project);
      return moved(
        await runCore(env, 'vault_rename_for_ai', pick(args, ['path', 'new_name', 'expected_source_revision', 'reference_policy', 'vault_context'])),
      );
    }),
  );
  handlers.set(
    CAP_VAULT_MOVE,
    needsVault(env, async (args) => {
      const stop = boundaryStop();
      if (stop) return stop;
      if (typeof args.source_path === 'string' && !boundary.allows(args.source_path)) return failed('OutsideProjectBoundary', outside_project);
      return moved(
        await runCore(
          env,
          'vault_move_for_ai',
          pick(args, [
            'source_path',
            'destination_parent',
            'expected_source_revision',
            'expected_destination_revision',
            'conflict_policy',
            'reference_policy',
            'vault_context',
          ]),
        ),
      );
    }),
  );
  handlers.set(
    CAP_VAULT_COPY,
    needsVault(env, async (args) => {
      const stop = boundaryStop();
      if (stop) return stop;
      if (typeof args.source_path === 'string' && !boundary.allows(args.source_path)) return failed('OutsideProjectBoundary', outside_project);
      return runCore(
        env,
        'vault_copy_for_ai',
        pick(args, ['source_path', 'destination_parent', 'expected_source_revision', 'expected_destination_revision', 'conflict_policy', 'vault_context']),
      );
    }),
  );

  handlers.set(
    CAP_VAULT_SAVE_AUDIO,
    needsVault(env, async (args) => {
      const stop = boundaryStop();
      if (stop) return stop;
      const result = await runCore(env, 'vault_save_audio_for_ai', pick(args, ['source', 'display_title', 'conflict_policy', 'vault_context']));
      const saved = result.output?.saved_path;
      if (result.status !== 'ok' || !boundary.bound || typeof saved !== 'string' || !env.projects) return result;
      try {
        const added = await env.projects.addRelPathsToProject(env.vaultPath, boundary.projectId!, [saved], 'agent', env.settings);
        const ledgerFiles = isTextList(added.ledger_files) ? added.ledger_files : [];
        const addedList = isTextList(added.added) ? added.added : [];
        if (addedList.length === 1 && ledgerFiles.includes(saved)) return result;
        const missing = isTextList(added.missing) ? added.missing : [];
        const detail = missing.length > 0 ? missing.join(' · ') : 'the project ledger did not accept it';
        return {
          status: 'partial',
          output: result.output,
          error: { code: 'ProjectProjectionDeferred', message: `The audio was saved but not fully added to the project: ${detail}` },
        };
      } catch (error) {
        return {
          status: 'partial',
          output: result.output,
          error: {
            code: 'ProjectProjectionDeferred',
            message: `The audio was saved but not fully added to the project: ${error instanceof Error ? error.message : String(error)}`,
          },
        };
      }
    }),
  );

  if (env.attachments) {
    const attachments = env.attachments;
    handlers.set(
      CAP_VAULT_READ_MEDIA,
      needsVault(env, async (args, runId) => {
        if (typeof args.path !== 'string') return invalid('The path must be Vault-relative, without a leading "/", ".." or backslash.');
        const problem = mediaPathProblem(args.path);
        if (problem === 'hidden') return failed('SovereignDataViolation', 'Hidden control paths are not open to the model; use a visible file.');
        if (problem !== null) return invalid('The path must be Vault-relative, without a leading "/", ".." or backslash.');
        const relative = args.path.normalize('NFC').replace(/^\/+/, '');
        if (!boundary.allows(relative)) return invalid(outside_project);
        const absolute = `${env.vaultPath.replace(/\/+$/, '')}/${relative}`;
        let read;
        try {
          read = await env.egress.readBytesForCloud(absolute);
        } catch {
          return failed('AdapterError', 'The file cannot be opened; it may have been moved, given another name or deleted.');
        }
        if (read.blocked) {
          return failed(
            'SovereignDataViolation',
            'The file lies in the user\u2019s private domain and never leaves the device. Report it as blocked; do not retry another path and do not answer from memory.',
          );
        }
        if (read.bytes.length > media_limit_bytes) return failed('attachment_too_large', 'The file is over the 20 MB single-file limit.');
        if (read.bytes.length === 0) return failed('empty_file', 'The file is empty.');
        const name = relative.slice(relative.lastIndexOf('/') + 1);
        const mime = env.mimeTypeFor?.(name) ?? 'application/octet-stream';
        const attachment = { name, mime_type: mime, content_base64: bytesToBase64(read.bytes), namespace: 'master' as const };
        if (!attachments.add(runId, attachment)) {
          return failed('attachment_budget_exhausted', 'This step already holds 4 files, or the total size is used up; the file was not seen.');
        }
        return ok(
          { path: relative, name, mime_type: mime, bytes: RunAttachments.measure(attachment), namespace: 'master', attached: true },
          'The file is now attached, but becomes visible only in the next step. Do not describe it yet; only say that you fetched it.',
        );
      }),
    );
  }

  if (env.recall && env.retrievalAgent) {
    const recall = env.recall;
    const agent = env.retrievalAgent;
    handlers.set(CAP_COGNITIVE_RECALL, async (request, descriptor) => {
      if (env.vaultPath === '') return invalid(no_vault);
      const args = request.arguments;
      const limitOk = args.limit === undefined || (typeof args.limit === 'number' && Number.isInteger(args.limit));
      if (typeof args.protocol_version !== 'string' || typeof args.query !== 'string' || !isTextList(args.profiles) || args.profiles.length === 0 || !limitOk) {
        return invalid('The recall arguments do not meet the AI safety contract (protocol_version, query, non-empty profiles, optional integer limit).');
      }
      const scope = boundary.bound
        ? { scope_intent: 'project', project_boundary: { member_paths: [...(env.scopeSource?.memberAbsPaths ?? [])] } }
        : { scope_intent: 'global' };
      const compiled = agent.compile(args.query, { mode: 'search', profiles: args.profiles });
      const recallRequest: Record<string, unknown> = { protocol_version: args.protocol_version, query: args.query, profiles: args.profiles };
      if (args.limit !== undefined) recallRequest.limit = args.limit;
      try {
        return ok(await recall.recallForAi(env.settings, recallRequest, env.vaultPath, { timeoutSecs: descriptor.default_timeout ?? null, scope, compiled }));
      } catch (error) {
        if (isRecord(error) && typeof error.error_code === 'string') return failed(error.error_code, String(error.message ?? error.error_code), error.details);
        throw error;
      }
    });
  }

  if (env.projects) {
    const projects = env.projects;
    const projectId = (args: Record<string, unknown>) => (typeof args.project_id === 'string' && args.project_id !== '' ? args.project_id : null);
    handlers.set(CAP_PROJECT_STAMP, async (request, descriptor) => {
      const args = request.arguments;
      const id = projectId(args);
      if (!id) return invalid('project_id must be non-empty text.');
      if (!isTextList(args.rel_paths)) return invalid('rel_paths must be a list of texts.');
      const viaSchema = descriptor.input_schema?.properties;
      const allowed = isRecord(viaSchema) && isRecord(viaSchema.via) && Array.isArray(viaSchema.via.enum) ? viaSchema.via.enum : [];
      if (!allowed.includes(args.via)) return invalid(`via must be one of ${allowed.map(String).join(', ')}; got ${JSON.stringify(args.via)}.`);
      const added = await projects.addRelPathsToProject(env.vaultPath, id, args.rel_paths, String(args.via), env.settings);
      return ok(pick(added, ['added', 'blocked_private', 'missing', 'stamped_md', 'ledger_files', 'rejected']));
    });
    handlers.set(CAP_PROJECT_UNSTAMP, async (request) => {
      const args = request.arguments;
      const id = projectId(args);
      if (!id) return invalid('project_id must be non-empty text.');
      if (!isTextList(args.rel_paths)) return invalid('rel_paths must be a list of texts.');
      const removed = await projects.unstampMdFromProject(env.vaultPath, id, args.rel_paths, env.settings);
      return ok(pick(removed, ['removed', 'cleared_key', 'missing', 'rejected']));
    });
    handlers.set(CAP_PROJECT_RESOLVE, async (request) => {
      const id = projectId(request.arguments);
      if (!id) return invalid('project_id must be non-empty text.');
      const resolved = await projects.resolveProjectCapability(env.vaultPath, id);
      return resolved ? ok(resolved) : invalid(`The project ${id} does not exist.`);
    });
  }

  handlers.set(CAP_CONTEXT_REHYDRATE, async (request) => contextRehydrate(env, request.arguments));
  handlers.set(CAP_CONTEXT_LOOKUP, async (request) => contextLookup(env, request.arguments));

  if (env.documentExport) {
    const exporter = env.documentExport;
    handlers.set(CAP_DOCUMENT_EXPORT, async (request) => {
      const args = request.arguments;
      if (!isRecord(args.source)) return invalid('source must be an object.');
      if (!(await verifyExportSource(env, args.source))) {
        return invalid('The export source cannot be verified word for word against the Vault\u2019s complete current version; read the note again.');
      }
      const sourceRef = args.source.source_ref;
      const currentFilePath =
        typeof sourceRef === 'string' && !sourceRef.startsWith('/') ? `${env.vaultPath.replace(/\/+$/, '')}/${sourceRef}` : String(sourceRef ?? '');
      try {
        const receipt = await exporter(args, { vaultPath: env.vaultPath, currentFilePath });
        return ok(
          receipt,
          'The approved document export has completed exactly once. Do not call document.export again; finish with one concise, truthful confirmation based on this receipt.',
        );
      } catch (error) {
        if (isRecord(error) && typeof error.code === 'string' && typeof error.message === 'string') return failed(error.code, error.message);
        throw error;
      }
    });
  }

  return handlers;
}

// ---- The conversation's own earlier messages --------------------------------------------------

const no_context =
  'This conversation has no verifiable earlier context (no active long-term index and no active context artifact). Answer from the visible conversation.';
const not_this_atlas = 'The rehydrate request does not match the active long-term index of this conversation.';
const not_this_artifact = 'The rehydrate request does not match the active context artifact of this conversation.';
const max_legacy_messages = 64;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const isInteger = (value: unknown): value is number => typeof value === 'number' && Number.isInteger(value);

async function contextRehydrate(env: HandlerEnvironment, args: Record<string, unknown>): Promise<CapabilityResult> {
  const atlas = env.contextAtlasSource;
  const locator = isRecord(args.locator) ? args.locator : null;
  if (atlas) {
    if (args.atlas_revision !== atlas.atlasRevision || args.indexed_through_ordinal !== atlas.indexedThroughOrdinal || !locator) return invalid(not_this_atlas);
    if (!isInteger(locator.start_ordinal) || !isInteger(locator.end_ordinal)) return invalid('locator.start_ordinal and locator.end_ordinal must be integers.');
    try {
      return ok(await atlas.rehydrate(locator.start_ordinal, locator.end_ordinal));
    } catch (error) {
      return invalid(errorText(error));
    }
  }
  const artifact = env.contextRehydrationSource;
  if (!artifact) return invalid(no_context);
  if (
    args.artifact_id !== artifact.artifactId ||
    args.source_start_ordinal !== artifact.sourceStartOrdinal ||
    args.source_end_ordinal !== artifact.sourceEndOrdinal ||
    !locator
  ) {
    return invalid(not_this_artifact);
  }
  const { start_ordinal: start, end_ordinal: end } = locator;
  if (
    !isInteger(start) ||
    !isInteger(end) ||
    start < artifact.sourceStartOrdinal ||
    start > end ||
    end > artifact.sourceEndOrdinal ||
    end - start + 1 > max_legacy_messages
  ) {
    return invalid(
      `The range must lie within ordinals ${artifact.sourceStartOrdinal}..${artifact.sourceEndOrdinal} and hold at most ${max_legacy_messages} messages.`,
    );
  }
  const messages = await artifact.verifiedRange(start, end);
  if (!messages) return invalid('The conversation changed since its context artifact was made; its earlier messages cannot be proved unchanged.');
  return ok({
    schema: 'quorvantis.conduit.context-rehydration/v1',
    artifact_id: artifact.artifactId,
    start_ordinal: start,
    end_ordinal: end,
    messages: messages.map(({ role, content }) => ({ role, content })),
    source_sha256: artifact.sourceSha256,
    history_unchanged: true,
  });
}

async function contextLookup(env: HandlerEnvironment, args: Record<string, unknown>): Promise<CapabilityResult> {
  const atlas = env.contextAtlasSource;
  if (!atlas) return invalid('This conversation has no active long-term index to look up.');
  const kindsOk = args.kinds === undefined || isTextList(args.kinds);
  const limitOk = args.limit === undefined || isInteger(args.limit);
  const cursorOk = args.cursor === undefined || args.cursor === null || typeof args.cursor === 'string';
  if (typeof args.query !== 'string' || !kindsOk || !limitOk || !cursorOk) {
    return invalid('The lookup arguments must be a text query with optional kinds (texts), limit (integer) and cursor (text or null).');
  }
  try {
    return ok(
      await atlas.lookup({
        query: args.query,
        ...(args.kinds !== undefined ? { kinds: args.kinds } : {}),
        ...(args.limit !== undefined ? { limit: args.limit } : {}),
        ...(args.cursor !== undefined ? { cursor: args.cursor } : {}),
      }),
    );
  } catch (error) {
    return invalid(errorText(error));
  }
}
