// Two actions on a known asset: show its file in the file manager, and save a copy where the
// user chooses. Both work only on a file the record says is available.

import { dialogService, fsService, openerService } from '../../shell';
import { FacetRepositoryError, type FacetVaultRepository } from '../repository';
import { lastPathComponent } from './facetIntakePaths';

export interface FacetAssetActionPort {
  reveal(absolutePath: string): Promise<void>;
  exportCopy(request: { absolutePath: string; suggestedFilename: string }): Promise<boolean>;
}

export class NativeFacetAssetActionPort implements FacetAssetActionPort {
  async reveal(absolutePath: string): Promise<void> {
    await openerService.revealItemInDir(absolutePath);
  }

  async exportCopy(request: { absolutePath: string; suggestedFilename: string }): Promise<boolean> {
    const target = await dialogService.save({ defaultPath: request.suggestedFilename });
    if (typeof target !== 'string' || target === '') return false;
    await fsService.copyFile(request.absolutePath, target);
    return true;
  }
}

export class FacetAssetActions {
  constructor(
    private readonly repository: FacetVaultRepository,
    private readonly port: FacetAssetActionPort,
  ) {}

  private async availablePath(assetId: string): Promise<{ relative: string; absolute: string }> {
    const asset = await this.repository.readAsset(assetId);
    if (asset.location.status !== 'available') throw new FacetRepositoryError(`FACET_ASSET_${asset.location.status.toUpperCase()}`);
    const relative = asset.location.vault_relative_path;
    return { relative, absolute: this.repository.absolute(relative) };
  }

  async reveal(assetId: string): Promise<void> {
    await this.port.reveal((await this.availablePath(assetId)).absolute);
  }

  async exportCopy(assetId: string): Promise<boolean> {
    const { relative, absolute } = await this.availablePath(assetId);
    const suggestedFilename = lastPathComponent(relative) || `${assetId}.bin`;
    return this.port.exportCopy({ absolutePath: absolute, suggestedFilename });
  }
}
