// How the context atlas writes the vault: through the shell's scoped file access only, never
// flushed, and never by overwriting what another window or device wrote. Several pages and
// devices may write one conversation's folder at once and no lock is taken, so every write is
// one of three disciplines:
//   1. append-only (`atomicWriteNew`): a file is written once; an existing one must already hold
//      exactly the new text;
//   2. compare-and-swap of the manifest (`compareAndSwap`): the file must still hold the text
//      that was read; a real divergence is recorded as a conflict instead of overwritten;
//   3. derived files (`compareAndSwapDerivedFile`): rebuilt from the note, replaced only while
//      they still hold what was read.
// Each publishes a temporary `<path>.tmp-<UUID>` by rename and removes it on every path; a
// crash can leave one behind, which no reader takes for a record (they read named files only).
//
// Records are Markdown files with an empty body and YAML front matter written from the canonical
// (key-sorted) object, so the same record always gives the same bytes: compare-and-swap compares
// whole texts.

import { parse, stringify } from 'yaml';
import { canonicalJson, canonicalValue, holdsHostAbsolutePath, isNonNegativeInteger, isRecord, isSha256Hex, sha256Text } from './canonical';
import { nextLogicalTimestamp } from './atlasMessages';

/** The shell's file access as the atlas uses it; `shellFS` in the page. */
export interface AtlasFiles {
  exists(path: string): Promise<boolean>;
  readFile(path: string): Promise<string>;
  writeFile(path: string, text: string): Promise<void>;
  makeFolder(path: string): Promise<void>;
  rename(from: string, to: string): Promise<void>;
  remove(path: string): Promise<void>;
  /** The files (not folders) directly inside `folder`; empty for a missing one. */
  listFiles(folder: string, recursive?: boolean): Promise<string[]>;
  /**
   * A text that changes whenever the file at `path` is written again, by anyone, and that a
   * rename carries along; null when there is none to be had (then the file is read instead).
   */
  fileIdentity?(path: string): Promise<string | null>;
}

export interface WriteWords {
  readonly changed: string;
  readonly raced: string;
}

export const ATLAS_WORDS: WriteWords = { changed: 'append-only Atlas record changed', raced: 'append-only Atlas record raced' };
export const CONTEXT_WORDS: WriteWords = { changed: 'append-only context record changed', raced: 'append-only context record raced' };

const parentOf = (path: string) => path.slice(0, path.lastIndexOf('/'));

export async function readOptional(files: AtlasFiles, path: string): Promise<string | null> {
  if (!(await files.exists(path))) return null;
  return files.readFile(path);
}

/**
 * A temporary file beside `path` that is published by renaming it into place, and discarded
 * (in a `finally`) on every other path. Once renamed it is gone, so discarding it asks nothing:
 * each question is one more crossing of the bridge.
 */
function temporaryBeside(files: AtlasFiles, path: string) {
  const temporary = `${path}.tmp-${crypto.randomUUID()}`;
  let renamed = false;
  return {
    path: temporary,
    async publish(): Promise<void> {
      await files.rename(temporary, path);
      renamed = true;
    },
    async discard(): Promise<void> {
      if (renamed) return;
      try {
        if (await files.exists(temporary)) await files.remove(temporary);
      } catch {
        // A leftover temporary file is never read as a record.
      }
    },
  };
}

/** Writes `text` once at `path`; a replay of the same text is a success, other text an error. */
export async function atomicWriteNew(files: AtlasFiles, path: string, text: string, words: WriteWords = ATLAS_WORDS): Promise<void> {
  const existing = await readOptional(files, path);
  if (existing !== null) {
    if (existing === text) return;
    throw new Error(`${words.changed}: ${path}`);
  }
  await files.makeFolder(parentOf(path));
  const temporary = temporaryBeside(files, path);
  try {
    await files.writeFile(temporary.path, text);
    const raced = await readOptional(files, path);
    if (raced !== null) {
      if (raced === text) return;
      throw new Error(`${words.raced}: ${path}`);
    }
    await temporary.publish();
  } finally {
    await temporary.discard();
  }
}

const identityOf = (files: AtlasFiles, path: string) => files.fileIdentity?.(path) ?? Promise.resolve(null);

/**
 * Replaces a derived file (rebuilt from the note) while it still holds `expected`. Answers the
 * identity of the file it published (`AtlasFiles.fileIdentity`), null when it published none or
 * none is to be had.
 */
