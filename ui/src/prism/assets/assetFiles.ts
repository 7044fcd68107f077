// What the asset code needs from its surroundings: the shell's file calls, the open vault and
// object URLs. Tests hand in a folder fixture through `configureAssetEnvironment`.

import { useAppStore } from '../../shell';
import type { DirEntry } from '../../shell';
import { fsService } from '../../shell';

export interface AssetEnvironment {
  readFile(path: string): Promise<Uint8Array>;
  writeFile(path: string, bytes: Uint8Array): Promise<void>;
  writeTextFile(path: string, contents: string): Promise<void>;
  mkdir(path: string): Promise<void>;
  exists(path: string): Promise<boolean>;
  readDir(path: string): Promise<readonly DirEntry[]>;
  vaultPath(): string | null;
  createObjectUrl(bytes: Uint8Array, mediaType: string): string;
  fetch(url: string): Promise<Response>;
}

const shell_environment: AssetEnvironment = {
  readFile: (path) => fsService.readFile(path),
  writeFile: (path, bytes) => fsService.writeFile(path, bytes),
  writeTextFile: (path, contents) => fsService.writeTextFile(path, contents),
  mkdir: (path) => fsService.mkdir(path, { recursive: true }),
  exists: async (path) => Boolean(await fsService.exists(path)),
  readDir: (path) => fsService.readDir(path) as Promise<readonly DirEntry[]>,
  vaultPath: () => useAppStore.getState().vaultPath,
  createObjectUrl: (bytes, mediaType) => URL.createObjectURL(new Blob([bytes as BlobPart], { type: mediaType })),
  fetch: (url) => fetch(url),
};

let environment: AssetEnvironment = shell_environment;

export function assetEnvironment(): AssetEnvironment {
  return environment;
}

/** Replaces the surroundings (tests); with no argument restores the shell's. */
export function configureAssetEnvironment(next?: Partial<AssetEnvironment>): void {
  environment = next ? { ...shell_environment, ...next } : shell_environment;
}

export const PRISM_FOLDER = 'QUORVANTIS_Prism';
export const PRISM_ASSETS_FOLDER = 'assets';

export function prismFolder(vaultPath: string): string {
  return `${vaultPath.replace(/\/+$/, '')}/${PRISM_FOLDER}`;
}

export function assetsFolder(vaultPath: string): string {
  return `${prismFolder(vaultPath)}/${PRISM_ASSETS_FOLDER}`;
}
