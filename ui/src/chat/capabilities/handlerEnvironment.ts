// What the local handlers and the enricher are given by the chat: the open vault, the settings,
// the project boundary of the conversation, the core's commands, and the services of other
// features as ports. A handler whose port is absent is not registered, so its capability is
// refused as having no local handler instead of running half-wired.

import type { CommandAnswer, CommandArgsParam, CommandName } from '../../shell';
import type { RemoteSettings } from '../../remote';
import type { EgressGuard } from './egressGuard';

export const CAP_COGNITIVE_RECALL = 'quor.cognitive.recall';
export const CAP_VAULT_LIST = 'quor.vault.list';
export const CAP_VAULT_READ = 'quor.vault.read';
export const CAP_VAULT_WRITE = 'quor.vault.write';
export const CAP_VAULT_APPEND = 'quor.vault.append';
export const CAP_VAULT_PATCH = 'quor.vault.patch';
export const CAP_VAULT_COPY = 'quor.vault.copy';
export const CAP_VAULT_CREATE_FOLDER = 'quor.vault.create_folder';
export const CAP_VAULT_MOVE = 'quor.vault.move';
export const CAP_VAULT_RENAME = 'quor.vault.rename';
export const CAP_VAULT_SAVE_AUDIO = 'quor.vault.save_audio';
export const CAP_DOCUMENT_EXPORT = 'document.export';
export const CAP_PROJECT_STAMP = 'quor.project.stamp';
export const CAP_PROJECT_UNSTAMP = 'quor.project.unstamp';
export const CAP_PROJECT_RESOLVE = 'quor.project.resolve';
export const CAP_VAULT_READ_MEDIA = 'quor.vault.read_media';
export const CAP_CONTEXT_REHYDRATE = 'conduit.context.rehydrate';
export const CAP_CONTEXT_LOOKUP = 'conduit.context.lookup';

export const ENV_DERIVED_TOOL_FIELDS: readonly string[] = [
  'vault_context',
  'expected_revision',
  'operation',
  'expected_source_revision',
  'expected_destination_revision',
];
export const CONTEXT_REHYDRATE_ENV_DERIVED_TOOL_FIELDS: readonly string[] = [
  'artifact_id',
  'source_start_ordinal',
  'source_end_ordinal',
  'atlas_revision',
  'indexed_through_ordinal',
];

export interface ScopeSource {
  readonly boundProjectId: string | null;
  readonly memberAbsPaths: readonly string[];
  readonly snapshotAvailable?: boolean;
}

/** The shell's typed `invoke`, or a test's stand-in for it. */
export type CoreInvoke = <C extends CommandName>(cmd: C, ...args: CommandArgsParam<C>) => Promise<CommandAnswer<C>>;

export interface RecallPort {
  recallForAi(
    settings: RemoteSettings,
    request: Record<string, unknown>,
    vaultPath: string,
    options: { timeoutSecs: number | null; scope: Record<string, unknown>; compiled: unknown },
  ): Promise<Record<string, unknown>>;
}

export interface RetrievalAgentPort {
  compile(query: string, options: { mode: 'search'; profiles: readonly string[] }): unknown;
}

export interface ProjectPort {
  addRelPathsToProject(
    vaultPath: string,
    projectId: string,
    relPaths: readonly string[],
    via: string,
    settings: RemoteSettings,
  ): Promise<Record<string, unknown>>;
  unstampMdFromProject(vaultPath: string, projectId: string, relPaths: readonly string[], settings: RemoteSettings): Promise<Record<string, unknown>>;
  resolveProjectCapability(vaultPath: string, projectId: string): Promise<Record<string, unknown> | null>;
}

export interface ReferenceProjection {
  (vaultPath: string, relPath: string): Promise<{ complete: boolean; count: number; reason?: string | null }>;
}

export interface DocumentExportPort {
  (request: Record<string, unknown>, context: { vaultPath: string; currentFilePath: string }): Promise<Record<string, unknown>>;
}

/** The active context atlas as the two context tools use it (built by the continuity session). */
export interface ContextAtlasSource {
  readonly atlasRevision: number;
  /** The base index's message count: what a rehydrate request is bound to. */
  readonly indexedThroughOrdinal: number;
  lookup(request: { query: unknown; kinds?: unknown; limit?: unknown; cursor?: unknown }): Promise<Record<string, unknown>>;
  /** Rejects with the atlas's own message for a range it refuses. */
  rehydrate(start: unknown, end: unknown): Promise<Record<string, unknown>>;
}

