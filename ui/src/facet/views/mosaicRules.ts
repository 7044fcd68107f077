// Geometry of the library's justified mosaic and the viewer's zoom, kept apart from the
// components so the rules can be checked on their own.

export const MOSAIC_GAP = 8;
export const MAX_MOUNTED_LIBRARY_MEDIA = 120;

export interface MosaicItem {
  readonly assetId: string;
  readonly width: number | null;
  readonly height: number | null;
}

export interface MosaicRow<T extends MosaicItem = MosaicItem> {
  readonly assets: readonly T[];
  readonly fractions: readonly number[];
  readonly height: number;
  readonly contentHeight: number;
  readonly contentWidth: number;
  readonly offsetTop: number;
}

export function aspectRatio(item: { width: number | null; height: number | null }): number {
  const { width, height } = item;
  if (width === null || height === null || !(width > 0) || !(height > 0)) return 1;
  return Math.min(10, Math.max(0.1, width / height));
}

export function mosaicTargetPerRow(width: number): number {
  return Math.max(2, Math.min(14, width / 240));
}

export function buildMosaicRows<T extends MosaicItem>(assets: readonly T[], target: number, width: number, gap = MOSAIC_GAP): MosaicRow<T>[] {
  const t = Math.max(1, target);
  const perRow = Math.max(2, Math.min(12, Math.ceil(t / 1.35)));
  const slot = Math.max(132, Math.min(320, Math.round(width / t)));
  const rows: MosaicRow<T>[] = [];
  let offset = 0;
  for (let start = 0; start < assets.length; start += perRow) {
    const members = assets.slice(start, start + perRow);
    const ratios = members.map(aspectRatio);
    const sum = ratios.reduce((a, b) => a + b, 0);
    const usable = Math.max(1, width - (members.length - 1) * gap);
    const contentHeight = Math.max(1, Math.min(slot, usable / sum));
    rows.push({
      assets: members,
      fractions: ratios.map((ratio) => ratio / sum),
      height: slot,
      contentHeight,
      contentWidth: Math.min(width, contentHeight * sum + (members.length - 1) * gap),
      offsetTop: offset,
    });
    offset += slot + gap;
  }
  return rows;
}

export function mosaicTileWidth(row: MosaicRow, index: number): number {
  return Math.max(1, (row.contentWidth - (row.assets.length - 1) * MOSAIC_GAP) * (row.fractions[index] ?? 0));
}

/** The tile to focus for an arrow key, as an index into the flat list; the same index when there is none. */
export function mosaicRowNavigationTarget(rows: readonly MosaicRow[], index: number, key: string): number {
  const total = rows.reduce((sum, row) => sum + row.assets.length, 0);
  if (key === 'ArrowLeft') return Math.max(0, index - 1);
  if (key === 'ArrowRight') return Math.min(total - 1, index + 1);
  if (key !== 'ArrowUp' && key !== 'ArrowDown') return index;
  let first = 0;
  let rowIndex = -1;
  for (let r = 0; r < rows.length; r += 1) {
    if (index < first + rows[r]!.assets.length) {
      rowIndex = r;
      break;
    }
    first += rows[r]!.assets.length;
  }
  if (rowIndex < 0) return index;
  const centre = (row: MosaicRow, at: number) => row.fractions.slice(0, at).reduce((a, b) => a + b, 0) + row.fractions[at]! / 2;
  const here = centre(rows[rowIndex]!, index - first);
  const targetRow = key === 'ArrowUp' ? rowIndex - 1 : rowIndex + 1;
  if (targetRow < 0 || targetRow >= rows.length) return index;
  const targetFirst = key === 'ArrowUp' ? first - rows[targetRow]!.assets.length : first + rows[rowIndex]!.assets.length;
  const row = rows[targetRow]!;
  let best = 0;
  for (let i = 1; i < row.assets.length; i += 1) if (Math.abs(centre(row, i) - here) < Math.abs(centre(row, best) - here)) best = i;
  return targetFirst + best;
}

export function mosaicTargetScrollTop(rowTop: number, viewportHeight: number): number {
  return Math.max(0, rowTop - Math.max(1, viewportHeight) / 2);
}

// ---- Viewer ----

export const FACET_VIEWER_MAX_ACTUAL_SIDE = 4096;

export type ViewerMode = 'fit' | 'actual_size' | 'zoomed';

