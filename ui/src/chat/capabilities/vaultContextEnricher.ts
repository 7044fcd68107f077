// The trusted argument enricher: everything the model may not choose itself is supplied here
// before validation: the namespace of the target, the revision a write or patch is bound to,
// the resolved operation and unique Markdown name, and the revisions and reference count of a
// move, rename or copy. A failure refuses the call, so nothing runs with a guessed revision.

import { argumentsFingerprint, constantArguments } from './catalog';
import { isRecord, type CapabilityDescriptor, type DispatchRequest } from './capabilityTypes';
import type { ArgumentEnricher } from './dispatch';
import { buildExportRequest } from './documentExportSource';
import {
  CAP_CONTEXT_LOOKUP,
  CAP_CONTEXT_REHYDRATE,
  CAP_DOCUMENT_EXPORT,
  CAP_VAULT_APPEND,
  CAP_VAULT_COPY,
  CAP_VAULT_CREATE_FOLDER,
  CAP_VAULT_MOVE,
  CAP_VAULT_PATCH,
  CAP_VAULT_RENAME,
  CAP_VAULT_SAVE_AUDIO,
  CAP_VAULT_WRITE,
  VaultPatchSnapshotLedger,
  type HandlerEnvironment,
} from './handlerEnvironment';

const enriched = new Set([
  CAP_VAULT_WRITE,
  CAP_VAULT_APPEND,
  CAP_VAULT_PATCH,
  CAP_VAULT_COPY,
  CAP_VAULT_CREATE_FOLDER,
  CAP_VAULT_MOVE,
  CAP_VAULT_RENAME,
  CAP_VAULT_SAVE_AUDIO,
  CAP_DOCUMENT_EXPORT,
  CAP_CONTEXT_REHYDRATE,
  CAP_CONTEXT_LOOKUP,
]);

const revision_form = /^sha256:[0-9a-f]{64}$/;
const entry_revision_form = /^entry:[0-9a-f]{64}$/;
const tree_revision_form = /^tree:[0-9a-f]{64}$/;
const max_listing_pages = 10000;

function normaliseParent(value: unknown): string {
  const text = typeof value === 'string' ? value : '';
  return text === '' || text === '/' || text === './' || text === '.' ? '.' : text.replace(/\/+$/, '');
}

function parentOf(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '.' : path.slice(0, slash);
}

function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

