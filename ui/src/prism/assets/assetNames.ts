// Asset file names: "slide_<n>_<deck key>_<stamp>.<ext>", with "_unsplash" before the stamp for
// stock photos, and their parsed form for the image library.

const unsafe = /[^A-Za-z0-9_\-\u4e00-\u9fff]/g;

export function assetKey(text: string, limit: number): string {
  return text.replace(unsafe, '_').slice(0, limit);
}

export function deckKeyFromStem(stem: string | null | undefined): string {
  if (!stem) return 'unknown';
  return assetKey(stem.replace(/\.md$/i, ''), 40) || 'unknown';
}

export function titleKey(title: string | null | undefined): string {
  return (title ? assetKey(title, 30) : '') || 'deck';
}

export function assetStamp(now = new Date()): string {
  return now.toISOString().replace(/[:.]/g, '-');
}

/** Back from "2025-01-02T03-04-05-678Z" to an ISO time. */
export function stampToIso(stamp: string): string {
  return stamp.replace(/T(\d{2})-(\d{2})-(\d{2})-(\d+)/, 'T$1:$2:$3.$4');
}

export function stampToMs(stamp: string): number {
  const ms = Date.parse(stampToIso(stamp));
  return Number.isNaN(ms) ? 0 : ms;
}

const image_extensions = ['.png', '.jpg', '.jpeg', '.webp', '.gif'];

export function generatedImageExtension(url: string): string {
  const path = url.split(/[?#]/)[0] ?? '';
  const segment = path.slice(path.lastIndexOf('/') + 1).toLowerCase();
  if (!image_extensions.some((extension) => segment.includes(extension))) return 'png';
  return segment.slice(segment.lastIndexOf('.') + 1);
}

export function mediaTypeForPath(path: string): string {
  const extension = path.slice(path.lastIndexOf('.') + 1).toLowerCase();
  switch (extension) {
    case 'jpg':
    case 'jpeg':
      return 'image/jpeg';
    case 'webp':
      return 'image/webp';
    case 'gif':
      return 'image/gif';
    case 'svg':
      return 'image/svg+xml';
    default:
      return 'image/png';
  }
}

export interface ParsedAssetName {
  filename: string;
  fullPath: string;
  slideIndex: number;
  deckId: string;
  source: 'ai' | 'unsplash';
  timestamp: string;
  timestampMs: number;
}

const with_deck = /^slide_(\d+)_(.+?)(_unsplash)?_(\d{4}-\d{2}-\d{2}T[\d-]+Z?)\.(\w+)$/;
const without_deck = /^slide_(\d+)_(\d{4}-\d{2}-\d{2}T[\d-]+Z?)\.(\w+)$/;

export function parseAssetFileName(filename: string, folder: string): ParsedAssetName | null {
  const fullPath = `${folder.replace(/\/+$/, '')}/${filename}`;
  const named = with_deck.exec(filename);
  if (named) {
    const deck_part = named[2] ?? '';
    const is_stock = named[3] !== undefined || deck_part === 'unsplash';
    const readable = deck_part.replace(/_/g, ' ').trim();
    const stamp = named[4] ?? '';
    return {
      filename,
      fullPath,
      slideIndex: Number(named[1]),
      deckId: readable === '' || deck_part === 'unsplash' ? 'Ungrouped' : readable,
      source: is_stock ? 'unsplash' : 'ai',
      timestamp: stamp,
      timestampMs: stampToMs(stamp),
    };
  }
  const bare = without_deck.exec(filename);
  if (!bare) return null;
  const stamp = bare[2] ?? '';
  return { filename, fullPath, slideIndex: Number(bare[1]), deckId: 'Ungrouped', source: 'ai', timestamp: stamp, timestampMs: stampToMs(stamp) };
}
