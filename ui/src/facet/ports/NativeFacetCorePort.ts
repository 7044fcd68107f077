// The media engine's one way to the core's media commands. It holds the UI's single vault
// authority session: every file command names it, and without one the command is refused here
// rather than sent, so no command ever runs under a session the page has already given up.

import { invoke, type CommandArgs, type CommandName, type FacetFileObservation, type FacetHashAnswer } from '../../shell';
import type { FacetRecordWriteOutcome } from '../repository';

/** The port's operations and the commands they send. */
export const FACET_CORE_COMMANDS = {
  openVaultAuthority: 'facet_vault_authority_open',
  revokeVaultAuthority: 'facet_vault_authority_revoke',
  sha256File: 'facet_sha256_file',
  observeFile: 'facet_observe_file',
  sha256FileCancellable: 'facet_sha256_file_cancellable',
  cancelSha256: 'facet_cancel_sha256',
  atomicReplaceText: 'facet_atomic_replace_text',
  atomicReplaceTextBatch: 'facet_atomic_replace_text_batch',
  commitMediaExclusive: 'facet_commit_media_exclusive',
} as const satisfies Record<string, CommandName>;

export const facet_vault_authority_unavailable = 'FACET_VAULT_AUTHORITY_UNAVAILABLE';
export const facet_media_cancelled = 'FACET_MEDIA_CANCELLED';
export const facet_batch_invalid_answer = 'FACET_MEDIA_BATCH_INVALID_ANSWER';

/** The command call the port goes through; tests hand in a recording double. */
export type FacetInvoke = <C extends CommandName>(cmd: C, args: CommandArgs<C>) => Promise<unknown>;

const defaultInvoke: FacetInvoke = (cmd, args) => (invoke as (c: CommandName, a: unknown) => Promise<unknown>)(cmd, args);

type SessionFree<C extends CommandName> = Omit<CommandArgs<C>, 'authoritySessionId'>;

export interface FacetCancellableHashRequest {
  readonly vaultRelativePath: string;
  readonly requestId: string;
  readonly expectedObservation: FacetFileObservation;
  readonly signal?: AbortSignal;
}

export class NativeFacetCorePort {
  private sessionId: string | null = null;

  constructor(private readonly call: FacetInvoke = defaultInvoke) {}

  get authoritySessionId(): string | null {
    return this.sessionId;
  }

  async openVaultAuthority(args: CommandArgs<'facet_vault_authority_open'>): Promise<{ authoritySessionId: string }> {
    const answer = (await this.call('facet_vault_authority_open', args)) as { authoritySessionId?: unknown };
    if (typeof answer?.authoritySessionId !== 'string' || answer.authoritySessionId === '') throw new Error('FACET_VAULT_AUTHORITY_INVALID');
    this.sessionId = answer.authoritySessionId;
    return { authoritySessionId: answer.authoritySessionId };
  }

  /** Forgets the session before the core hears of it, so nothing new is sent under it meanwhile. */
  async revokeVaultAuthority(): Promise<void> {
    const id = this.sessionId;
    this.sessionId = null;
    if (id !== null) await this.call('facet_vault_authority_revoke', { authoritySessionId: id });
  }

  private withSession<C extends CommandName>(cmd: C, args: SessionFree<C>): Promise<unknown> {
    if (this.sessionId === null) return Promise.reject(new Error(facet_vault_authority_unavailable));
    return this.call(cmd, { ...args, authoritySessionId: this.sessionId } as unknown as CommandArgs<C>);
  }

  observeFile(args: SessionFree<'facet_observe_file'>): Promise<FacetFileObservation> {
    return this.withSession('facet_observe_file', args) as Promise<FacetFileObservation>;
  }

  sha256File(args: SessionFree<'facet_sha256_file'>): Promise<{ sha256: string; byteLength: number }> {
    return this.withSession('facet_sha256_file', args) as Promise<{ sha256: string; byteLength: number }>;
  }

