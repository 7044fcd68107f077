// Shared rules of the thumbnail schedulers: the size buckets, codes read from failures, and
// the counter that names the UI's cancellable media requests.

export const FACET_THUMBNAIL_BUCKETS = [128, 256, 512, 1024, 2048, 4096] as const;

/** The first "FACET_" word of an error's message, or the fallback. */
export function facetErrorCode(error: unknown, fallback = 'FACET_MEDIA_REQUEST_FAILED'): string {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : String((error as { message?: unknown })?.message ?? '');
  const match = /FACET_[A-Z0-9_]+/.exec(text);
  return match ? match[0] : fallback;
}

/** The next smaller bucket, or null below 128. */
export function smallerBucket(bucket: number, floor = 128): number | null {
  const index = FACET_THUMBNAIL_BUCKETS.indexOf(bucket as (typeof FACET_THUMBNAIL_BUCKETS)[number]);
  if (index <= 0) return null;
  const next = FACET_THUMBNAIL_BUCKETS[index - 1]!;
  return next >= floor ? next : null;
}

let mediaRequestSequence = 0;

/** "facet_" + purpose + "_" + the time in ms + "_" + a page-wide sequence number. */
export function nextMediaRequestId(purpose: string): string {
  mediaRequestSequence = (mediaRequestSequence + 1) % Number.MAX_SAFE_INTEGER;
  return `facet_${purpose}_${Date.now()}_${mediaRequestSequence}`;
}

export function opaqueChars(text: string): string {
  return text.replace(/[^A-Za-z0-9_-]/g, '');
}
