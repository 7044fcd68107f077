// The core's named commands as the page may call them: for each name, its argument record,
// its answer and its error value. A misspelled name or argument key fails to compile.
//
// Every command the page calls has its row here, and only here. Every command
// can also reject with a string that is not its own error: the dispatcher's argument error
// ("invalid args `{}` for command `{}`: {}"), the shell's "Command {} not found", or a bridge
// failure; `CommandError` includes that string for every row.

/** A command that takes no payload keys. */
export type NoArgs = Record<string, never>;

interface Command<Args, Answer, Error = string> {
  readonly args: Args;
  readonly answer: Answer;
  readonly error: Error;
}

/** The embedding maintenance fence's token: one runtime epoch, context generation and vault. */
export interface EmbeddingMaintenanceToken {
  readonly runtimeEpoch: string;
  readonly expectedContextGeneration: number;
  readonly expectedVaultId: string;
}

/** A file's metadata as the media commands observe it; the three text fields may be null. */
export interface FacetFileObservation {
  readonly byteLength: number;
  readonly modifiedNs: string | null;
  readonly fileIdentity: string | null;
  readonly changeToken: string | null;
}

/** The answer of a media hash: the digest and the observation taken after reading. */
export interface FacetHashAnswer {
  readonly sha256: string;
  readonly byteLength: number;
  readonly observationAfter: FacetFileObservation;
}

/** A thumbnail lease: its URL and the sizes of the thumbnail and of its source. */
export interface FacetMediaThumbnailResult {
  readonly leaseId: string;
  readonly sourceUrl: string;
  readonly pixelWidth: number;
  readonly pixelHeight: number;
  readonly sourcePixelWidth: number | null;
  readonly sourcePixelHeight: number | null;
  readonly [key: string]: unknown;
}

/** A media file's size as its header gives it: an image's stored pixel size, before its orientation. */
export interface FacetMediaProbeResult {
  readonly mediaType: string;
  readonly width: number | null;
  readonly height: number | null;
  readonly durationSeconds: number | null;
  readonly orientation: number | null;
}

/** A viewer video lease, served with byte ranges under "facet-media://localhost/lease/". */
export interface FacetMediaVideoLease {
  readonly leaseId: string;
  readonly sourceUrl: string;
  readonly mimeType: string;
  readonly byteLength: number;
}

/** The arguments every lease-taking media command shares. */
export type FacetMediaLeaseArgs = {
  readonly authoritySessionId: string;
  readonly runtimeEpoch: string;
  readonly assetId: string;
  readonly vaultRelativePath: string;
  readonly verifiedFingerprint: string;
  readonly expectedObservation: FacetFileObservation;
  readonly mimeType: string;
  readonly requestId: string;
};

/** The catalog's write counters, six non-negative integers. */
export interface FacetCatalogWriteMetrics {
  readonly checkpointCount: number;
  readonly contentSegmentsWritten: number;
  readonly serializedOperationBytes: number;
  readonly indexBytesWritten: number;
  readonly fullCatalogRewrites: number;
  readonly tombstoneCount: number;
}

/** One row of `local_models_list`, in the core's key order. */
export interface LocalModelRow {
  readonly id: string;
  readonly family: string;
  readonly label: string;
  readonly sizeBytes: number;
  readonly installed: boolean;
  readonly installedBytes: number | null;
  readonly partialBytes: number | null;
  readonly desktopOnly: boolean;
  readonly recommended: boolean;
}

/** The refusal of a vault file operation: a code and a fixed English sentence. */
export interface VaultCapabilityError {
  readonly error_code: 'InvalidRequest' | 'SovereignDataViolation' | 'AdapterError';
  readonly message: string;
}

/** The editor's save of a whole document, bound to the revision of the text it last loaded or saved. */
export interface DocumentSaveRequest {
  /** Vault-relative, in NFC. */
  readonly path: string;
  readonly content: string;
  /** "sha256:" and 64 lower-case hex digits of that text; null when the editor expects no file there. */
  readonly expected_revision: string | null;
}

