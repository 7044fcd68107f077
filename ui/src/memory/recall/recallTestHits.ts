// For tests: recall hits built with defaults, and a media bucket by extension like the search
// feature's, so each case names only what it is about.

import type { RecallHit } from '../../shell';
import type { RecallModality } from './recallTypes';

export function hit(path: string, extra: Partial<RecallHit> = {}): RecallHit {
  return { file_path: path, filename: path.split('/').pop(), title: null, snippet: '', media_type: 'text', ...extra };
}

export function crystal(path: string, domain: readonly string[], createdAt?: string): RecallHit {
  return hit(path, { crystal_meta: { domain: [...domain], ...(createdAt !== undefined ? { created_at: createdAt } : {}) } });
}

export function testBucket(recallHit: RecallHit): RecallModality {
  if (/\.(png|jpe?g|webp)$/i.test(recallHit.file_path)) return 'image';
  if (/\.(mp3|m4a|wav)$/i.test(recallHit.file_path)) return 'audio';
  if (/\.(mp4|mov|webm)$/i.test(recallHit.file_path)) return 'video';
  return 'document';
}