export async function compareAndSwapDerivedFile(files: AtlasFiles, path: string, expected: string | null, next: string): Promise<string | null> {
  if (expected === next) return null;
  await files.makeFolder(parentOf(path));
  const temporary = temporaryBeside(files, path);
  try {
    await files.writeFile(temporary.path, next);
    const current = await readOptional(files, path);
    if (current === next) return null;
    if (current !== expected) throw new Error('Atlas derived index changed concurrently; reopen the live owner before retrying');
    const published = await identityOf(files, temporary.path);
    await temporary.publish();
    return published;
  } finally {
    await temporary.discard();
  }
}

/** A derived file as this page last published or read it: its text, and its identity when published. */
export interface KnownFile {
  readonly text: string;
  readonly identity: string | null;
}

/** Whether the file at `path` is still the one this page published as `known`, told without reading it. */
export async function stillPublished(files: AtlasFiles, path: string, known: KnownFile): Promise<boolean> {
  return known.identity !== null && (await identityOf(files, path)) === known.identity;
}

/**
 * Replaces a derived file that this page last saw as `known`, without reading it first: the
 * check before the rename is the one that counts either way, and it reads the file only when
 * its identity is not the one this page published (a long conversation's base index is
 * megabytes, and every one crosses the bridge). Answers what the file held instead when that
 * was neither `known` nor `next` (null: missing), leaving it as it was.
 */
export async function swapDerivedFileFromKnown(
  files: AtlasFiles,
  path: string,
  known: KnownFile,
  next: string,
): Promise<{ readonly swapped: true; readonly identity: string | null } | { readonly swapped: false; readonly current: string | null }> {
  const temporary = temporaryBeside(files, path);
  try {
    await files.writeFile(temporary.path, next);
    const published = await identityOf(files, temporary.path);
    if (!(await stillPublished(files, path, known))) {
      const current = await readOptional(files, path);
      if (current === next) return { swapped: true, identity: null };
      if (current !== known.text) return { swapped: false, current };
    }
    await temporary.publish();
    return { swapped: true, identity: published };
  } finally {
    await temporary.discard();
  }
}

// ---- Record envelopes ------------------------------------------------------------------------

export const OWNER_KEYS = ['conversation_ref', 'conversation_ref_sha256', 'context_session_id', 'indexed_through_ordinal', 'indexed_prefix_sha256'] as const;
export type OwnerKey = (typeof OWNER_KEYS)[number];

export interface RecordOwner {
  readonly conversation_ref: string;
  readonly conversation_ref_sha256: string;
  readonly context_session_id: string;
  readonly indexed_through_ordinal: number;
  readonly indexed_prefix_sha256: string;
}

/** The record kinds, as their errors name them, and which owner keys each one's payload carries. */
export type RecordKind = 'manifest' | 'message manifest' | 'segment' | 'state event';
const owner_keys_in_payload: Record<RecordKind, readonly OwnerKey[]> = {
  manifest: OWNER_KEYS,
  'message manifest': ['conversation_ref_sha256', 'context_session_id', 'indexed_through_ordinal', 'indexed_prefix_sha256'],
  segment: ['conversation_ref_sha256'],
  'state event': [],
};

function holdsHostPath(value: unknown): boolean {
  if (typeof value === 'string') return holdsHostAbsolutePath(value);
  if (Array.isArray(value)) return value.some(holdsHostPath);
  if (isRecord(value)) return Object.entries(value).some(([key, entry]) => holdsHostPath(key) || holdsHostPath(entry));
  return false;
}

/** Atlas records hold vault-relative references only: an absolute home or volume path is refused. */
export function assertNoHostAbsolutePath(kind: string, value: unknown): void {
  if (holdsHostPath(value)) throw new Error(`Atlas ${kind} record contains an absolute host path`);
}

// One line per scalar, no folding: the same object gives the same bytes on every device.
const yaml_layout = { lineWidth: 0, minContentWidth: 0 } as const;

function frontMatterText(value: Record<string, unknown>): string {
  return `---\n${stringify(canonicalValue(value), yaml_layout)}---\n`;
}

function readFrontMatter(text: string): Record<string, unknown> | null {
  if (text.includes('\0')) return null;
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  // The block ends at the first line that is only the fence: YAML never writes one inside a value.
  const end = lines.findIndex((line, index) => index > 0 && line === '---');
  if (
    lines[0] !== '---' ||
    end < 0 ||
    lines
      .slice(end + 1)
      .join('\n')
      .trim() !== ''
  )
    return null;
  try {
    const value: unknown = parse(lines.slice(1, end).join('\n'), { maxAliasCount: 0 });
    return isRecord(value) ? value : null;
  } catch {
    return null;
  }
}

