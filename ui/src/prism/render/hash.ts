// 32-bit FNV-1a over UTF-16 code units: each whole unit is XORed in, not its bytes, so the
// hashes match those the generation service stored beside the deck.

export function fnv1a(text: string): string {
  let hash = 2166136261;
  for (let unit_idx = 0; unit_idx < text.length; unit_idx += 1) {
    hash ^= text.charCodeAt(unit_idx);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return (hash >>> 0).toString(36);
}

export const FIELD_SEP = '\u001f';
