// What a tool step touched, kept so the user can check it later: vault files (with the place and
// the revision seen at the time) and messages of a conversation (by ordinal, with the hashes the
// Context Atlas gave them).
//
// Invariants:
// 1. A reference that leaves this module names a safe vault-relative path, or a chat ordinal in
//    exactly its form; nothing read back from a note or a flow record is trusted before that.
// 2. A step keeps at most `STEP_REFS_MAX_COUNT` references and their compact JSON is at most
//    `STEP_REFS_MAX_BYTES` of UTF-8; references are kept in order until either bound would be
//    passed, so what a step shows is always the first of what it found.

export const STEP_REFS_MAX_COUNT = 20;
export const STEP_REFS_MAX_BYTES = 32 * 1024;

export type StepLocator =
  | { readonly kind: 'whole_file' }
  | { readonly kind: 'text'; readonly char_range: readonly [number, number] }
  | { readonly kind: 'pdf'; readonly page_range: readonly [number, number] }
  | { readonly kind: 'audio'; readonly ms_range: readonly [number, number] }
  | { readonly kind: 'video'; readonly frame_range?: readonly [number, number]; readonly ms_range?: readonly [number, number] }
  | { readonly kind: 'image'; readonly bbox: readonly [number, number, number, number] };

export interface VaultStepRef {
  readonly path: string;
  readonly label?: string;
  readonly locator?: StepLocator;
  readonly revision?: string;
}

export interface ChatOrdinalStepRef {
  readonly kind: 'chat_ordinal';
  readonly chat_filename: string;
  readonly context_session_id: string;
  readonly conversation_ref_sha256: string;
  readonly ordinal: number;
  readonly message_content_sha256: string;
  readonly source_prefix_sha256_through_ordinal: string;
  readonly entry_id?: string;
  readonly label?: string;
}

export type StepRef = VaultStepRef | ChatOrdinalStepRef;

export const isChatOrdinalRef = (ref: StepRef): ref is ChatOrdinalStepRef => (ref as { kind?: unknown }).kind === 'chat_ordinal';

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

function numbers<N extends number>(value: unknown, count: N): number[] | null {
  return Array.isArray(value) && value.length === count && value.every(finite) ? [...(value as number[])] : null;
}

const pair = (value: unknown) => numbers(value, 2) as [number, number] | null;

/** The locator in one of its kept forms, or null (anything else is dropped). */
export function sanitizeStepLocator(value: unknown): StepLocator | null {
  if (!isRecord(value)) return null;
  switch (value.kind) {
    case 'whole_file':
      return { kind: 'whole_file' };
    case 'text': {
      const range = pair(value.char_range);
      return range ? { kind: 'text', char_range: range } : null;
    }
    case 'pdf': {
      const range = pair(value.page_range);
      return range ? { kind: 'pdf', page_range: range } : null;
    }
    case 'audio': {
      const range = pair(value.ms_range);
      return range ? { kind: 'audio', ms_range: range } : null;
    }
    case 'video': {
      // A range that is present but out of shape drops the whole locator: a half-kept place
      // would point somewhere the step never saw.
      const frames = value.frame_range === undefined ? undefined : pair(value.frame_range);
      const ms = value.ms_range === undefined ? undefined : pair(value.ms_range);
      if (frames === null || ms === null || (frames === undefined && ms === undefined)) return null;
      return { kind: 'video', ...(frames ? { frame_range: frames } : {}), ...(ms ? { ms_range: ms } : {}) };
    }
    case 'image': {
      const box = numbers(value.bbox, 4) as [number, number, number, number] | null;
      return box ? { kind: 'image', bbox: box } : null;
    }
    default:
      return null;
  }
}

export function isSafeVaultRelativePath(path: unknown): path is string {
  if (typeof path !== 'string' || path === '' || path.length > 2048) return false;
  if (path.startsWith('/') || path.includes('\\') || path.includes('\0')) return false;
  return path.split('/').every((segment) => segment !== '' && segment !== '.' && segment !== '..');
}

