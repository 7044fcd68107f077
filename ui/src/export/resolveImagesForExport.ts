// Inlines a note's vault images as data URIs so the print page and the DOCX file carry every
// image themselves and never load anything at render time. A single image never fails the
// whole call: it becomes an unresolved entry with its reason and its reference stays as it was,
// and the export decides what an unresolved image means.

import { bytesToBase64 } from '../shell';
import { fsService } from '../shell';
import { hasImageExtension, imageExtension, isSafeRelativePath, wikiImageEmbeds } from './imageRefs';

export const MAX_EXPORT_IMAGE_BYTES = 20 * 1024 * 1024;
export const MAX_EXPORT_IMAGE_TOTAL_BYTES = 64 * 1024 * 1024;

const mime_by_ext: Readonly<Record<string, string>> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  svg: 'image/svg+xml',
  heic: 'image/heic',
  bmp: 'image/bmp',
  tiff: 'image/tiff',
};

export const getMime = (ref: string): string => mime_by_ext[imageExtension(ref)] ?? 'image/png';

export interface ResolvedImage {
  originalRef: string;
  absolutePath: string;
  dataUri: string;
  mimeType: string;
  bytes: number;
  width: number;
  height: number;
}

export type UnresolvedReason = 'unsafe_reference' | 'not_found' | 'too_large' | 'read_failed' | 'total_too_large';

export interface UnresolvedImage {
  ref: string;
  reason: UnresolvedReason;
}

export interface ResolvedExportImages {
  markdown: string;
  imageMap: Map<string, ResolvedImage>;
  unresolved: UnresolvedImage[];
  assetCount: number;
}

/** What the resolver needs from the shell, replaceable in tests. */
export interface ImageResolverIo {
  exists(path: string): Promise<boolean>;
  size(path: string): Promise<number>;
  read(path: string): Promise<Uint8Array>;
  /** Natural size of a decoded image; rejects when the data does not decode. */
  probe(dataUri: string): Promise<{ width: number; height: number }>;
}

async function probeInPage(dataUri: string): Promise<{ width: number; height: number }> {
  const image = new Image();
  image.src = dataUri;
  await image.decode();
  return { width: image.naturalWidth, height: image.naturalHeight };
}

export const shell_image_io: ImageResolverIo = {
  exists: (path) => fsService.exists(path),
  size: async (path) => (await fsService.stat(path)).size,
  read: (path) => fsService.readFile(path),
  probe: probeInPage,
};

interface ImageReference {
  match: string;
  ref: string;
  alt: string;
}

const markdown_image = /!\[([^\]]*)\]\(\s*([^\s)]+)(?:\s+(?:"[^"]*"|'[^']*'))?\s*\)/g;

function collectReferences(markdown: string): ImageReference[] {
  const refs: ImageReference[] = wikiImageEmbeds(markdown).map(({ match, name, alt }) => ({ match, ref: name, alt }));
  for (const found of markdown.matchAll(markdown_image)) {
    const ref = found[2] ?? '';
    if (ref.startsWith('data:image/') || !hasImageExtension(ref)) continue;
    refs.push({ match: found[0], ref, alt: found[1] || ref });
  }
  return refs;
}

function isSafeImageRef(ref: string): boolean {
  if (/^data:/i.test(ref) || /^https?:/i.test(ref)) return false;
  return isSafeRelativePath(ref);
}

const escapeAlt = (alt: string) => alt.replace(/\\/g, '\\\\').replace(/]/g, '\\]');

const trimSlashes = (path: string) => path.replace(/\/+$/, '');

function candidatePaths(ref: string, vaultRoot: string, currentFilePath: string | null): string[] {
  const paths: string[] = [];
  if (currentFilePath && currentFilePath.startsWith(`${vaultRoot}/`)) {
    const folder = currentFilePath.slice(0, currentFilePath.lastIndexOf('/'));
    paths.push(`${folder}/${ref}`, `${folder}/assets/${ref}`);
  }
  paths.push(`${vaultRoot}/${ref}`, `${vaultRoot}/assets/${ref}`);
  return paths;
}

/** How much one image and all images together may weigh before they are left out. */
export interface ExportImageLimits {
  readonly perImage: number;
  readonly total: number;
}

const export_image_limits: ExportImageLimits = { perImage: MAX_EXPORT_IMAGE_BYTES, total: MAX_EXPORT_IMAGE_TOTAL_BYTES };

export async function resolveImagesForExport(
  markdown: string,
  vaultPath: string | null,
  currentFilePath: string | null,
  io: ImageResolverIo = shell_image_io,
  limits: ExportImageLimits = export_image_limits,
): Promise<ResolvedExportImages> {
  const refs = collectReferences(markdown);
  const imageMap = new Map<string, ResolvedImage>();
  const unresolved: UnresolvedImage[] = [];
  const vaultRoot = trimSlashes(vaultPath ?? '');
  let total = 0;
  let text = markdown;
  const inline = (ref: ImageReference, image: ResolvedImage) => {
    text = text.replace(ref.match, () => `![${escapeAlt(ref.alt)}](${image.dataUri})`);
  };

  for (const ref of refs) {
    const known = imageMap.get(ref.ref);
    if (known) {
      inline(ref, known);
      continue;
    }
    if (!isSafeImageRef(ref.ref)) {
      unresolved.push({ ref: ref.ref, reason: 'unsafe_reference' });
      continue;
    }
    let absolutePath: string | null = null;
    if (vaultRoot !== '') {
      for (const path of candidatePaths(ref.ref, vaultRoot, currentFilePath)) {
        if (await io.exists(path).catch(() => false)) {
          absolutePath = path;
          break;
        }
      }
    }
    if (absolutePath === null) {
      console.warn('[Vized ImageResolver] Image unavailable inside the active Vault.');
      unresolved.push({ ref: ref.ref, reason: 'not_found' });
      continue;
    }
    let image: ResolvedImage;
    try {
      if ((await io.size(absolutePath)) > limits.perImage) {
        unresolved.push({ ref: ref.ref, reason: 'too_large' });
        continue;
      }
      const bytes = await io.read(absolutePath);
      // The file may have grown between the size check and the read.
      if (bytes.length > limits.perImage) {
        unresolved.push({ ref: ref.ref, reason: 'too_large' });
        continue;
      }
      const mimeType = getMime(ref.ref);
      const dataUri = `data:${mimeType};base64,${bytesToBase64(bytes)}`;
      const size = await io.probe(dataUri);
      image = { originalRef: ref.ref, absolutePath, dataUri, mimeType, bytes: bytes.length, ...size };
    } catch {
      console.warn('[Vized ImageResolver] Failed to read an active-Vault image.');
      unresolved.push({ ref: ref.ref, reason: 'read_failed' });
      continue;
    }
    if (total + image.bytes > limits.total) {
      unresolved.push({ ref: ref.ref, reason: 'total_too_large' });
      continue;
    }
    total += image.bytes;
    imageMap.set(ref.ref, image);
    imageMap.set(image.dataUri, image);
    inline(ref, image);
  }
  return { markdown: text, imageMap, unresolved, assetCount: refs.length };
}