export function makeVaultContextEnricher(
  env: HandlerEnvironment,
  approvalsOf: (request: DispatchRequest) => DispatchRequest['run']['approvals'] = (request) => request.run.approvals,
): ArgumentEnricher {
  const ledger = env.patchSnapshots ?? new VaultPatchSnapshotLedger();
  const absolute = (relative: string) => `${env.vaultPath.replace(/\/+$/, '')}/${relative.replace(/^\/+/, '')}`;
  const namespaceOf = (relative: string): 'master' | 'sanctum' => (env.egress.isBlockedForCloud(absolute(relative)) ? 'sanctum' : 'master');

  /** A complete listing of one folder, or null when any page breaks the listing's rules. */
  async function completeListing(directory: string): Promise<{ entries: Record<string, unknown>[]; snapshot: string } | null> {
    const entries: Record<string, unknown>[] = [];
    const cursors = new Set<string>();
    let cursor: string | null = null;
    let snapshot: string | null = null;
    for (let page = 0; page < max_listing_pages; page += 1) {
      let answer: unknown;
      try {
        answer = await env.invoke('vault_list_for_ai', {
          request: { directory, depth: 1, include: 'both', extensions: [], sort: 'path_asc', limit: 200, ...(cursor ? { cursor } : {}) },
          vaultPath: env.vaultPath,
        });
      } catch {
        return null;
      }
      if (!isRecord(answer) || !Array.isArray(answer.entries) || typeof answer.snapshot_revision !== 'string') return null;
      if (snapshot === null) snapshot = answer.snapshot_revision;
      else if (snapshot !== answer.snapshot_revision) return null;
      entries.push(...answer.entries.filter(isRecord));
      if (answer.has_more !== true) return { entries, snapshot };
      if (typeof answer.next_cursor !== 'string' || answer.next_cursor === '' || cursors.has(answer.next_cursor)) return null;
      cursors.add(answer.next_cursor);
      cursor = answer.next_cursor;
    }
    return null;
  }

  async function entryRevision(path: string): Promise<string> {
    const listing = await completeListing(parentOf(path));
    const matches = listing?.entries.filter((entry) => typeof entry.path === 'string' && entry.path.normalize('NFC') === path.normalize('NFC')) ?? [];
    const revision = matches.length === 1 ? matches[0]!.entry_revision : null;
    if (typeof revision !== 'string' || !entry_revision_form.test(revision)) {
      throw new Error(`The current revision of ${path} is unavailable; list or read it again before changing it.`);
    }
    return revision;
  }

  async function treeRevision(directory: string): Promise<string> {
    const listing = await completeListing(directory);
    if (!listing || !tree_revision_form.test(listing.snapshot)) {
      throw new Error(`The current revision of the folder ${directory} is unavailable; list it again before changing it.`);
    }
    return listing.snapshot;
  }

  async function readRevision(path: string): Promise<string | null | 'missing'> {
    try {
      const answer = await env.invoke('vault_read_for_ai', { request: { path, max_lines: 1 }, vaultPath: env.vaultPath });
      const revision = isRecord(answer) ? answer.content_sha256 : null;
      return typeof revision === 'string' && revision_form.test(revision) ? revision : null;
    } catch (error) {
      // The core answers a missing file with "Vault path was not found."; a refused read of an
      // existing file (private, not text) must not pass for a missing one.
      if (isRecord(error) && /not (been )?found/i.test(String(error.message))) return 'missing';
      throw new Error(`The target ${path} cannot be checked: ${isRecord(error) ? String(error.message) : String(error)}`, { cause: error });
    }
  }

  return async (request: DispatchRequest, descriptor: CapabilityDescriptor) => {
    const id = descriptor.id;
    if (!enriched.has(id) || id === CAP_CONTEXT_LOOKUP) return {};
    const args = request.arguments;
    if (id === CAP_CONTEXT_REHYDRATE) {
      // The model names only the range; what it is bound to comes from the conversation itself.
      const atlas = env.contextAtlasSource;
      if (atlas) return { atlas_revision: atlas.atlasRevision, indexed_through_ordinal: atlas.indexedThroughOrdinal };
      const artifact = env.contextRehydrationSource;
      if (artifact) {
        return { artifact_id: artifact.artifactId, source_start_ordinal: artifact.sourceStartOrdinal, source_end_ordinal: artifact.sourceEndOrdinal };
      }
      throw new Error('This conversation has no verifiable active context artifact.');
    }
    if (id === CAP_VAULT_SAVE_AUDIO) {
      const constants = constantArguments(descriptor);
      const context = isRecord(constants.vault_context) ? constants.vault_context : null;
      const schemaContext = descriptor.input_schema?.properties;
      const nested =
        isRecord(schemaContext) && isRecord(schemaContext.vault_context) && isRecord(schemaContext.vault_context.properties)
          ? schemaContext.vault_context.properties
          : null;
      const namespace = context?.namespace ?? (isRecord(nested?.namespace) ? nested.namespace.const : undefined);
      const scope = context?.sovereignty_scope ?? (isRecord(nested?.sovereignty_scope) ? nested.sovereignty_scope.const : undefined);
      if (namespace === undefined || scope === undefined) throw new Error('The save_audio descriptor lacks its trusted fixed values.');
      return { vault_context: { namespace, sovereignty_scope: scope } };
    }

    let target: string | null;
    if (id === CAP_VAULT_CREATE_FOLDER) target = normaliseParent(args.parent_path);
    else if (id === CAP_DOCUMENT_EXPORT) target = isRecord(args.source) && typeof args.source.source_ref === 'string' ? args.source.source_ref : null;
    else if (id === CAP_VAULT_MOVE || id === CAP_VAULT_COPY) target = typeof args.source_path === 'string' ? args.source_path : null;
    else target = typeof args.path === 'string' ? args.path : null;
    if (target === null) return {};
    const namespace = namespaceOf(target);
    const vault_context: Record<string, unknown> = { namespace };

    if (id === CAP_DOCUMENT_EXPORT) {
      if (namespace === 'sanctum') throw new Error('Private documents never take the export path.');
      return buildExportRequest(env, args);
    }
    if (id === CAP_VAULT_PATCH) {
      const approved = request.run.approvals.some(
        (approval) =>
          approval.call_id === request.call_id && approval.step_n === request.run.step_n && approval.arguments_fingerprint === argumentsFingerprint(args),
      );
      if (typeof args.expected_revision === 'string' && revision_form.test(args.expected_revision) && approved) {
        return { vault_context, expected_revision: args.expected_revision };
      }
      const revision = ledger.bind(env.vaultPath, request.run.run_id, request.call_id, target);
      if (revision === null) {
        throw new Error(`The revision this patch of ${target} was built on is unknown; read the file again with quor.vault.read before patching.`);
      }
      return { vault_context, expected_revision: revision };
    }
    if (id === CAP_VAULT_CREATE_FOLDER) return { parent_path: target, vault_context };
    if (id === CAP_VAULT_RENAME || id === CAP_VAULT_MOVE || id === CAP_VAULT_COPY) {
      const expected_source_revision = await entryRevision(target);
      const derived: Record<string, unknown> = { expected_source_revision };
      if ((id === CAP_VAULT_MOVE || id === CAP_VAULT_COPY) && args.destination_parent !== undefined) {
        const destination = normaliseParent(args.destination_parent);
        derived.destination_parent = destination;
        derived.expected_destination_revision = await treeRevision(destination);
      }
      if (id === CAP_VAULT_COPY) return { ...derived, conflict_policy: 'create_unique', vault_context };
      if (id === CAP_VAULT_MOVE) derived.conflict_policy = 'fail';
      if (!env.referenceProjection) throw new Error('The reference check did not complete: no reference projection is available.');
      const references = await env.referenceProjection(env.vaultPath, target);
      if (!references.complete) throw new Error(`The reference check did not complete: ${references.reason ?? 'unknown reason'}.`);
      const context = { namespace, reference_check_complete: true, known_reference_count: references.count, leave_unchanged_authorized: false };
      if (args.reference_policy === 'leave_unchanged' && references.count > 0) {
        const authorised = { ...args, ...derived, vault_context: { ...context, leave_unchanged_authorized: true } };
        const fingerprint = argumentsFingerprint(authorised);
        if (approvalsOf(request).some((approval) => approval.call_id === request.call_id && approval.arguments_fingerprint === fingerprint)) {
          context.leave_unchanged_authorized = true;
        }
      }
      return { ...derived, vault_context: context };
    }
    // Write and append.
    const revision = await readRevision(target);
    if (revision !== 'missing') {
      const derived: Record<string, unknown> = { operation: id === CAP_VAULT_WRITE ? 'replace_existing' : 'append_existing', vault_context };
      if (revision !== null) derived.expected_revision = revision;
      return derived;
    }
    const derived: Record<string, unknown> = { operation: 'create_new', expected_revision: null, vault_context };
    if (/\.md$/i.test(target)) {
      try {
        const resolved = await env.invoke('vault_resolve_markdown_name_for_ui', {
          request: { requested_name: baseName(target).normalize('NFC'), excluded_path: null, conflict_policy: 'create_unique' },
          vaultPath: env.vaultPath,
        });
        const name = isRecord(resolved) ? resolved.resolved_name : null;
        if (typeof name === 'string' && name !== '') {
          const folder = parentOf(target);
          derived.path = folder === '.' ? name : `${folder}/${name}`;
        }
      } catch (error) {
        throw new Error(`A unique name for ${target} could not be resolved: ${isRecord(error) ? String(error.message) : String(error)}`, { cause: error });
      }
    }
    return derived;
  };
}
