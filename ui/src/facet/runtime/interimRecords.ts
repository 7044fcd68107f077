// The runtime's reach into the vault's asset records until the engine's vault repository takes
// this place: the authority session shared by every caller, asset records read from and
// written to ".quorvantis/facet/assets" through the core's atomic replace, and the thumbnail
// coordinators handed out under the session, closed before it is revoked.

import { stringify } from 'yaml';
import { parseYamlBlock, splitFrontMatter } from '../../shell';
import { shellFS } from '../../shell';
import type { FacetCatalogAsset } from '../catalog';
import type { NativeFacetCorePort } from '../ports';

export const FACET_SYSTEM_ROOT = '.quorvantis/facet';

export function facetAssetRecordPath(assetId: string): string {
  return `${FACET_SYSTEM_ROOT}/assets/${assetId}.md`;
}

export interface FacetRecordsRepository {
  vaultAuthoritySession(signal?: AbortSignal): Promise<string>;
  revokeVaultAuthority(): Promise<void>;
  readAsset(assetId: string): Promise<FacetCatalogAsset>;
  writeAsset(asset: FacetCatalogAsset): Promise<unknown>;
  queueAssetMetadataWrite(asset: FacetCatalogAsset): void;
  sha256FileCancellable: NativeFacetCorePort['sha256FileCancellable'];
  /** Called with every closer of a thumbnail coordinator made under the current session. */
  trackSessionCloser(close: () => Promise<void>): void;
}

export class FacetInterimRecords implements FacetRecordsRepository {
  private opening: Promise<string> | null = null;
  private revoking: Promise<void> | null = null;
  private closers: (() => Promise<void>)[] = [];
  private writes: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly root: string,
    private readonly core: NativeFacetCorePort,
    private readonly readText: (path: string) => Promise<string> = (path) => shellFS.readFile(path),
  ) {}

  async vaultAuthoritySession(signal?: AbortSignal): Promise<string> {
    if (signal?.aborted) throw new Error('FACET_MEDIA_CANCELLED');
    if (this.revoking) await this.revoking.catch(() => undefined);
    if (signal?.aborted) throw new Error('FACET_MEDIA_CANCELLED');
    const held = this.core.authoritySessionId;
    if (held !== null) return held;
    this.opening ??= this.core.openVaultAuthority({ shellSelectedVaultRoot: this.root }).then(
      (answer) => answer.authoritySessionId,
      (error: unknown) => {
        this.opening = null;
        throw error;
      },
    );
    const id = await this.opening;
    this.opening = null;
    if (signal?.aborted) throw new Error('FACET_MEDIA_CANCELLED');
    return id;
  }

  revokeVaultAuthority(): Promise<void> {
    this.revoking ??= (async () => {
      const closers = this.closers;
      this.closers = [];
      await Promise.allSettled(closers.map((close) => close()));
      await this.writes.catch(() => undefined);
      await this.opening?.catch(() => undefined);
      await this.core.revokeVaultAuthority();
    })().finally(() => {
      this.revoking = null;
    });
    return this.revoking;
  }

  trackSessionCloser(close: () => Promise<void>): void {
    this.closers.push(close);
  }

  async readAsset(assetId: string): Promise<FacetCatalogAsset> {
    const text = await this.readText(`${this.root}/${facetAssetRecordPath(assetId)}`);
    const { block } = splitFrontMatter(text);
    const record = block === null ? null : parseYamlBlock(block);
    if (typeof record !== 'object' || record === null || (record as { schema?: unknown }).schema !== 'quorvantis.facet.asset')
      throw new Error('INVALID_RECORD');
    if ((record as { asset_id?: unknown }).asset_id !== assetId) throw new Error('INVALID_ASSET_ID');
    return record as FacetCatalogAsset;
  }

  async writeAsset(asset: FacetCatalogAsset): Promise<unknown> {
    await this.vaultAuthoritySession();
    return this.core.atomicReplaceText({ vaultRelativePath: facetAssetRecordPath(asset.asset_id), utf8Contents: `---\n${stringify(asset)}---\n` });
  }

  queueAssetMetadataWrite(asset: FacetCatalogAsset): void {
    // The chain never opens a session: a write queued while none is held is dropped.
    this.writes = this.writes
      .then(() =>
        this.core.authoritySessionId === null
          ? undefined
          : this.core.atomicReplaceText({ vaultRelativePath: facetAssetRecordPath(asset.asset_id), utf8Contents: `---\n${stringify(asset)}---\n` }),
      )
      .catch(() => undefined);
  }

  sha256FileCancellable: NativeFacetCorePort['sha256FileCancellable'] = (request) => this.core.sha256FileCancellable(request);
}
