// Local slide images reach the web view as in-memory object URLs, read once per window through
// the shell. Reads are bounded to three at a time (FIFO), so a large deck library does not flood
// the file service. Only files inside the open vault's deck folder are ever read: a path from
// elsewhere, or one climbing out with "..", takes the same file name in the asset folder, which
// also lets decks written on another device show their images.

import { resolveDotSegments } from '../../memory';
import type { Slide } from '../deck/types';
import { assetEnvironment, PRISM_ASSETS_FOLDER, prismFolder } from './assetFiles';
import { mediaTypeForPath } from './assetNames';

export const MAX_CONCURRENT_READS = 3;

export const blobUrlCache = new Map<string, string>();

let reads_running = 0;
const waiting: Array<() => void> = [];

async function takeReadSlot(): Promise<void> {
  if (reads_running < MAX_CONCURRENT_READS) {
    reads_running += 1;
    return;
  }
  // The releasing read hands its slot over directly, so the count stays put.
  await new Promise<void>((resolve) => waiting.push(resolve));
}

function releaseReadSlot(): void {
  const next = waiting.shift();
  if (next) next();
  else reads_running -= 1;
}

export function isLocalPath(reference: string | null | undefined): boolean {
  if (!reference) return false;
  return !/^(https?|data|blob):/i.test(reference);
}

/** Resolves "." and ".." segments without touching the file system; null when it climbs above the root. */
function normalizeLexically(path: string): string | null {
  return resolveDotSegments(path.replace(/\\/g, '/'));
}

function fileNameOf(reference: string): string {
  const name = reference.replace(/\\/g, '/').split('/').pop() ?? '';
  return name === '.' || name === '..' ? '' : name;
}

/** The paths a reference may be read from, in order: itself when inside the deck folder, then the asset folder's file of the same name. */
export function readablePaths(reference: string, vaultPath: string | null): string[] {
  if (!vaultPath) return [];
  const root = normalizeLexically(prismFolder(vaultPath));
  if (!root) return [];
  const paths: string[] = [];
  const candidate = reference.startsWith('/') ? normalizeLexically(reference) : normalizeLexically(`${root}/${reference}`);
  if (candidate && !reference.split(/[\\/]/).includes('..') && candidate.startsWith(`${root}/`)) paths.push(candidate);
  const name = fileNameOf(reference);
  const fallback = name ? `${root}/${PRISM_ASSETS_FOLDER}/${name}` : '';
  if (fallback && !paths.includes(fallback)) paths.push(fallback);
  return paths;
}

async function readFirst(paths: readonly string[]): Promise<{ path: string; bytes: Uint8Array } | null> {
  const environment = assetEnvironment();
  for (const path of paths) {
    try {
      return { path, bytes: await environment.readFile(path) };
    } catch {
      // the next candidate may exist
    }
  }
  return null;
}

export async function resolveImageUrl(reference: string | null | undefined): Promise<string> {
  if (!reference || reference === 'none') return '';
  if (!isLocalPath(reference)) return reference;
  const cached = blobUrlCache.get(reference);
  if (cached) return cached;
  await takeReadSlot();
  try {
    const again = blobUrlCache.get(reference);
    if (again) return again;
    const environment = assetEnvironment();
    const read = await readFirst(readablePaths(reference, environment.vaultPath()));
    if (!read) return '';
    const url = environment.createObjectUrl(read.bytes, mediaTypeForPath(read.path));
    blobUrlCache.set(reference, url);
    return url;
  } catch {
    return '';
  } finally {
    releaseReadSlot();
  }
}

export function resolveImageSync(reference: string | null | undefined): string | undefined {
  if (!reference || reference === 'none') return undefined;
  if (!isLocalPath(reference)) return reference;
  return blobUrlCache.get(reference);
}

export function cacheImageBlobUrl(reference: string, url: string): void {
  blobUrlCache.set(reference, url);
}

export async function resolveAllImages(slides: readonly Slide[]): Promise<Map<string, string>> {
  const references = new Set<string>();
  for (const slide of slides) {
    for (const reference of [slide.image, slide.bgImage, ...(slide.imageUrls ?? [])]) {
      if (reference && reference !== 'none' && isLocalPath(reference) && !blobUrlCache.has(reference)) references.add(reference);
    }
  }
  const resolved = new Map<string, string>();
  for (const reference of references) {
    const url = await resolveImageUrl(reference);
    if (url) resolved.set(reference, url);
  }
  return resolved;
}