/** The Markdown text of an atlas record: the owner's identity beside the payload, nothing indexed. */
export function recordMarkdown(kind: RecordKind, payload: Record<string, unknown>, owner: RecordOwner, createdAt: string): string {
  for (const key of OWNER_KEYS) {
    if (key in payload && canonicalJson(payload[key]) !== canonicalJson(owner[key])) throw new Error(`Atlas ${kind} record owner conflicts with its payload`);
  }
  const record: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(payload)) if (key !== 'schema' && !(OWNER_KEYS as readonly string[]).includes(key)) record[key] = value;
  const envelope = { schema: payload.schema, ...owner, created_at: createdAt, record, indexing: 'excluded', recall: 'excluded' };
  assertNoHostAbsolutePath(kind, envelope);
  return frontMatterText(envelope);
}

/**
 * The lines one item of a record's `record.<key>` list takes in the record's text. The item is
 * written where the whole record would put it (under `record:` and `<key>:`), so the lines are
 * the same bytes the whole record's YAML holds for it.
 */
export function recordListItemText(key: string, item: unknown): string {
  const flat = flatItemText(item);
  if (flat !== null) return flat;
  const text = stringify(canonicalValue({ record: { [key]: [item] } }), yaml_layout);
  const lead = `record:\n  ${key}:\n`;
  if (!text.startsWith(lead)) throw new Error(`Atlas record list ${key} cannot be written item by item`);
  return text.slice(lead.length);
}

// A message stub is a flat object of integers, texts and lists of texts, and a long conversation
// writes thousands of them whose texts are mostly the same few thousand terms: building a YAML
// document per stub was most of the time of a base index built anew. So a flat item is laid out
// here, line by line as the YAML writer lays it out, and each distinct text is written by the YAML
// writer once, alone, in the position it takes (a list entry or a key's value). A text that takes
// more than one line, or a key the writer would quote, sends the item to the writer whole.
type ScalarPosition = 'entry' | 'value';
const scalar_texts: Record<ScalarPosition, Map<string, string | null>> = { entry: new Map(), value: new Map() };
const scalar_leads: Record<ScalarPosition, string> = { entry: '- ', value: 'k: ' };
// Enough for every term and identifier of several long conversations; past it, start again.
const max_scalar_texts = 200_000;
const plain_key = /^[a-z][a-z0-9_]*$/;
const key_texts = new Map<string, boolean>();

// Texts the writer leaves plain in either position, told apart without it: a word, name, number
// or path of letters, digits and `_./-` that the YAML core schema does not read as a boolean,
// null or number (the tests are the schema's own). Such a number it quotes.
const surely_plain = /^[\p{L}_0-9][\p{L}\p{Nd}_./-]*$/u;
const read_as_value = /^(?:[Tt]rue|TRUE|[Ff]alse|FALSE|[Nn]ull|NULL|0o[0-7]+|0x[0-9a-fA-F]+|[0-9]+(?:\.[0-9]*)?(?:[eE][-+]?[0-9]+)?)$/;
const digits = /^[0-9]+$/;

function scalarText(value: string, position: ScalarPosition): string | null {
  if (surely_plain.test(value)) {
    if (!read_as_value.test(value)) return value;
    if (digits.test(value)) return `"${value}"`;
  }
  const known = scalar_texts[position];
  let text = known.get(value);
  if (text === undefined) {
    const lead = scalar_leads[position];
    const whole = stringify(position === 'entry' ? [value] : { k: value }, yaml_layout);
    const line = whole.slice(lead.length, -1);
    text = whole.startsWith(lead) && whole.endsWith('\n') && !line.includes('\n') ? line : null;
    if (known.size >= max_scalar_texts) known.clear();
    known.set(value, text);
  }
  return text;
}

function isPlainKey(key: string): boolean {
  let plain = key_texts.get(key);
  if (plain === undefined) {
    plain = plain_key.test(key) && stringify({ [key]: 0 }, yaml_layout) === `${key}: 0\n`;
    key_texts.set(key, plain);
  }
  return plain;
}

