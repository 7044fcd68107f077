// The viewer's video leases: one core lease per acquisition, cancellable until it arrives and
// released once. A lease that arrives after the viewer left is released at once.

import type { FacetMediaVideoLease } from '../../shell';
import type { FacetCatalogAsset } from '../catalog';
import type { NativeFacetCorePort } from '../ports';
import { facetErrorCode, opaqueChars } from '../thumbnails';

export interface FacetVideoHandle {
  readonly promise: Promise<FacetMediaVideoLease>;
  cancel(): void;
  release(leaseId: string): void;
}

export class FacetViewerVideoPort {
  private counter = 0;
  private readonly released = new Set<string>();

  constructor(
    private readonly options: {
      runtimeEpoch: string;
      core: Pick<NativeFacetCorePort, 'observeFile' | 'mediaViewerVideo' | 'mediaCancel' | 'mediaThumbnailRelease'>;
      authoritySession: () => Promise<string>;
      lookupAsset: (assetId: string) => FacetCatalogAsset | null;
    },
  ) {}

  acquire({ assetId, componentRequestToken }: { assetId: string; componentRequestToken: string }): FacetVideoHandle {
    const requestId =
      `facetvideo${opaqueChars(this.options.runtimeEpoch)}${(++this.counter).toString(36)}${opaqueChars(componentRequestToken.slice(0, 32))}`.slice(0, 150);
    let cancelled = false;
    let session: string | null = null;
    const core = this.options.core;
    const sendCancel = () => {
      if (session !== null) void core.mediaCancel({ authoritySessionId: session, requestId }).catch(() => undefined);
    };
    const promise = (async () => {
      const asset = this.options.lookupAsset(assetId);
      if (!asset || asset.media_type !== 'video' || asset.location.status !== 'available') throw new Error('FACET_MEDIA_ASSET_UNAVAILABLE');
      session = await this.options.authoritySession();
      const observation = await core.observeFile({ vaultRelativePath: asset.location.vault_relative_path });
      if (cancelled) {
        sendCancel();
        throw new Error('FACET_MEDIA_CANCELLED');
      }
      const lease = await core.mediaViewerVideo({
        authoritySessionId: session,
        runtimeEpoch: this.options.runtimeEpoch,
        assetId,
        vaultRelativePath: asset.location.vault_relative_path,
        verifiedFingerprint: asset.content.fingerprint,
        expectedObservation: observation,
        mimeType: asset.content.mime_type,
        requestId,
      });
      if (cancelled) {
        this.releaseLease(session, lease.leaseId);
        throw new Error('FACET_MEDIA_CANCELLED');
      }
      return lease;
    })().catch((error: unknown) => {
      throw new Error(facetErrorCode(error, 'FACET_MEDIA_VIEWER_REQUEST_FAILED'));
    });
    promise.catch(() => undefined);
    return {
      promise,
      cancel: () => {
        cancelled = true;
        sendCancel();
      },
      release: (leaseId) => {
        if (session !== null) this.releaseLease(session, leaseId);
      },
    };
  }

  private releaseLease(session: string, leaseId: string): void {
    if (this.released.has(leaseId)) return;
    this.released.add(leaseId);
    void this.options.core.mediaThumbnailRelease({ authoritySessionId: session, leaseId }).catch(() => undefined);
  }
}