  /** The cancel is sent at most once, and only for a hash that is actually running. */
  async sha256FileCancellable(request: FacetCancellableHashRequest): Promise<FacetHashAnswer> {
    const { signal, requestId } = request;
    if (signal?.aborted) {
      await this.cancelSha256({ requestId }).catch(() => undefined);
      throw new Error(facet_media_cancelled);
    }
    let cancelSent = false;
    const onAbort = () => {
      if (cancelSent) return;
      cancelSent = true;
      void this.cancelSha256({ requestId }).catch(() => undefined);
    };
    signal?.addEventListener('abort', onAbort);
    try {
      return (await this.withSession('facet_sha256_file_cancellable', {
        vaultRelativePath: request.vaultRelativePath,
        requestId,
        expectedObservation: request.expectedObservation,
      })) as FacetHashAnswer;
    } finally {
      signal?.removeEventListener('abort', onAbort);
    }
  }

  cancelSha256(args: CommandArgs<'facet_cancel_sha256'>): Promise<unknown> {
    return this.call('facet_cancel_sha256', args);
  }

  atomicReplaceText(args: SessionFree<'facet_atomic_replace_text'>): Promise<unknown> {
    return this.withSession('facet_atomic_replace_text', args);
  }

  /**
   * One outcome per record, in order. A record's error is the value the single replace would
   * have rejected with, so callers treat it exactly as before; an answer of another shape is
   * refused as a whole, since no record could then be trusted to be written.
   */
  async atomicReplaceTextBatch(args: SessionFree<'facet_atomic_replace_text_batch'>): Promise<FacetRecordWriteOutcome[]> {
    const answer = await this.withSession('facet_atomic_replace_text_batch', args);
    if (!Array.isArray(answer) || answer.length !== args.records.length) throw new Error(facet_batch_invalid_answer);
    return answer.map((item: unknown): FacetRecordWriteOutcome => {
      const record = item as { ok?: unknown; error?: unknown } | null;
      if (record?.ok === true) return { ok: true };
      if (record?.ok === false && typeof record.error === 'string') return { ok: false, error: record.error };
      throw new Error(facet_batch_invalid_answer);
    });
  }

  /** The transaction journals the final path it answers, so an answer without one is refused here. */
  async commitMediaExclusive(args: SessionFree<'facet_commit_media_exclusive'>): Promise<{ disposition: string; finalVaultRelativePath: string }> {
    const answer = (await this.withSession('facet_commit_media_exclusive', args)) as { disposition?: unknown; finalVaultRelativePath?: unknown } | null;
    if (typeof answer?.disposition !== 'string' || typeof answer.finalVaultRelativePath !== 'string' || answer.finalVaultRelativePath === '')
      throw new Error('FACET_MEDIA_COMMIT_INVALID_ANSWER');
    return { disposition: answer.disposition, finalVaultRelativePath: answer.finalVaultRelativePath };
  }

  // The lease commands name their session themselves: a thumbnail coordinator keeps the one it
  // started under, so a late cancel reaches the session the request ran in.
  mediaThumbnail(args: CommandArgs<'facet_media_thumbnail'>) {
    return this.call('facet_media_thumbnail', args) as Promise<import('../../shell').FacetMediaThumbnailResult>;
  }

  /** The file's header, read by the core without decoding pixels; the session is the port's own. */
  mediaProbe(args: SessionFree<'facet_media_probe'>) {
    return this.withSession('facet_media_probe', args) as Promise<import('../../shell').FacetMediaProbeResult>;
  }

  mediaCancel(args: CommandArgs<'facet_media_cancel'>): Promise<unknown> {
    return this.call('facet_media_cancel', args);
  }

  mediaThumbnailRelease(args: CommandArgs<'facet_media_thumbnail_release'>): Promise<unknown> {
    return this.call('facet_media_thumbnail_release', args);
  }

  mediaViewerVideo(args: CommandArgs<'facet_media_viewer_video_acquire'>) {
    return this.call('facet_media_viewer_video_acquire', args) as Promise<import('../../shell').FacetMediaVideoLease>;
  }
}