export interface DocumentSaveAnswer {
  readonly path: string;
  /** "conflict": the file holds someone else's text, which was left as it is. */
  readonly disposition: 'created' | 'replaced' | 'unchanged' | 'conflict';
  /** The revision of what the file now holds. */
  readonly revision: string;
  readonly bytes_written: number;
}

/** A request the assistant's vault tools forward as the model wrote it; the core's decoder checks every key. */
export type AiToolRequest = Readonly<Record<string, unknown>>;

/** The error record of the vault tools: a code the model can act on and its message. */
export interface VaultToolError {
  readonly error_code: string;
  readonly message: string;
  readonly details?: unknown;
}

/** The arguments of every vault tool command: the request and the open vault. */
type VaultToolArgs = {
  readonly request: AiToolRequest;
  readonly vaultPath: string;
};

/** A vault tool row; the answer is read field by field by its caller. */
type VaultTool = Command<VaultToolArgs, unknown, VaultToolError>;

export interface MarkdownNameRequest {
  readonly requested_name: string;
  /** Vault-relative; the note being renamed. */
  readonly excluded_path: string | null;
  readonly conflict_policy: 'fail' | 'create_unique';
}

export interface MarkdownNameAnswer {
  readonly requested_name: string;
  readonly resolved_name: string;
  readonly disposition: string;
}

export interface RefInspectRequest {
  readonly path: string;
  readonly include_revision?: boolean;
  readonly include_preview?: boolean;
}

export interface RecallRequestRecord {
  readonly protocol_version: 'cfp/0.1';
  readonly query: string;
  readonly profiles: readonly string[];
  readonly limit?: number;
  readonly query_context?: Readonly<Record<string, unknown>>;
}

export interface RecallHit {
  readonly file_path: string;
  readonly locator?: unknown;
  readonly filename?: string;
  readonly title?: string | null;
  readonly snippet?: string;
  readonly media_type?: string;
  readonly artifact_type?: string;
  readonly trust_evidence?: { readonly confidence?: number } & Readonly<Record<string, unknown>>;
  readonly crystal_meta?: {
    readonly type?: string;
    readonly status?: string;
    readonly confidence?: number;
    readonly created_at?: string;
    readonly ai_summary?: string;
  } & Readonly<Record<string, unknown>>;
  readonly [field: string]: unknown;
}

export interface RecallResponse {
  readonly protocol_version?: string;
  readonly request_id?: string;
  readonly groups: readonly { readonly profile_id: string; readonly hits: readonly RecallHit[] }[];
  readonly errors?: readonly { readonly code: string; readonly message: string }[] | null;
}

/** A recall error value as the core serialises it. */
export interface RecallProtocolError {
  readonly error_code: string;
  readonly message: string;
  readonly details?: unknown;
}

/** The crystal index's report after an open or on request. */
export interface CrystalIndexHealth {
  readonly bootstrapped: boolean;
  readonly db_path: string;
  readonly count: number;
  readonly integrity_seal: string | null;
  readonly logic_version_stale: boolean;
}

/** What an incremental refresh must do: notes to refresh, rows to drop. */
export interface CrystalScanPlan {
  readonly needs_work: readonly string[];
  readonly stale_paths: readonly string[];
  readonly stat_skipped: number;
  readonly missing: number;
}

/** One crystal row; `file_path` is absolute. */
export interface CrystalIndexEntry {
  readonly file_path: string;
  readonly revision_marker: string;
  readonly crystal_type: string;
  readonly status: string;
  readonly confidence: number | null;
  readonly domain: readonly string[];
  readonly connections: readonly string[];
  readonly quor_id: string;
  readonly lineage_parents: readonly string[];
  readonly title: string;
  readonly created_at: string;
  readonly updated_at: string;
  readonly lineage_source: string;
  readonly original_file: string;
  readonly origin_source: string;
}

/** The filter of `crystal_index_query`; an absent field constrains nothing. */
export interface CrystalQuery {
  readonly status?: readonly string[];
  readonly crystal_type?: readonly string[];
  readonly domain?: readonly string[];
  readonly confidence_min?: number;
  readonly confidence_max?: number;
  readonly created_after?: string;
  readonly created_before?: string;
  /** "created_desc" when absent. */
  readonly sort?: 'created_desc' | 'conf_desc' | 'title_asc';
  /** 500 when absent, at most 5000. */
  readonly limit?: number;
  readonly offset?: number;
}

