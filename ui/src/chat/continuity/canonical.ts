// Canonical JSON and the hashes of the context atlas. Every record, id and proof of the atlas is
// a SHA-256 of canonical JSON: objects with their keys in UTF-16 code unit order (recursively),
// arrays in their order, compact text. The remote service derives the same ids from the same
// rules, so a value that could be written two ways (a non-finite number, undefined, a function)
// is refused instead of silently normalised.

export interface ContextMessage {
  readonly role: 'user' | 'assistant';
  readonly content: string;
}

export function canonicalValue(value: unknown): unknown {
  if (value === null || typeof value === 'string' || typeof value === 'boolean') return value;
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) throw new Error('Atlas canonical value holds a non-finite number');
    return value;
  }
  if (Array.isArray(value)) return value.map(canonicalValue);
  if (typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype) {
    const out: Record<string, unknown> = {};
    // The default sort compares UTF-16 code units, which is the order the service uses.
    for (const key of Object.keys(value).sort()) out[key] = canonicalValue((value as Record<string, unknown>)[key]);
    return out;
  }
  throw new Error('Atlas canonical value is not JSON');
}

export function canonicalJson(value: unknown): string {
  return JSON.stringify(canonicalValue(value));
}

const hex = (bytes: ArrayBuffer) => Array.from(new Uint8Array(bytes), (byte) => byte.toString(16).padStart(2, '0')).join('');

export async function sha256Text(text: string): Promise<string> {
  return hex(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)));
}

/** The hash of a run of messages: of their {content, role} list; the empty list has its own. */
export function canonicalContextMessagesSha256(messages: readonly ContextMessage[]): Promise<string> {
  return sha256Text(canonicalJson(messages.map(({ content, role }) => ({ content, role }))));
}

/** Messages `start`..`end` (1-based, inclusive). */
export function messageRange(messages: readonly ContextMessage[], start: number, end: number): ContextMessage[] {
  return messages.slice(start - 1, end);
}

// An absolute home-folder or volume path (after the start, white space, a quote, "(" or "<"): atlas
// records hold vault-relative references only, so such a text never goes into one.
const host_absolute_path = /(?:^|[\s"'(<])(?:\/(?:Users|home|private|Volumes)\/.|[A-Za-z]:\\(?:Users|Documents and Settings)\\)/i;

export function holdsHostAbsolutePath(text: string): boolean {
  return host_absolute_path.test(text);
}

export const SHA256_HEX = /^[0-9a-f]{64}$/;

export function isSha256Hex(value: unknown): value is string {
  return typeof value === 'string' && SHA256_HEX.test(value);
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** True when `value` has exactly the keys `required`, plus any of `optional`. */
export function hasExactKeys(value: Record<string, unknown>, required: readonly string[], optional: readonly string[] = []): boolean {
  const keys = Object.keys(value);
  return required.every((key) => key in value) && keys.every((key) => required.includes(key) || optional.includes(key));
}

export function isNonNegativeInteger(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

export function isPositiveInteger(value: unknown): value is number {
  return isNonNegativeInteger(value) && value >= 1;
}

export function isNonBlankText(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== '';
}

export function codePoints(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

export function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}