/** An active older-style context distillation as the rehydrate tool uses it. */
export interface ContextRehydrationSource {
  readonly artifactId: string;
  readonly sourceStartOrdinal: number;
  readonly sourceEndOrdinal: number;
  readonly sourceSha256: string;
  /** Messages start..end while the conversation still holds the distilled prefix unchanged, else null. */
  verifiedRange(start: number, end: number): Promise<ReadonlyArray<{ role: string; content: string }> | null>;
}

export interface HandlerEnvironment {
  readonly vaultPath: string;
  readonly settings: RemoteSettings;
  readonly scopeSource?: ScopeSource | null;
  readonly invoke: CoreInvoke;
  readonly egress: EgressGuard;
  readonly patchSnapshots?: VaultPatchSnapshotLedger;
  readonly attachments?: RunAttachments;
  /** The MIME type of a file name by the chat's attachment table. */
  readonly mimeTypeFor?: (name: string) => string | null;
  readonly recall?: RecallPort;
  readonly retrievalAgent?: RetrievalAgentPort;
  readonly projects?: ProjectPort;
  readonly referenceProjection?: ReferenceProjection;
  readonly documentExport?: DocumentExportPort;
  readonly documentExportDeliveryMode?: string;
  /** Told of every entry a tool moved or renamed, with the vault-relative paths before and after. */
  readonly pathMoved?: (fromRelative: string, toRelative: string) => void;
  /** The conversation's active atlas; null or absent when it has none. */
  readonly contextAtlasSource?: ContextAtlasSource | null;
  /** The conversation's active older-style distillation, used only without an active atlas. */
  readonly contextRehydrationSource?: ContextRehydrationSource | null;
}

const revision_form = /^sha256:[0-9a-f]{64}$/;

/** The revision the model last saw of each file, per vault and run; a patch is bound to it. */
export class VaultPatchSnapshotLedger {
  private readonly seen = new Map<string, string>();
  private readonly bound = new Map<string, string>();

  private key(vault: string, run: string, path: string): string {
    return JSON.stringify([vault, run, path.normalize('NFC')]);
  }

  record(vault: string, run: string, path: string, revision: unknown): void {
    if (typeof revision === 'string' && revision_form.test(revision)) this.seen.set(this.key(vault, run, path), revision);
  }

  /** The revision for this call: fixed at its first bind, the same for every later one. */
  bind(vault: string, run: string, callId: string, path: string): string | null {
    const callKey = JSON.stringify([vault, run, callId]);
    const fixed = this.bound.get(callKey);
    if (fixed !== undefined) return fixed;
    const revision = this.seen.get(this.key(vault, run, path)) ?? null;
    if (revision !== null) this.bound.set(callKey, revision);
    return revision;
  }

  clearRun(run: string): void {
    for (const key of [...this.seen.keys()]) if ((JSON.parse(key) as string[])[1] === run) this.seen.delete(key);
    for (const key of [...this.bound.keys()]) if ((JSON.parse(key) as string[])[1] === run) this.bound.delete(key);
  }
}

export interface Attachment {
  readonly name: string;
  readonly mime_type: string;
  readonly content_base64: string;
  readonly namespace: 'master';
}

const attachment_limit = 4;
const attachment_bytes_limit = 20 * 1024 * 1024;
const runs_kept = 2;

/** Files fetched by read-media, sent with the next step of their run. */
export class RunAttachments {
  private readonly runs = new Map<string, Attachment[]>();

  static measure(attachment: Attachment): number {
    return Math.floor((attachment.content_base64.length * 3) / 4);
  }

  /** False when the run is full (four files, or the byte budget used up). */
  add(run: string, attachment: Attachment): boolean {
    const list = this.runs.get(run) ?? [];
    const total = list.reduce((sum, entry) => sum + RunAttachments.measure(entry), 0);
    if (list.length >= attachment_limit || total + RunAttachments.measure(attachment) > attachment_bytes_limit) return false;
    if (!this.runs.has(run)) {
      while (this.runs.size >= runs_kept) this.runs.delete(this.runs.keys().next().value as string);
      this.runs.set(run, list);
    }
    list.push(attachment);
    return true;
  }

  of(run: string): readonly Attachment[] {
    return this.runs.get(run) ?? [];
  }

  forget(run: string): void {
    this.runs.delete(run);
  }
}