/** A vault's private-folder registry: `sanctum_ids` are the marker ids this vault trusts. */
export interface SanctumRegistryRecord {
  readonly version: number;
  /** Carried unchanged: read and written back as received. */
  readonly sanctum_roots: readonly string[];
  readonly sanctum_ids: readonly string[];
}

/** A folder's `.sanctum` marker. */
export interface SanctumMarkerRecord {
  readonly version: number;
  readonly id: string;
}

/** A file's metadata as the project members record it; two are equal only when all four fields are. */
export interface ProjectFileObservation {
  readonly byte_length: number;
  /** Nanoseconds since 1970 in decimal digits; null before 1970 or when the platform gives none. */
  readonly modified_ns: string | null;
  /** Device and inode, "dev:ino". */
  readonly file_identity: string | null;
  /** Status-change time, "seconds:nanoseconds". */
  readonly change_token: string | null;
}

/** One path of a batch observation: what `project_member_observe` answers for it, as one of the two. */
export interface ProjectMemberObserved {
  readonly observation: ProjectFileObservation | null;
  readonly error: string | null;
}

/** One path of a batch fingerprint: what `project_member_fingerprint` answers for it (hash and observation, or the error). */
export interface ProjectMemberFingerprinted {
  readonly content_hash: string | null;
  readonly observation: ProjectFileObservation | null;
  readonly error: string | null;
}

export interface ProjectMemberHashExpectation {
  /** The caller's handle, echoed in the answer; the UI passes the recorded path. */
  readonly key: string;
  /** 64 lower-case hex digits. */
  readonly content_hash: string;
  /** Files of another size are never hashed. */
  readonly expected_byte_length: number | null;
}

export interface ProjectMemberBatchResolution {
  readonly key: string;
  readonly status: 'none' | 'unique' | 'ambiguous';
  /** Only for "unique". */
  readonly path: string | null;
  readonly observation: ProjectFileObservation | null;
}

/** The arguments of the user's recall; the assistant's adds the host's query context. */
// A type, not an interface: argument records must be readable as plain key–value records.
export type RecallArgs = {
  readonly request: RecallRequestRecord;
  readonly queryVector: readonly number[];
  readonly vaultPath: string;
  readonly timeoutSecs: number;
};

export interface CommandMap {
  // App shell and command surface.
  copy_welcome_bundle: Command<{ vaultPath: string }, boolean>;
  get_ui_locale: Command<NoArgs, string | null>;
  greet: Command<{ name: string }, string>;
  /** `style` is a 32-bit signed integer; absent or null is allowed. No effect on the desktop. */
  haptic_feedback: Command<{ style?: number | null }, null>;
  /** Only absolute http or https URLs are accepted. */
  open_external: Command<{ url: string }, null>;
  pick_folder_ios: Command<NoArgs, null>;
  /** Stored as given; the page sanitises what it reads back. */
  set_ui_locale: Command<{ locale: string }, null>;
  test_ping: Command<NoArgs, string>;
  write_clipboard_text: Command<{ text: string }, null>;

