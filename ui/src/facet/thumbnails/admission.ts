// Which bucket a tile asks for and whether it is admitted at all.

import type { FacetTileAdmission } from './FacetLibraryThumbnailScheduler';

/** The library never asks for more than 1024: a tile is never that large on screen. */
export function thumbnailBucketForBounds(width: number, height: number, devicePixelRatio = 1): number | null {
  if (!(width > 0) || !(height > 0)) return null;
  const n = Math.ceil(Math.max(width, height) * Math.max(1, devicePixelRatio || 1));
  if (n <= 128) return 128;
  if (n <= 256) return 256;
  if (n <= 512) return 512;
  return 1024;
}

export function thumbnailAdmissionPriority(priority: string, visible: boolean, near: boolean): FacetTileAdmission | null {
  if (priority === 'inspector') return near ? 'inspector' : null;
  if (visible) return 'visible';
  return near ? 'nearby' : null;
}

/** A mounted row is always near; it is visible when it crosses the viewport. */
export function virtualRowThumbnailAdmission(row: { offsetTop: number; height: number }, scrollTop: number, viewportHeight: number): 'visible' | 'nearby' {
  const bottom = row.offsetTop + row.height;
  const viewportBottom = scrollTop + Math.max(1, viewportHeight);
  return bottom >= scrollTop && row.offsetTop <= viewportBottom ? 'visible' : 'nearby';
}