export function supportsFacetViewerActualSize(asset: { mediaType: string; width: number | null; height: number | null }): boolean {
  const { width, height } = asset;
  if (asset.mediaType !== 'image' || width === null || height === null) return false;
  if (!Number.isFinite(width) || !Number.isFinite(height) || width <= 0 || height <= 0) return false;
  return Math.max(width, height) <= FACET_VIEWER_MAX_ACTUAL_SIDE;
}

/** Why 1:1 is refused, or null when it is offered. */
export function actualSizeRefusal(asset: { width: number | null; height: number | null }): 'unknown' | 'exceeds' | null {
  const { width, height } = asset;
  if (width === null || height === null || !(width > 0) || !(height > 0)) return 'unknown';
  return Math.max(width, height) > FACET_VIEWER_MAX_ACTUAL_SIDE ? 'exceeds' : null;
}

/** The next zoom factor in "zoomed" mode, from the current base, two decimals, within 0.1 .. 8. */
export function nextViewerZoom(mode: ViewerMode, zoom: number, fitZoom: number, direction: 1 | -1): number {
  const base = mode === 'fit' ? fitZoom : mode === 'actual_size' ? 1 : zoom;
  const next = Math.round((base + 0.25 * direction) * 100) / 100;
  return Math.min(8, Math.max(0.1, next));
}

export function viewerZoomReadout(mode: ViewerMode, zoom: number): string | null {
  return mode === 'fit' ? null : `${Math.round((mode === 'actual_size' ? 1 : zoom) * 100)}%`;
}

export function viewerImageFitZoom(stage: { width: number; height: number }, source: { width: number; height: number }, devicePixelRatio: number): number {
  const r = Math.max(1, devicePixelRatio || 1);
  return Math.min(stage.width / (source.width / r), stage.height / (source.height / r));
}

export function viewerImageDisplaySize(
  mode: ViewerMode,
  zoom: number,
  stage: { width: number; height: number },
  source: { width: number; height: number } | null,
  devicePixelRatio: number,
): { width: number; height: number } | null {
  if (!source || !(source.width > 0) || !(source.height > 0)) return null;
  const r = Math.max(1, devicePixelRatio || 1);
  if (mode === 'actual_size') return { width: source.width / r, height: source.height / r };
  if (mode === 'zoomed') return { width: (source.width / r) * Math.max(0.1, zoom), height: (source.height / r) * Math.max(0.1, zoom) };
  const scale = Math.min(stage.width / source.width, stage.height / source.height);
  return { width: source.width * scale, height: source.height * scale };
}

export function viewerImageBucket(
  mode: ViewerMode,
  zoom: number,
  asset: { width: number | null; height: number | null },
  stage: { width: number; height: number },
  devicePixelRatio: number,
): number {
  const factor = mode === 'zoomed' ? zoom : 1;
  let n: number;
  if (mode !== 'fit' && asset.width !== null && asset.height !== null && asset.width > 0 && asset.height > 0)
    n = Math.ceil(Math.max(asset.width, asset.height) * Math.max(0.1, factor));
  else n = Math.ceil(Math.max(stage.width, stage.height) * Math.max(1, devicePixelRatio || 1) * Math.max(1, factor));
  for (const bucket of [256, 512, 1024, 2048]) if (n <= bucket) return bucket;
  return 4096;
}

export function boundedFacetViewerSeek(position: number, duration: number | null): number {
  if (!Number.isFinite(position) || duration === null || !Number.isFinite(duration) || duration <= 0) return 0;
  return Math.min(duration, Math.max(0, position));
}

export function viewerVideoFailureCode(mediaErrorCode: number | undefined): string {
  switch (mediaErrorCode) {
    case 1:
      return 'FACET_MEDIA_VIDEO_ABORTED';
    case 2:
      return 'FACET_MEDIA_VIDEO_NETWORK_FAILED';
    case 3:
      return 'FACET_MEDIA_VIDEO_DECODE_FAILED';
    case 4:
      return 'FACET_MEDIA_VIDEO_SOURCE_NOT_SUPPORTED';
    default:
      return 'FACET_MEDIA_VIDEO_LOAD_FAILED';
  }
}

export function facetViewerVideoSource(url: string): string {
  return `${url}#t=0.001`;
}

export function formatMediaTime(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** "fac_asset_" and "fac_run_" dropped; more than 13 characters shown as first 8, "…", last 4. */
export function facetShortId(id: string): string {
  const bare = id.replace(/^fac_(asset|run)_/, '');
  return bare.length > 13 ? `${bare.slice(0, 8)}…${bare.slice(-4)}` : bare;
}

export function formatFacetSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}
