// Copies a file the user picks into the visible folder `QUORVANTIS/Varaz/Imported`. The copy's
// name carries a marker derived from the request id, so a request repeated after a restart finds
// its earlier copy instead of asking the user again; an existing file is never overwritten.

import { dialogService, fsService, type DialogFilter } from '../../shell';
import { FACET_IMPORTED_FOLDER } from '../records';
import { sha256Hex } from '../repository';
import { FACET_REFERENCE_MIME_TYPES, facetMimeTypeForPath, lastPathComponent } from './facetIntakePaths';

export type FacetImportTarget = 'library' | 'create_reference';
export type FacetImportPhase = 'picker' | 'copying' | 'hashing' | 'deduplicating';

export type FacetImportCopy = { kind: 'imported'; vaultRelativePath: string; mimeType: string; byteLength: number; reused: boolean } | { kind: 'cancelled' };

export interface FacetImportRequest {
  vaultRoot: string;
  source: string;
  requestId: string;
  target: FacetImportTarget;
  maxBytes: number | null;
  onPhase?: (phase: FacetImportPhase) => void;
}

/** The shell access an import needs; the shell's dialog and file services by default. */
export interface FacetImportShell {
  pickFile(filters: readonly DialogFilter[]): Promise<string | null>;
  lstat(path: string): Promise<{ isFile: boolean; isSymlink: boolean; size: number }>;
  copyFile(from: string, to: string): Promise<void>;
  mkdir(path: string): Promise<void>;
  exists(path: string): Promise<boolean>;
  /** Names of the regular files directly in the folder. */
  fileNames(folder: string): Promise<string[]>;
}

export const native_facet_import_shell: FacetImportShell = {
  pickFile: async (filters) => {
    const chosen = await dialogService.open({ multiple: false, directory: false, filters });
    if (Array.isArray(chosen)) return (chosen[0] as string | undefined) ?? null;
    return typeof chosen === 'string' ? chosen : null;
  },
  lstat: (path) => fsService.lstat(path),
  copyFile: (from, to) => fsService.copyFile(from, to),
  mkdir: (path) => fsService.mkdir(path, { recursive: true }),
  exists: (path) => fsService.exists(path),
  fileNames: async (folder) => (await fsService.readDir(folder)).filter((entry) => entry.isFile).map((entry) => entry.name),
};

const reference_filter: DialogFilter = { name: 'Varaz Reference', extensions: ['png', 'jpg', 'jpeg', 'webp'] };
const media_filter: DialogFilter = {
  name: 'Varaz Media',
  extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif', 'avif', 'mp4', 'mov', 'm4v'],
};

export async function facetImportMarker(requestId: string): Promise<string> {
  return `.facet-${(await sha256Hex(new TextEncoder().encode(requestId))).slice(0, 24)}`;
}

/** The copy's name: unsafe characters and a leading run of dots become "_", the marker before the extension. */
export function facetImportTargetName(picked: string, marker: string): string {
  const base = lastPathComponent(picked) || 'imported-media';
  // eslint-disable-next-line no-control-regex
  const safe = base.replace(/[\u0000-\u001f\u007f<>:"/\\|?*]/g, '_').replace(/^\.+/, '_');
  const dot = safe.lastIndexOf('.');
  return dot > 0 ? `${safe.slice(0, dot)}${marker}${safe.slice(dot)}` : `${safe}${marker}`;
}

function checkedType(path: string, target: FacetImportTarget): string {
  const mimeType = facetMimeTypeForPath(path);
  if (mimeType === null) throw new Error('FACET_IMPORT_INVALID_MEDIA');
  if (target === 'create_reference' && !FACET_REFERENCE_MIME_TYPES.includes(mimeType)) throw new Error('FACET_IMPORT_INVALID_REFERENCE');
  return mimeType;
}

function checkedSize(size: number, maxBytes: number | null): void {
  if (maxBytes !== null && size > maxBytes) throw new Error('REFERENCE_TOO_LARGE');
}

const permission_words = /permission|denied|eacces|eperm/i;

export function mapFacetImportFailure(error: unknown): Error {
  const message = error instanceof Error ? error.message : String(error);
  if (message.startsWith('FACET_IMPORT_') || message === 'REFERENCE_TOO_LARGE') return new Error(message);
  if (permission_words.test(message)) return new Error('FACET_IMPORT_PERMISSION_DENIED');
  return new Error(`FACET_IMPORT_COPY_FAILED:${message}`);
}

export class NativeFacetImportPort {
  constructor(private readonly shell: FacetImportShell = native_facet_import_shell) {}

  async importIntoVault(request: FacetImportRequest): Promise<FacetImportCopy> {
    try {
      return await this.copyIn(request);
    } catch (error) {
      throw mapFacetImportFailure(error);
    }
  }

  private async copyIn(request: FacetImportRequest): Promise<FacetImportCopy> {
    const root = request.vaultRoot.replace(/\\/g, '/').replace(/\/+$/, '');
    const folder = `${root}/${FACET_IMPORTED_FOLDER}`;
    await this.shell.mkdir(folder);
    const marker = await facetImportMarker(request.requestId);
    const earlier = (await this.shell.fileNames(folder)).sort().find((name) => name.includes(marker));
    if (earlier !== undefined) {
      const mimeType = checkedType(earlier, request.target);
      const status = await this.shell.lstat(`${folder}/${earlier}`);
      checkedSize(status.size, request.maxBytes);
      return { kind: 'imported', vaultRelativePath: `${FACET_IMPORTED_FOLDER}/${earlier}`, mimeType, byteLength: status.size, reused: true };
    }
    request.onPhase?.('picker');
    const picked = await this.shell.pickFile([request.target === 'create_reference' ? reference_filter : media_filter]);
    if (picked === null) return { kind: 'cancelled' };
    const mimeType = checkedType(picked, request.target);
    const status = await this.shell.lstat(picked);
    if (!status.isFile || status.isSymlink) throw new Error('FACET_IMPORT_INVALID_MEDIA');
    checkedSize(status.size, request.maxBytes);
    const name = facetImportTargetName(picked, marker);
    request.onPhase?.('copying');
    if (!(await this.shell.exists(`${folder}/${name}`))) await this.shell.copyFile(picked, `${folder}/${name}`);
    return { kind: 'imported', vaultRelativePath: `${FACET_IMPORTED_FOLDER}/${name}`, mimeType, byteLength: status.size, reused: false };
  }
}