  // Vault identity, private folders and projects.
  /** The application's cloud-drive documents folder, or null (always null on Linux). */
  get_icloud_container: Command<NoArgs, string | null>;
  /** The vault's current location when it moved, else null. */
  resolve_vault_bookmark: Command<{ path: string }, string | null>;
  /** Creates the private-folder registry when missing; answers it. */
  sanctum_registry_ensure: Command<{ vaultPath: string }, unknown>;
  /** Installs the vault's private-folder roots in the core; answers them as absolute paths. */
  cfp_refresh_sanctum_roots: Command<{ vaultPath: string }, readonly string[]>;
  /** An absent registry file answers the default; a damaged one rejects, never an empty registry. */
  sanctum_registry_load: Command<{ vaultPath: string }, SanctumRegistryRecord>;
  /** Writes the whole registry through a temporary file and a rename. */
  sanctum_registry_save: Command<{ vaultPath: string; registry: SanctumRegistryRecord }, null>;
  /** The vault's private-folder roots as absolute paths in byte order, read from disk; installs nothing. */
  sanctum_resolve_roots: Command<{ vaultPath: string }, readonly string[]>;
  /** `dirPath` is an absolute folder; answers its readable marker, else writes a new one. */
  sanctum_marker_write: Command<{ dirPath: string }, SanctumMarkerRecord>;
  /** Null when the folder has no marker; a damaged marker rejects. */
  sanctum_marker_read: Command<{ dirPath: string }, SanctumMarkerRecord | null>;
  sanctum_marker_remove: Command<{ dirPath: string }, null>;
  /** Removes the open embedding store's rows of the folder and below; answers the vector rows removed. */
  sanctum_purge_vectors: Command<{ dirPath: string }, number>;

  /** Reads, or creates once, the vault's identity; rejects with a kebab-case identity code. */
  settings_resolve_vault_identity: Command<{ vaultPath: string }, { vaultId: string }>;

  // Settings maintenance journal: the answers are checked by the maintenance port's decoders.
  settings_maintenance_acquire_owner: Command<{ runtimeEpoch: string }, unknown>;
  settings_maintenance_read_receipts: Command<{ runtimeEpoch: string }, unknown>;
  settings_maintenance_commit_receipts: Command<{ runtimeEpoch: string; baseRevision: number; envelope: unknown }, unknown>;
  settings_maintenance_release_owner: Command<{ runtimeEpoch: string }, unknown>;

  // Persona files and the legacy claim: every call proves the vault id it expects; the answers
  // are checked by the memory and persona vertical's sessions.
  settings_persona_list: Command<{ vaultPath: string; expectedVaultId: string }, unknown>;
  settings_persona_read: Command<{ vaultPath: string; expectedVaultId: string; name: string }, unknown>;
  settings_persona_write_existing: Command<{ vaultPath: string; expectedVaultId: string; name: string; content: string }, unknown>;
  settings_persona_create_exclusive: Command<{ vaultPath: string; expectedVaultId: string; name: string; content: string }, unknown>;
  settings_persona_remove_existing: Command<{ vaultPath: string; expectedVaultId: string; name: string }, unknown>;
  settings_inspect_memory_persona_legacy_claim: Command<{ vaultPath: string; expectedVaultId: string }, unknown>;
  settings_claim_memory_persona_legacy: Command<{ vaultPath: string; expectedVaultId: string }, unknown>;

  // Embedding store.
  /** Empties the open store's size-and-time table so the next run hashes every file again. */
  embedding_clear_stat: Command<NoArgs, null>;
  embedding_open_vault: Command<{ vaultPath: string; maintenanceAuthority?: EmbeddingMaintenanceToken }, unknown>;
  embedding_index_health: Command<NoArgs, unknown>;
  /** Compares each file's size and time with its stat row; reads no content. */
  embedding_plan_scan: Command<{ filePaths: readonly string[] }, unknown>;
  /** True when a stored vector of the path carries exactly this content hash. */
  embedding_check_skip: Command<{ filePath: string; contentHash: string }, boolean>;
  embedding_record_stat_native: Command<{ filePath: string; contentHash: string }, null>;
  embedding_upsert: Command<{ record: unknown; deleted: boolean }, unknown>;
  embedding_upsert_chunked: Command<{ base: unknown; chunks: unknown }, unknown>;
  embedding_delete: Command<{ filePath: string }, null>;
  embedding_search: Command<
    { queryVector: readonly number[]; topK: number; vaultNamespace: string | null; perModality: readonly { media_type: string; top_k: number }[] },
    unknown
  >;
  settings_embedding_maintenance_start_runtime: Command<{ runtimeEpoch: string }, unknown>;
  settings_embedding_maintenance_begin_rebind: Command<{ runtimeEpoch: string; contextGeneration: number }, unknown>;
  settings_embedding_maintenance_finish_rebind: Command<{ token: EmbeddingMaintenanceToken; vaultPath: string }, unknown>;
  settings_embedding_maintenance_mark_unavailable: Command<{ runtimeEpoch: string }, unknown>;
  settings_embedding_maintenance_clear_stat: Command<{ token: EmbeddingMaintenanceToken }, unknown>;
  settings_embedding_maintenance_plan_scan: Command<{ token: EmbeddingMaintenanceToken; filePaths: readonly string[] }, unknown>;
  settings_embedding_maintenance_check_skip: Command<{ token: EmbeddingMaintenanceToken; filePath: string; contentHash: string }, unknown>;
  settings_embedding_maintenance_record_stat_native: Command<{ token: EmbeddingMaintenanceToken; filePath: string; contentHash: string }, unknown>;
  settings_embedding_maintenance_upsert: Command<{ token: EmbeddingMaintenanceToken; record: unknown; deleted: boolean }, unknown>;
  settings_embedding_maintenance_upsert_chunked: Command<{ token: EmbeddingMaintenanceToken; base: unknown; chunks: unknown }, unknown>;