/** The item's lines under `record:` and its list's key, or null when it is not a flat item. */
function flatItemText(item: unknown): string | null {
  if (!isRecord(item) || Object.getPrototypeOf(item) !== Object.prototype) return null;
  const keys = Object.keys(item).sort();
  if (keys.length === 0) return null;
  let text = '';
  for (const [index, key] of keys.entries()) {
    if (!isPlainKey(key)) return null;
    const value = item[key];
    text += `${index === 0 ? '    - ' : '      '}${key}:`;
    if (typeof value === 'number') {
      // -0 and other numbers the writer spells its own way go to the writer.
      if (!Number.isSafeInteger(value) || Object.is(value, -0)) return null;
      text += ` ${value}\n`;
    } else if (typeof value === 'string') {
      const scalar = scalarText(value, 'value');
      if (scalar === null) return null;
      text += ` ${scalar}\n`;
    } else if (Array.isArray(value)) {
      if (value.length === 0) {
        text += ' []\n';
        continue;
      }
      text += '\n';
      for (const entry of value) {
        const scalar = typeof entry === 'string' ? scalarText(entry, 'entry') : null;
        if (scalar === null) return null;
        text += `        - ${scalar}\n`;
      }
    } else {
      return null;
    }
  }
  return text;
}

/**
 * `recordMarkdown` of a payload whose list `key` is given as the texts of its items
 * (`recordListItemText`), so that a long list whose items were written before is not written again.
 * The items must have passed `assertNoHostAbsolutePath` when their texts were made.
 */
export function recordMarkdownWithItems(
  kind: RecordKind,
  payload: Record<string, unknown>,
  owner: RecordOwner,
  createdAt: string,
  key: string,
  items: readonly string[],
): string {
  const whole = recordMarkdown(kind, { ...payload, [key]: [] }, owner, createdAt);
  if (items.length === 0) return whole;
  // The list is the record's only key here; the owner keys sort before it and the schema after.
  const empty = `\nrecord:\n  ${key}: []\n`;
  const at = whole.indexOf(empty);
  if (at < 0 || Object.keys(payload).some((name) => name !== key && name !== 'schema' && !(OWNER_KEYS as readonly string[]).includes(name))) {
    throw new Error(`Atlas record list ${key} cannot be written item by item`);
  }
  return `${whole.slice(0, at)}\nrecord:\n  ${key}:\n${items.join('')}${whole.slice(at + empty.length)}`;
}

/** The owner keys at the head of a record's text, read without the rest; null when they cannot be. */
export function peekRecordOwner(text: string): RecordOwner | null {
  // The envelope's keys are sorted: every owner key comes before `record`.
  const end = text.indexOf('\nrecord:');
  if (!text.startsWith('---\n') || end < 0) return null;
  try {
    const value: unknown = parse(text.slice(4, end + 1), { maxAliasCount: 0 });
    if (!isRecord(value) || !ownerValuesValid(value)) return null;
    return {
      conversation_ref: value.conversation_ref as string,
      conversation_ref_sha256: value.conversation_ref_sha256 as string,
      context_session_id: value.context_session_id as string,
      indexed_through_ordinal: value.indexed_through_ordinal as number,
      indexed_prefix_sha256: value.indexed_prefix_sha256 as string,
    };
  } catch {
    return null;
  }
}

function ownerValuesValid(value: Record<string, unknown>): boolean {
  return (
    typeof value.conversation_ref === 'string' &&
    value.conversation_ref !== '' &&
    isSha256Hex(value.conversation_ref_sha256) &&
    typeof value.context_session_id === 'string' &&
    /^ctxs_[0-9a-f]{32}$/.test(value.context_session_id) &&
    isNonNegativeInteger(value.indexed_through_ordinal) &&
    isSha256Hex(value.indexed_prefix_sha256)
  );
}

/**
 * The payload of a record file, with the owner keys its kind carries put back; null for a file
 * that is neither the envelope nor the older form with its payload as JSON text.
 */
