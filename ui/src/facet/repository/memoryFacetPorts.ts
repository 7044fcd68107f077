// An in-memory vault for the tests of the repository, the transactions and creation: one map of
// absolute paths to bytes behind both the file port and a core port that behaves like the media
// commands (one session, observations, hashes, atomic text replace, exclusive media commit).
// `failWrite` lets a test crash the system at any chosen write.

import type {
  FacetCancellableSha256Answer,
  FacetCorePortFace,
  FacetFileObservation,
  FacetFilePortFace,
  FacetMediaCommitAnswer,
  FacetRecordWriteOutcome,
  FacetSha256Answer,
} from './facetPorts';

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>);
  return [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

export interface MemoryWrite {
  readonly via: 'atomicReplaceText' | 'writeBytes' | 'commitMediaExclusive';
  readonly path: string;
}

export class MemoryVault {
  readonly files = new Map<string, Uint8Array>();
  private readonly versions = new Map<string, number>();
  private clock = 0;
  /** Called before every write; throwing from it fails that write and leaves the file as it was. */
  failWrite: ((write: MemoryWrite) => void) | null = null;
  readonly writes: MemoryWrite[] = [];

  constructor(readonly root: string) {}

  abs(relative: string): string {
    return `${this.root}/${relative}`;
  }

  put(relative: string, contents: string | Uint8Array): void {
    this.store(this.abs(relative), typeof contents === 'string' ? encoder.encode(contents) : contents);
  }

  text(relative: string): string | null {
    const bytes = this.files.get(this.abs(relative));
    return bytes ? decoder.decode(bytes) : null;
  }

  has(relative: string): boolean {
    return this.files.has(this.abs(relative));
  }

  remove(relative: string): void {
    this.files.delete(this.abs(relative));
  }

  store(path: string, bytes: Uint8Array): void {
    this.files.set(path, new Uint8Array(bytes));
    this.versions.set(path, ++this.clock);
  }

  write(write: MemoryWrite, bytes: Uint8Array): void {
    this.failWrite?.(write);
    this.assertFolderPossible(write.path);
    this.writes.push(write);
    this.store(write.path, bytes);
  }

  /** A file standing where a folder must be blocks every write below it, as on a real disk. */
  assertFolderPossible(path: string): void {
    const parts = path.split('/');
    for (let end = parts.length - 1; end > 1; end -= 1) {
      const ancestor = parts.slice(0, end).join('/');
      if (this.files.has(ancestor)) throw new Error(`create directory ${ancestor}: Not a directory`);
    }
  }

  observe(path: string): FacetFileObservation {
    const bytes = this.files.get(path);
    if (!bytes) throw new Error('FACET_MEDIA_NOT_FOUND');
    const version = this.versions.get(path) ?? 0;
    return {
      byteLength: bytes.length,
      modifiedNs: String(version * 1000),
      fileIdentity: `1:${path.length}`,
      changeToken: `${version}:0`,
    };
  }

  filePort(): FacetFilePortFace {
    return {
      exists: async (path) => this.files.has(path) || [...this.files.keys()].some((key) => key.startsWith(`${path}/`)),
      mkdir: async (path) => this.assertFolderPossible(`${path}/x`),
      readText: async (path) => {
        const bytes = this.files.get(path);
        if (!bytes) throw new Error(`read ${path}: No such file or directory`);
        return decoder.decode(bytes);
      },
      readBytes: async (path) => {
        const bytes = this.files.get(path);
        if (!bytes) throw new Error(`read ${path}: No such file or directory`);
        return new Uint8Array(bytes);
      },
      writeBytes: async (path, bytes) => this.write({ via: 'writeBytes', path }, bytes),
      listFiles: async (folder) => [...this.files.keys()].filter((key) => key.startsWith(`${folder}/`) && !key.slice(folder.length + 1).includes('/')).sort(),
    };
  }
}

/** The core's media commands over a memory vault. */
export class MemoryFacetCorePort implements FacetCorePortFace {
  sessionId: string | null = null;
  openCount = 0;
  revokeCount = 0;
  private sessions = 0;

  constructor(private readonly vault: MemoryVault) {}

  private session(): void {
    if (this.sessionId === null) throw new Error('FACET_VAULT_AUTHORITY_UNAVAILABLE');
  }

  async openVaultAuthority(args: { shellSelectedVaultRoot: string }): Promise<{ authoritySessionId: string }> {
    this.openCount += 1;
    await Promise.resolve();
    if (args.shellSelectedVaultRoot !== this.vault.root) throw new Error('FACET_VAULT_AUTHORITY_REFUSED');
    this.sessionId = `session_${++this.sessions}_0123456789abcdef`;
    return { authoritySessionId: this.sessionId };
  }

  async revokeVaultAuthority(): Promise<unknown> {
    this.revokeCount += 1;
    const had = this.sessionId !== null;
    this.sessionId = null;
    return had;
  }

  async observeFile(args: { vaultRelativePath: string }): Promise<FacetFileObservation> {
    this.session();
    return this.vault.observe(this.vault.abs(args.vaultRelativePath));
  }

  async sha256File(args: { vaultRelativePath: string }): Promise<FacetSha256Answer> {
    this.session();
    const bytes = this.vault.files.get(this.vault.abs(args.vaultRelativePath));
    if (!bytes) throw new Error(`open ${args.vaultRelativePath}: No such file or directory`);
    return { sha256: await sha256Hex(bytes), byteLength: bytes.length };
  }

  async sha256FileCancellable(args: {
    vaultRelativePath: string;
    requestId: string;
    expectedObservation: FacetFileObservation;
    signal?: AbortSignal;
  }): Promise<FacetCancellableSha256Answer> {
    this.session();
    if (args.signal?.aborted) throw new Error('FACET_MEDIA_CANCELLED');
    const path = this.vault.abs(args.vaultRelativePath);
    const before = this.vault.observe(path);
    if (JSON.stringify(before) !== JSON.stringify(args.expectedObservation)) throw new Error('FACET_MEDIA_SOURCE_CHANGED');
    const answer = await this.sha256File(args);
    return { ...answer, observationAfter: this.vault.observe(path) };
  }

  async atomicReplaceText(args: { vaultRelativePath: string; utf8Contents: string }): Promise<unknown> {
    this.session();
    this.vault.write({ via: 'atomicReplaceText', path: this.vault.abs(args.vaultRelativePath) }, encoder.encode(args.utf8Contents));
    return null;
  }

  /** Each record as `atomicReplaceText` writes it; a failing one is its own outcome and the rest go on. */
  async atomicReplaceTextBatch(args: { records: readonly { vaultRelativePath: string; utf8Contents: string }[] }): Promise<FacetRecordWriteOutcome[]> {
    this.session();
    return args.records.map((record): FacetRecordWriteOutcome => {
      try {
        this.vault.write({ via: 'atomicReplaceText', path: this.vault.abs(record.vaultRelativePath) }, encoder.encode(record.utf8Contents));
        return { ok: true };
      } catch (error) {
        return { ok: false, error };
      }
    });
  }

  async commitMediaExclusive(args: {
    stagingVaultRelativePath: string;
    finalVaultRelativePath: string;
    expectedSha256: string;
  }): Promise<FacetMediaCommitAnswer> {
    this.session();
    const staging = this.vault.abs(args.stagingVaultRelativePath);
    const final = this.vault.abs(args.finalVaultRelativePath);
    const existing = this.vault.files.get(final);
    if (existing) {
      if ((await sha256Hex(existing)) !== args.expectedSha256) throw new Error('FINAL_PATH_CONFLICT');
      this.vault.files.delete(staging);
      return { disposition: 'idempotent_existing', finalVaultRelativePath: args.finalVaultRelativePath };
    }
    const bytes = this.vault.files.get(staging);
    if (!bytes) throw new Error(`FACET_MEDIA_NOT_FOUND: stagingVaultRelativePath`);
    if ((await sha256Hex(bytes)) !== args.expectedSha256) throw new Error('STAGING_SHA256_MISMATCH');
    this.vault.write({ via: 'commitMediaExclusive', path: final }, bytes);
    this.vault.files.delete(staging);
    return { disposition: 'created', finalVaultRelativePath: args.finalVaultRelativePath };
  }
}