  // Vault file operations.
  /** Compares and writes under the core's write lock, which the assistant's writes take too. */
  vault_save_document_for_ui: Command<{ request: DocumentSaveRequest; vaultPath: string }, DocumentSaveAnswer, VaultCapabilityError>;
  // Vault file operations: the UI's own calls, then the assistant's tools.
  vault_resolve_markdown_name_for_ui: Command<{ request: MarkdownNameRequest; vaultPath: string }, MarkdownNameAnswer, VaultToolError>;
  /** Proves a readable, non-private file; answers its revision and preview when asked for. */
  vault_ref_inspect_for_ui: Command<{ request: RefInspectRequest; vaultPath: string }, { revision: string | null; content: string | null }, VaultToolError>;
  vault_list_for_ai: VaultTool;
  vault_read_for_ai: VaultTool;
  vault_write_for_ai: VaultTool;
  vault_append_for_ai: VaultTool;
  vault_patch_for_ai: VaultTool;
  vault_create_folder_for_ai: VaultTool;
  vault_rename_for_ai: VaultTool;
  vault_move_for_ai: VaultTool;
  vault_copy_for_ai: VaultTool;
  vault_save_audio_for_ai: VaultTool;

  // Note indexes.
  /** `installed` is false when a newer build started meanwhile. */
  search_build_index: Command<{ vaultPath: string }, { count: number; installed: boolean }>;
  search_reindex_file: Command<{ filePath: string }, unknown>;

  // Crystal index and the Zidov Ovodo's reads of it and of the embedding store. Paths are absolute.
  crystal_index_open_vault: Command<{ vaultPath: string }, CrystalIndexHealth>;
  crystal_index_build: Command<NoArgs, { indexed: number; skipped: number; total_files: number }>;
  /** True when the note's rows were written anew; false for a note that is not a crystal. */
  crystal_index_upsert: Command<{ filePath: string }, boolean>;
  crystal_index_remove: Command<{ filePath: string }, null>;
  crystal_index_plan_scan: Command<{ filePaths: readonly string[]; verifyIndexed?: boolean }, CrystalScanPlan>;
  crystal_index_health: Command<NoArgs, CrystalIndexHealth>;
  /** Private rows are left out. */
  crystal_index_query: Command<{ q: CrystalQuery }, readonly CrystalIndexEntry[]>;
  crystal_index_stats: Command<{ todayIsoPrefix: string }, { total: number; domains: number; today: number }>;
  /** [domain, count] pairs of the visible crystals, domains in case-folded byte order. */
  crystal_index_domain_summary: Command<NoArgs, readonly (readonly [string, number])[]>;
  /** Crystals whose `origin_source` is exactly `originPath`, by path; private rows are left out. */
  crystal_index_by_origin: Command<{ originPath: string }, readonly CrystalIndexEntry[]>;
  /** One answer per origin, in their order, each as `crystal_index_by_origin` gives it; up to 4096 origins. */
  crystal_index_by_origin_batch: Command<{ originPaths: readonly string[] }, readonly (readonly CrystalIndexEntry[])[]>;
  /** Crystals whose `original_file` is exactly `assetPath`, by path; private rows are left out. */
  crystal_index_by_original_file: Command<{ assetPath: string }, readonly CrystalIndexEntry[]>;
  /** Pairs of the given files whose first vectors score at least `minScore`. */
  embedding_pairwise_top: Command<{ filePaths: readonly string[]; topKPerItem: number; minScore: number }, readonly { a: string; b: string; score: number }[]>;
  /** The first chunk's vector; null for a file without rows. */
  embedding_get_vector: Command<{ filePath: string }, readonly number[] | null>;