export function parseRecordMarkdown(kind: RecordKind, text: string): Record<string, unknown> | null {
  const front = readFrontMatter(text);
  if (!front) return null;
  let payload: Record<string, unknown>;
  const keys = Object.keys(front).sort();
  if (keys.join(',') === ['indexing', 'payload_json', 'recall', 'schema'].join(',')) {
    if (front.indexing !== 'excluded' || front.recall !== 'excluded' || typeof front.payload_json !== 'string') return null;
    try {
      const parsed: unknown = JSON.parse(front.payload_json);
      if (!isRecord(parsed)) return null;
      payload = { ...parsed, schema: front.schema };
    } catch {
      return null;
    }
  } else {
    const envelope = ['schema', ...OWNER_KEYS, 'created_at', 'record', 'indexing', 'recall'].sort();
    if (keys.join(',') !== envelope.join(',')) return null;
    if (front.indexing !== 'excluded' || front.recall !== 'excluded' || !ownerValuesValid(front) || !isRecord(front.record)) return null;
    const record = front.record;
    if ('schema' in record || OWNER_KEYS.some((key) => key in record)) return null;
    payload = { schema: front.schema, ...record };
    for (const key of owner_keys_in_payload[kind]) payload[key] = front[key];
  }
  assertNoHostAbsolutePath(kind, payload);
  return payload;
}

/** A record of the session folders: the canonical object with nothing indexed, empty body. */
export function sessionMachineMarkdown(value: Record<string, unknown>): string {
  const envelope = { ...value, indexing: 'excluded', recall: 'excluded' };
  assertNoHostAbsolutePath('session', envelope);
  return frontMatterText(envelope);
}

export function parseSessionMachineMarkdown(text: string): Record<string, unknown> | null {
  const front = readFrontMatter(text);
  if (!front || front.indexing !== 'excluded' || front.recall !== 'excluded') return null;
  const { indexing: _indexing, recall: _recall, ...value } = front;
  assertNoHostAbsolutePath('session', value);
  return value;
}

// ---- The manifest's compare-and-swap ---------------------------------------------------------

export const MANIFEST_DIVERGENCE_SCHEMA = 'quorvantis.conduit.context-atlas-conflict/v1';

/**
 * What a manifest divergence leaves behind: the two texts side by side in an append-only record,
 * and the current manifest put in conflict (written only if the file still holds what was read).
 * `rewriteAsConflict` answers the conflict text of a manifest, or null when it is not one.
 */
export interface DivergencePorts {
  rewriteAsConflict(current: string): Promise<string | null>;
  updatedAtOf(current: string): string | null;
}

async function isolateManifestConflict(files: AtlasFiles, path: string, current: string | null, proposed: string, ports: DivergencePorts): Promise<void> {
  try {
    const currentSha256 = await sha256Text(current ?? '[missing]');
    const proposedSha256 = await sha256Text(proposed);
    const updatedAt = current === null ? null : ports.updatedAtOf(current);
    const record = {
      schema: MANIFEST_DIVERGENCE_SCHEMA,
      kind: 'manifest_divergence',
      current_manifest_sha256: currentSha256,
      proposed_manifest_sha256: proposedSha256,
      current_manifest: current,
      proposed_manifest: proposed,
      detected_at: updatedAt === null ? '1970-01-01T00:00:00.000Z' : nextLogicalTimestamp(updatedAt),
    };
    const name = await sha256Text(canonicalJson({ currentSha256, proposedSha256 }));
    const recordPath = `${parentOf(path)}/conflicts/manifest-${name}.json`;
    if (!(await files.exists(recordPath))) await atomicWriteNew(files, recordPath, canonicalJson(record));
    if (current === null) return;
    const conflicted = await ports.rewriteAsConflict(current);
    if (conflicted === null) return;
    const temporary = temporaryBeside(files, path);
    try {
      await files.writeFile(temporary.path, conflicted);
      if ((await readOptional(files, path)) === current) await temporary.publish();
    } finally {
      await temporary.discard();
    }
  } catch {
    // Isolating is best effort: the caller fails the write either way.
  }
}

/** Replaces the manifest with `next` while it still holds `expected` (null: still missing). */
export async function compareAndSwap(files: AtlasFiles, path: string, expected: string | null, next: string, ports: DivergencePorts): Promise<void> {
  const current = await readOptional(files, path);
  if (current !== expected) {
    if (current === next) return;
    await isolateManifestConflict(files, path, current, next, ports);
    throw new Error('Atlas manifest compare-and-swap conflict isolated');
  }
  await files.makeFolder(parentOf(path));
  const temporary = temporaryBeside(files, path);
  try {
    await files.writeFile(temporary.path, next);
    const again = await readOptional(files, path);
    if (again !== expected) {
      if (again === next) return;
      await isolateManifestConflict(files, path, again, next, ports);
      throw new Error('Atlas manifest compare-and-swap race isolated');
    }
    await temporary.publish();
  } finally {
    await temporary.discard();
  }
}
