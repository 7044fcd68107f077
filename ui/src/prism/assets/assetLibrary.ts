// Writing and listing deck images: downloads of generated images into the asset folder, the
// repair of references stored as object URLs (they die with the window), and the image list.

import { SLIDE_SEPARATOR } from '../deck/parse';
import { assetEnvironment, assetsFolder } from './assetFiles';
import { assetStamp, deckKeyFromStem, generatedImageExtension, mediaTypeForPath, stampToMs } from './assetNames';
import { cacheImageBlobUrl, resolveImageUrl } from './imageResolver';

const image_file = /\.(png|jpe?g|webp|gif)$/i;
const listed_file = /\.(png|jpe?g|webp|gif|svg)$/i;

async function assetNames(folder: string, pattern: RegExp): Promise<string[] | null> {
  const environment = assetEnvironment();
  if (!(await environment.exists(folder))) return null;
  const entries = await environment.readDir(folder);
  return entries.filter((entry) => !entry.isDirectory && pattern.test(entry.name)).map((entry) => entry.name);
}

export async function repairBlobUrls(text: string, vaultPath: string, deckFileName: string | null | undefined): Promise<{ text: string; count: number }> {
  const unchanged = { text, count: 0 };
  try {
    if (!text.includes('blob:') || !deckFileName) return unchanged;
    const folder = assetsFolder(vaultPath);
    const names = await assetNames(folder, image_file);
    if (!names || names.length === 0) return unchanged;
    const key = deckKeyFromStem(deckFileName.split('/').pop());
    const newest = new Map<number, string>();
    for (const name of names) {
      const match = /^slide_(\d+)_(.+)_([^_]+)\.[^.]+$/.exec(name);
      if (!match || match[2] !== key) continue;
      const number = Number(match[1]);
      const chosen = newest.get(number);
      if (chosen === undefined || name > chosen) newest.set(number, name);
    }
    const block = /^---\n[\s\S]*?\n---\n?/.exec(text);
    if (!block) return unchanged;
    const parts = text.slice(block[0].length).split(SLIDE_SEPARATOR);
    let count = 0;
    const repaired = parts.map((part, part_idx) => {
      const asset = newest.get(part_idx + 1);
      if (!asset || !part.includes('blob:')) return part;
      const next = part.replace(/<!--\s*image\s*:\s*blob:[^\s]*\s*-->/g, () => `<!-- image: ${folder}/${asset} -->`);
      if (next !== part) count += 1;
      return next;
    });
    return count === 0 ? unchanged : { text: block[0] + repaired.join(SLIDE_SEPARATOR), count };
  } catch {
    return unchanged;
  }
}

/** How a stock photo is named and recorded instead of a generated image. */
export interface DownloadNaming {
  /** The name's key in place of the deck key (a stock photo's title key). */
  readonly nameKey?: string;
  /** The record's `deckId` in place of the deck stem. */
  readonly deckId?: string | null;
  /** Further record fields (the photographer and the photo id). */
  readonly extra?: Readonly<Record<string, unknown>>;
}

export async function _downloadImageToLocal(
  url: string,
  slideIndex: number,
  vaultPath: string,
  deckStem: string | null,
  source: 'ai' | 'unsplash' = 'ai',
  prompt: string | null = null,
  naming: DownloadNaming = {},
): Promise<string | null> {
  const environment = assetEnvironment();
  try {
    const response = await environment.fetch(url);
    if (!response.ok) return null;
    const bytes = new Uint8Array(await response.arrayBuffer());
    const folder = assetsFolder(vaultPath);
    await environment.mkdir(folder).catch(() => undefined);
    const marker = source === 'unsplash' ? '_unsplash' : '';
    const base = `slide_${slideIndex + 1}_${naming.nameKey ?? deckKeyFromStem(deckStem)}${marker}_${assetStamp()}`;
    const extension = source === 'unsplash' ? 'jpg' : generatedImageExtension(url);
    const path = `${folder}/${base}.${extension}`;
    await environment.writeFile(path, bytes);
    const meta = {
      prompt,
      source,
      deckId: naming.deckId !== undefined ? naming.deckId : deckStem,
      slideIndex,
      createdAt: new Date().toISOString(),
      ...naming.extra,
    };
    await environment.writeTextFile(`${folder}/${base}.meta.json`, JSON.stringify(meta)).catch(() => undefined);
    cacheImageBlobUrl(path, environment.createObjectUrl(bytes, mediaTypeForPath(path)));
    return path;
  } catch {
    return null;
  }
}

export interface AssetImage {
  name: string;
  path: string;
  url?: string;
}

const stamp_at_end = /_(\d{4}-\d{2}-\d{2}T[\d-]+Z?)\.\w+$/;

function compareAssets(a: string, b: string): number {
  const stamp_a = stamp_at_end.exec(a)?.[1];
  const stamp_b = stamp_at_end.exec(b)?.[1];
  if (stamp_a && stamp_b) return stampToMs(stamp_b) - stampToMs(stamp_a);
  return b.localeCompare(a);
}

export async function listAssetImages(vaultPath: string, batchSize: number, onProgress: (images: AssetImage[]) => void): Promise<AssetImage[] | null> {
  const folder = assetsFolder(vaultPath);
  const names = await assetNames(folder, listed_file);
  if (!names) return null;
  const images: AssetImage[] = names.sort(compareAssets).map((name) => ({ name, path: `${folder}/${name}` }));
  onProgress([...images]);
  const size = Math.max(1, batchSize);
  for (let start = 0; start < images.length; start += size) {
    const batch = images.slice(start, start + size);
    const urls = await Promise.all(batch.map((image) => resolveImageUrl(image.path)));
    urls.forEach((url, offset) => {
      const image = images[start + offset];
      if (image && url) image.url = url;
    });
    onProgress(images.map((image) => ({ ...image })));
  }
  return images;
}