  // Recall. An empty query vector recalls without the vector layer.
  cfp_recall: Command<RecallArgs, RecallResponse, RecallProtocolError>;
  /** The model's recall tool: the request as the tool's schema checked it, bound to the host's scope. */
  cfp_recall_for_ai: Command<Omit<RecallArgs, 'request'> & { request: AiToolRequest; hostQueryContext: unknown }, RecallResponse, RecallProtocolError>;

  // Audio and speech recognition. Errors are the core's plain message strings.
  asr_spike_transcribe: Command<{ audioPath: string; modelsDir: string; tier: string }, { text: string; lang: string; avg_logprob: number; model_id: string }>;
  /** Writes the bytes into the vault's `QUORVANTIS_Audio` under `filename`, replacing a file of that name. */
  audio_write_to_vault: Command<
    { vaultPath: string; filename: string; audioBytes: readonly number[] },
    { saved_path: string; abs_path: string; bytes_written: number }
  >;
  local_models_list: Command<NoArgs, readonly LocalModelRow[]>;
  /** Answers the installed model file's absolute path. */
  local_models_download: Command<{ modelId: string }, string>;
  local_models_delete: Command<{ modelId: string }, null>;
  local_models_recommended_tier: Command<NoArgs, string>;

  // Project members. Errors are the bare "PROJECT_MEMBER_" codes; relative paths are vault-relative.
  /** Metadata only; reads no byte of the file. */
  project_member_observe: Command<{ vaultPath: string; relativePath: string }, ProjectFileObservation>;
  /** One answer per path, in their order; up to 4096 paths ("PROJECT_MEMBER_BATCH_TOO_LARGE" beyond). */
  project_member_observe_batch: Command<{ vaultPath: string; relativePaths: readonly string[] }, readonly ProjectMemberObserved[]>;
  /** The observation after hashing; "PROJECT_MEMBER_SOURCE_CHANGED" when the file changed meanwhile. */
  project_member_fingerprint: Command<
    { vaultPath: string; relativePath: string; requestId: string },
    { content_hash: string; observation: ProjectFileObservation }
  >;
  /**
   * One answer per path, in their order, hashed one after another; up to 4096 paths. A cancel fails
   * the whole batch with "PROJECT_MEMBER_CANCELLED".
   */
  project_member_fingerprint_batch: Command<{ vaultPath: string; relativePaths: readonly string[]; requestId: string }, readonly ProjectMemberFingerprinted[]>;
  /** One answer per expectation, in their order; 1 to 256 expectations with distinct keys. */
  project_member_resolve_hashes: Command<
    { vaultPath: string; expectations: readonly ProjectMemberHashExpectation[]; requestId: string },
    readonly ProjectMemberBatchResolution[]
  >;
  /** True when the request was running; false when the cancellation waits for it to register. */
  project_member_cancel_hash: Command<{ requestId: string }, boolean>;
  /** Writes the whole ledger text durably; the old ledger stays until the rename. */
  project_member_atomic_write_ledger: Command<{ vaultPath: string; projectId: string; yaml: string }, null>;

  // Document export.
  /** `savePath` is absolute; the file is replaced only once the whole PDF is written. */
  export_pdf_native: Command<{ html: string; paperSize: string; savePath: string }, null>;

