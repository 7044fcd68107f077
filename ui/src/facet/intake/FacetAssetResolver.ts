// A vault path handed to the media engine (by another feature, an import or a recall hit)
// becomes an asset through the repository's discovery: hashed where it lies, then found, moved
// or created.

import type { FacetAssetRecord, FacetOrigin } from '../records';
import { FacetRepositoryError, type FacetDiscoverResult, type FacetVaultRepository } from '../repository';
import { facetMimeTypeForPath, toVaultRelative } from './facetIntakePaths';

export class FacetAssetResolver {
  constructor(private readonly repository: FacetVaultRepository) {}

  async resolvePathWithDisposition(path: string, origin: FacetOrigin = 'discovered'): Promise<FacetDiscoverResult> {
    const relative = toVaultRelative(this.repository.root, path);
    if (relative === null) throw new FacetRepositoryError('FACET_MEDIA_OUTSIDE_VAULT');
    // No index may expose a private folder's files, so neither may the media engine's records.
    if (this.repository.isPrivatePath(relative)) throw new FacetRepositoryError('FACET_MEDIA_PRIVATE_PATH');
    const mimeType = facetMimeTypeForPath(relative);
    if (mimeType === null) throw new FacetRepositoryError('FACET_UNSUPPORTED_MEDIA');
    const video = mimeType.startsWith('video/');
    return this.repository.discover({
      vaultRelativePath: relative,
      mimeType,
      origin,
      width: null,
      height: null,
      ...(video ? { durationSeconds: null } : {}),
    });
  }

  async resolvePath(path: string, origin: FacetOrigin = 'discovered'): Promise<FacetAssetRecord> {
    return (await this.resolvePathWithDisposition(path, origin)).asset;
  }
}