/** The path relative to the vault root, or null when it is not one the vault can be trusted with. */
export function toTrustedVaultRelativePath(vaultRoot: string, path: unknown): string | null {
  if (typeof path !== 'string' || path === '' || path.includes('\\') || path.includes('\0')) return null;
  if (path.split('/').includes('..')) return null;
  const root = vaultRoot.replace(/\/+$/, '');
  if (!root.startsWith('/')) return null;
  let relative = path;
  if (path.startsWith('/')) {
    if (!path.startsWith(`${root}/`)) return null;
    relative = path.slice(root.length + 1);
  }
  return isSafeVaultRelativePath(relative) ? relative : null;
}

const hex = (length: number) => new RegExp(`^[0-9a-f]{${length}}$`);
const sha256_form = hex(64);
const session_form = /^ctxs_[0-9a-f]{32}$/;
const entry_form = /^ctxe_[0-9a-f]{40}$/;

/** A bare history note name: ends ".md", no folder separators, no NUL. */
export function isChatFilename(value: unknown): value is string {
  return typeof value === 'string' && value.length > 3 && value.endsWith('.md') && !/[/\\\0]/.test(value);
}

export function sanitizeChatOrdinalRef(value: unknown): ChatOrdinalStepRef | null {
  if (!isRecord(value) || value.kind !== 'chat_ordinal') return null;
  const { chat_filename, context_session_id, conversation_ref_sha256, ordinal, message_content_sha256, source_prefix_sha256_through_ordinal } = value;
  if (!isChatFilename(chat_filename)) return null;
  if (typeof context_session_id !== 'string' || !session_form.test(context_session_id)) return null;
  if (typeof conversation_ref_sha256 !== 'string' || !sha256_form.test(conversation_ref_sha256)) return null;
  if (typeof ordinal !== 'number' || !Number.isSafeInteger(ordinal) || ordinal < 1) return null;
  if (typeof message_content_sha256 !== 'string' || !sha256_form.test(message_content_sha256)) return null;
  if (typeof source_prefix_sha256_through_ordinal !== 'string' || !sha256_form.test(source_prefix_sha256_through_ordinal)) return null;
  return {
    kind: 'chat_ordinal',
    chat_filename,
    context_session_id,
    conversation_ref_sha256,
    ordinal,
    message_content_sha256,
    source_prefix_sha256_through_ordinal,
    ...(typeof value.entry_id === 'string' && entry_form.test(value.entry_id) ? { entry_id: value.entry_id } : {}),
    ...(typeof value.label === 'string' && value.label !== '' ? { label: value.label } : {}),
  };
}

export function sanitizeVaultStepRef(value: unknown): VaultStepRef | null {
  if (!isRecord(value) || !isSafeVaultRelativePath(value.path)) return null;
  const locator = sanitizeStepLocator(value.locator);
  return {
    path: value.path,
    ...(typeof value.label === 'string' && value.label !== '' ? { label: value.label } : {}),
    ...(locator ? { locator } : {}),
    ...(typeof value.revision === 'string' && value.revision !== '' ? { revision: value.revision } : {}),
  };
}

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

/** The first references that fit both bounds, in order. */
export function gateStepRefs(refs: readonly StepRef[]): StepRef[] {
  const kept: StepRef[] = [];
  // The compact JSON of the list: brackets, the items, and a comma between each two.
  let bytes = 2;
  for (const ref of refs) {
    if (kept.length >= STEP_REFS_MAX_COUNT) break;
    const added = utf8Length(JSON.stringify(ref)) + (kept.length > 0 ? 1 : 0);
    if (bytes + added > STEP_REFS_MAX_BYTES) break;
    bytes += added;
    kept.push(ref);
  }
  return kept;
}

/** References read back from a note or a record: the valid ones, bounded; null when it is not a list. */
export function sanitizePersistedStepRefs(value: unknown): StepRef[] | null {
  if (!Array.isArray(value)) return null;
  const refs = value.map((entry) => (isRecord(entry) && entry.kind === 'chat_ordinal' ? sanitizeChatOrdinalRef(entry) : sanitizeVaultStepRef(entry)));
  return gateStepRefs(refs.filter((ref): ref is StepRef => ref !== null));
}

/** The last segment of a vault path. */
export const lastSegment = (path: string) => path.slice(path.lastIndexOf('/') + 1);