  // Media library: authority sessions, observation, hashing and commits. Errors are the bare
  // "FACET_" and "VAULT_PATH_" codes; paths are vault-relative.
  facet_vault_authority_open: Command<{ shellSelectedVaultRoot: string }, { authoritySessionId: string }>;
  facet_vault_authority_revoke: Command<{ authoritySessionId: string }, unknown>;
  facet_observe_file: Command<{ authoritySessionId: string; vaultRelativePath: string }, FacetFileObservation>;
  facet_sha256_file: Command<{ authoritySessionId: string; vaultRelativePath: string }, Omit<FacetHashAnswer, 'observationAfter'>>;
  facet_sha256_file_cancellable: Command<
    { authoritySessionId: string; vaultRelativePath: string; requestId: string; expectedObservation: FacetFileObservation },
    FacetHashAnswer
  >;
  facet_cancel_sha256: Command<{ requestId: string }, unknown>;
  facet_atomic_replace_text: Command<{ authoritySessionId: string; vaultRelativePath: string; utf8Contents: string }, unknown>;
  /** One answer per record, in order; a record's `error` is the text `facet_atomic_replace_text` would have answered. */
  facet_atomic_replace_text_batch: Command<
    { authoritySessionId: string; records: readonly { vaultRelativePath: string; utf8Contents: string }[] },
    readonly { ok: boolean; error?: string }[]
  >;
  facet_commit_media_exclusive: Command<
    { authoritySessionId: string; stagingVaultRelativePath: string; finalVaultRelativePath: string; expectedSha256: string },
    unknown
  >;
  // Media thumbnails and video leases.
  facet_media_thumbnail: Command<FacetMediaLeaseArgs & { targetPhysicalPixels: number }, FacetMediaThumbnailResult>;
  facet_media_viewer_video_acquire: Command<FacetMediaLeaseArgs, FacetMediaVideoLease>;
  facet_media_thumbnail_release: Command<{ authoritySessionId: string; leaseId: string }, { disposition: unknown }>;
  facet_media_cancel: Command<{ authoritySessionId: string; requestId: string }, { disposition: unknown }>;
  facet_media_probe: Command<{ authoritySessionId: string; vaultRelativePath: string; mimeType: string; requestId: string }, FacetMediaProbeResult>;
  // Media catalog. Errors are the bare "FACET_CATALOG_" codes; answers are checked by the catalog client.
  facet_catalog_index_open: Command<{ vaultAuthoritySessionId: string; runtimeEpoch: string; access: 'reader' | 'writer' }, unknown>;
  facet_catalog_index_read_batch: Command<{ sessionId: string; cursor: string }, unknown>;
  facet_catalog_index_cancel_complete_scan: Command<{ sessionId: string }, unknown>;
  facet_catalog_index_abort: Command<{ sessionId: string }, unknown>;
  facet_catalog_local_state_clear: Command<{ vaultAuthoritySessionId: string }, unknown>;
  facet_catalog_index_checkpoint: Command<{ sessionId: string; operations: readonly unknown[] }, unknown>;
  facet_catalog_index_complete_scan_cancellable: Command<{ sessionId: string }, unknown>;
  facet_catalog_index_commit_delta: Command<{ vaultAuthoritySessionId: string; runtimeEpoch: string; operations: readonly unknown[] }, unknown>;
  facet_catalog_index_compact: Command<{ sessionId: string }, unknown>;
  facet_catalog_index_collect_garbage: Command<{ sessionId: string; maxGenerations: number }, unknown>;

  // Vovov presentations.
  get_prism_lang_state: Command<NoArgs, { deckLang: string; userOverride: boolean; syncDismissed: boolean } | null>;
  set_prism_lang_state: Command<{ state: { deckLang: string; userOverride: boolean; syncDismissed: boolean } }, null>;
}

export type CommandName = keyof CommandMap;
export type CommandArgs<C extends CommandName> = CommandMap[C]['args'];
export type CommandAnswer<C extends CommandName> = CommandMap[C]['answer'];
export type CommandError<C extends CommandName> = CommandMap[C]['error'] | string;

/** Commands without required keys may be called without an argument record. */
// `{} extends Args` holds exactly when every key of Args is optional.
// eslint-disable-next-line @typescript-eslint/no-empty-object-type -- the empty record is the point
export type CommandArgsParam<C extends CommandName> = {} extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];
