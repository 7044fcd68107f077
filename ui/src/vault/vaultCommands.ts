// The core commands the vault features call, added to the page's typed command table. They live
// beside their callers so that the table grows with the features that use them.

interface Command<Args, Answer, Error = string> {
  readonly args: Args;
  readonly answer: Answer;
  readonly error: Error;
}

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

export interface RecallRequestRecord {
  readonly protocol_version: string;
  readonly query: string;
  readonly profiles: readonly string[];
  readonly limit?: number;
}

export interface RecallHit {
  readonly file_path: string;
  readonly locator?: unknown;
  readonly filename?: string;
  readonly title?: string | null;
  readonly snippet?: string;
  readonly media_type?: string;
  readonly [field: string]: unknown;
}

export interface RecallResponse {
  readonly protocol_version: string;
  readonly request_id: string;
  readonly groups: readonly { readonly profile_id: string; readonly hits: readonly RecallHit[] }[];
  readonly errors?: readonly { readonly code: string; readonly message: string }[] | null;
}

declare module '../shell/commands' {
  interface CommandMap {
    vault_resolve_markdown_name_for_ui: Command<{ request: MarkdownNameRequest; vaultPath: string }, MarkdownNameAnswer>;
    search_reindex_file: Command<{ filePath: string }, unknown>;
    cfp_recall: Command<
      { request: RecallRequestRecord; queryVector: readonly number[]; vaultPath: string; timeoutSecs: number },
      RecallResponse
    >;
  }
}
