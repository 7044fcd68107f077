// Slide images for files that leave the app (standalone HTML, print pages, PowerPoint, share
// links). A deck names its images, and a deck may come from elsewhere (synced, pasted), so a
// reference must not pull an arbitrary file into a public page: local files are read only
// inside the vault's deck folder (then its asset folder by file name), through the decks'
// confined resolver, and remote images only over https. Every failure gives nothing.

import { assetEnvironment, mediaTypeForPath, readablePaths, type AssetEnvironment } from '../assets';

const toBase64 = (bytes: Uint8Array) => {
  let text = '';
  for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  return btoa(text);
};

const dataUri = (bytes: Uint8Array, type: string) => `data:${type};base64,${toBase64(bytes)}`;

/** The absolute path of a shell asset URL ("asset://localhost/<encoded path>" or "https://asset.localhost/…"). */
export function assetUrlPath(reference: string): string | null {
  const match = /^(?:asset:\/\/localhost|https?:\/\/asset\.localhost)(\/[^?#]*)/i.exec(reference);
  if (!match?.[1]) return null;
  try {
    return decodeURIComponent(match[1]);
  } catch {
    return null;
  }
}

async function readConfined(reference: string, files: AssetEnvironment): Promise<string | null> {
  for (const path of readablePaths(reference, files.vaultPath())) {
    try {
      return dataUri(await files.readFile(path), mediaTypeForPath(path));
    } catch {
      // the next candidate may exist
    }
  }
  return null;
}

async function fetchAsDataUri(url: string, files: AssetEnvironment): Promise<string | null> {
  try {
    const response = await files.fetch(url);
    if (!response.ok) return null;
    const bytes = new Uint8Array(await response.arrayBuffer());
    const type = response.headers.get('Content-Type')?.split(';')[0]?.trim() || mediaTypeForPath(url.split(/[?#]/)[0] ?? '');
    return dataUri(bytes, type);
  } catch {
    return null;
  }
}

/** A slide image as a data URI, or null when it cannot (or may not) be had. */
export async function resolveExportImage(reference: string | null | undefined, files: AssetEnvironment = assetEnvironment()): Promise<string | null> {
  if (!reference || reference === 'none') return null;
  const text = reference.trim();
  if (/^data:image\//i.test(text)) return text;
  const asset = assetUrlPath(text);
  if (asset !== null) return readConfined(asset, files);
  if (/^blob:/i.test(text)) return fetchAsDataUri(text, files);
  if (/^https:\/\//i.test(text)) return fetchAsDataUri(text, files);
  if (/^[a-z][a-z0-9+.-]*:/i.test(text)) return null;
  return readConfined(text, files);
}
