// The narrow faces of the core and the shell's file access that the repository and the
// transactions use. The ports folder implements them over the typed command rows and `shellFS`;
// tests use the in-memory pair in memoryFacetPorts.ts.

/** The core's file observation; a null only matches a null. */
export interface FacetFileObservation {
  byteLength: number;
  modifiedNs: string | null;
  fileIdentity: string | null;
  changeToken: string | null;
}

export interface FacetSha256Answer {
  sha256: string;
  byteLength: number;
}

export interface FacetCancellableSha256Answer extends FacetSha256Answer {
  observationAfter: FacetFileObservation;
}

export interface FacetMediaCommitAnswer {
  disposition: string;
  finalVaultRelativePath: string;
}

/** What became of one record of a batched replace; `error` is what the single replace rejects with. */
export type FacetRecordWriteOutcome = { readonly ok: true } | { readonly ok: false; readonly error: unknown };

/** Every file call carries the port's one authority session; without it the call fails at once. */
export interface FacetCorePortFace {
  openVaultAuthority(args: { shellSelectedVaultRoot: string }): Promise<{ authoritySessionId: string }>;
  revokeVaultAuthority(): Promise<unknown>;
  observeFile(args: { vaultRelativePath: string }): Promise<FacetFileObservation>;
  sha256File(args: { vaultRelativePath: string }): Promise<FacetSha256Answer>;
  sha256FileCancellable(args: {
    vaultRelativePath: string;
    requestId: string;
    expectedObservation: FacetFileObservation;
    signal?: AbortSignal;
  }): Promise<FacetCancellableSha256Answer>;
  atomicReplaceText(args: { vaultRelativePath: string; utf8Contents: string }): Promise<unknown>;
  /** Many records in one call, each as `atomicReplaceText` would write it; one outcome per record. */
  atomicReplaceTextBatch(args: { records: readonly { vaultRelativePath: string; utf8Contents: string }[] }): Promise<readonly FacetRecordWriteOutcome[]>;
  commitMediaExclusive(args: { stagingVaultRelativePath: string; finalVaultRelativePath: string; expectedSha256: string }): Promise<FacetMediaCommitAnswer>;
  /** The file's stored pixel size from its header (the size a thumbnail later reports as its source's). */
  mediaProbe?(args: { vaultRelativePath: string; mimeType: string; requestId: string }): Promise<{ width: number | null; height: number | null }>;
  /** The media commands take their arguments as they are, the authority session among them. */
  mediaCancel?(args: { authoritySessionId: string; requestId: string }): Promise<unknown>;
  mediaThumbnailRelease?(args: { authoritySessionId: string; leaseId: string }): Promise<unknown>;
  mediaViewerVideo?(args: FacetViewerVideoAcquire): Promise<FacetMediaLease>;
}

export interface FacetViewerVideoAcquire {
  authoritySessionId: string;
  runtimeEpoch: string;
  assetId: string;
  vaultRelativePath: string;
  verifiedFingerprint: string;
  expectedObservation: FacetFileObservation;
  mimeType: string;
  requestId: string;
}

/** A lease as the core answers it; the views read its URL, the repository only its id. */
export interface FacetMediaLease {
  leaseId: string;
}

/** The catalog's reader session, as the catalog client opens it. */
export interface FacetCatalogReaderFace {
  readonly entryCount: number;
  readonly initialCursor: string | null;
  readBatch(cursor: string): Promise<{ entries: FacetCatalogEntryFace[]; nextCursor: string | null; done: boolean }>;
  abort(): Promise<unknown>;
}

export interface FacetCatalogEntryFace {
  assetId: string;
  [key: string]: unknown;
}

export type FacetCatalogReaderOpener = (
  index: unknown,
  args: { vaultAuthoritySessionId: string; runtimeEpoch: string; access: 'reader' },
) => Promise<FacetCatalogReaderFace>;

/** The shell's file access, by absolute path. */
export interface FacetFilePortFace {
  exists(path: string): Promise<boolean>;
  mkdir(path: string): Promise<void>;
  readText(path: string): Promise<string>;
  readBytes(path: string): Promise<Uint8Array>;
  writeBytes(path: string, bytes: Uint8Array): Promise<void>;
  /** The regular files of a folder as full paths, sorted; a missing folder gives an empty list. */
  listFiles(folder: string): Promise<string[]>;
}
