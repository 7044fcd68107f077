// The core's named commands as the page may call them: for each name, its argument record,
// its answer and its error value. A misspelled name or argument key fails to compile.
//
// Rows are added here when the subsystem that owns the command lands in the UI. Every command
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

  /** Reads, or creates once, the vault's identity; rejects with a kebab-case identity code. */
  settings_resolve_vault_identity: Command<{ vaultPath: string }, { vaultId: string }>;

  // Settings maintenance journal: the answers are checked by the maintenance port's decoders.
  settings_maintenance_acquire_owner: Command<{ runtimeEpoch: string }, unknown>;
  settings_maintenance_read_receipts: Command<{ runtimeEpoch: string }, unknown>;
  settings_maintenance_commit_receipts: Command<{ runtimeEpoch: string; baseRevision: number; envelope: unknown }, unknown>;
  settings_maintenance_release_owner: Command<{ runtimeEpoch: string }, unknown>;

  // Embedding store.
  /** Empties the open store's size-and-time table so the next run hashes every file again. */
  embedding_clear_stat: Command<NoArgs, null>;
  embedding_open_vault: Command<{ vaultPath: string; maintenanceAuthority?: EmbeddingMaintenanceToken }, unknown>;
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

  // Note indexes.
  /** `installed` is false when a newer build started meanwhile. */
  search_build_index: Command<{ vaultPath: string }, { count: number; installed: boolean }>;

  // Audio and speech recognition. Errors are the core's plain message strings.
  asr_spike_transcribe: Command<
    { audioPath: string; modelsDir: string; tier: string },
    { text: string; lang: string; avg_logprob: number; model_id: string }
  >;
  local_models_list: Command<NoArgs, readonly LocalModelRow[]>;
  /** Answers the installed model file's absolute path. */
  local_models_download: Command<{ modelId: string }, string>;
  local_models_delete: Command<{ modelId: string }, null>;
  local_models_recommended_tier: Command<NoArgs, string>;

  // Project members.
  project_member_fingerprint: Command<
    { vaultPath: string; relativePath: string; requestId: string },
    { content_hash: string; observation: { byte_length: number; modified_ns: string | null; file_identity: string | null; change_token: string | null } }
  >;
  /** Writes the whole ledger text durably; the old ledger stays until the rename. */
  project_member_atomic_write_ledger: Command<{ vaultPath: string; projectId: string; yaml: string }, null>;

  // Document export.
  /** `savePath` is absolute; the file is replaced only once the whole PDF is written. */
  export_pdf_native: Command<{ html: string; paperSize: string; savePath: string }, null>;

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
export type CommandArgsParam<C extends CommandName> = {} extends CommandArgs<C>
  ? [args?: CommandArgs<C>]
  : [args: CommandArgs<C>];
