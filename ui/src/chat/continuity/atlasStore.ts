// The context atlas store: a conversation's long-context index in the vault's hidden folder
// `.quorvantis/conduit/context-atlas/<sha256 of the conversation reference>/`. Its manifest says
// what the semantic layer covers; its message manifest (the base index) is computed here from the
// history note and proves that earlier messages did not change.
//
// Manifest status, and the function that moves it:
//   none ──ensureAtlasBaseIndex──▶ base_only
//   base_only | active ──persistAtlasSegment (a delivery)──▶ activation_ready ──commitAtlasActivation──▶ active
//   any ──ensureAtlasBaseIndex (an indexed message edited) | retireAtlas("source_changed")──▶ source_changed
//   source_changed ──recoverLegacyTailSourceChange──▶ active;  source_changed ──rebuildAtlasFromCurrentHistory──▶ base_only
//   any ──retireAtlas(other reason)──▶ retired
//   any ──two notes claim the session | a diverged write──▶ conflict ──resolveAtlasHistoryConflict──▶ base_only
// Segments, state events, retirements and conflict records are never changed or removed.
//
// Every `updated_at`, `detected_at` and `resolved_at` is a logical clock (the conversation's
// creation time plus one millisecond per change), so two devices that make the same change write
// the same bytes.

import { historyNotePath } from '../conversation/historyFiles';
import { frontMatterValue, joinNote, setFrontMatterKey, splitNote } from '../conversation/historyNote';
import {
  canonicalContextMessagesSha256,
  canonicalJson,
  isNonBlankText,
  isNonNegativeInteger,
  isPositiveInteger,
  isRecord,
  isSha256Hex,
  sha256Text,
  utf8Length,
  type ContextMessage,
} from './canonical';
import {
  assertNoHostAbsolutePath,
  atomicWriteNew,
  compareAndSwap,
  compareAndSwapDerivedFile,
  parseRecordMarkdown,
  parseSessionMachineMarkdown,
  peekRecordOwner,
  readOptional,
  recordListItemText,
  recordMarkdown,
  recordMarkdownWithItems,
  sessionMachineMarkdown,
  swapDerivedFileFromKnown,
  type AtlasFiles,
  type DivergencePorts,
  type KnownFile,
  type RecordOwner,
} from './atlasFiles';
import { conversationCreatedAt, conversationRefFor, exactIdentifiers, nextLogicalTimestamp, normalizedTerms } from './atlasMessages';

export const MANIFEST_SCHEMA = 'quorvantis.conduit.context-atlas-manifest/v1';
export const MESSAGE_MANIFEST_SCHEMA = 'quorvantis.conduit.context-atlas-message-manifest/v1';
export const SESSION_CLAIM_SCHEMA = 'quorvantis.conduit.context-atlas-session-claim/v1';
export const HISTORY_CONFLICT_SCHEMA = 'quorvantis.conduit.context-atlas-history-conflict/v1';
export const HISTORY_RESOLUTION_SCHEMA = 'quorvantis.conduit.context-atlas-history-resolution/v1';
export const RETIREMENT_SCHEMA = 'quorvantis.conduit.context-atlas-retirement/v1';

export type AtlasStatus = 'base_only' | 'activation_ready' | 'active' | 'source_changed' | 'retired' | 'conflict';
export type ContinuityPolicy = 'ask' | 'recent_only' | 'atlas';
export type RetirementReason = 'source_changed' | 'history_conflict_resolved' | 'conversation_deleted' | 'schema_superseded' | 'activation_failed';

const statuses: readonly AtlasStatus[] = ['base_only', 'activation_ready', 'active', 'source_changed', 'retired', 'conflict'];
const policies: readonly ContinuityPolicy[] = ['ask', 'recent_only', 'atlas'];

export function isContinuityPolicy(value: unknown): value is ContinuityPolicy {
  return typeof value === 'string' && (policies as readonly string[]).includes(value);
}

export interface AtlasAuthorization {
  readonly provider_family: string;
  readonly compiler_policy_revision: string;
  readonly unit_price_revision: string;
  readonly authorized_at: string;
  readonly per_maintenance_cp_limit: number;
  readonly rolling_30d_cp_limit: number;
}

export interface AtlasManifest {
  readonly schema: typeof MANIFEST_SCHEMA;
  readonly conversation_ref: string;
  readonly conversation_ref_sha256: string;
  readonly context_session_id: string;
  readonly revision: number;
  readonly status: AtlasStatus;
  readonly indexed_through_ordinal: number;
  readonly indexed_prefix_sha256: string;
  readonly segment_ids: readonly string[];
  readonly state_event_ids: readonly string[];
  readonly context_continuity_policy: ContinuityPolicy;
  readonly authorization: AtlasAuthorization | null;
  readonly committed_receipt_ref: string | null;
  readonly updated_at: string;
}

export interface MessageStub {
  readonly ordinal: number;
  readonly role: 'user' | 'assistant';
  readonly content_sha256: string;
  readonly utf8_bytes: number;
  readonly normalized_terms: readonly string[];
  readonly exact_identifiers: readonly string[];
}

export interface MessageManifest {
  readonly schema: typeof MESSAGE_MANIFEST_SCHEMA;
  readonly conversation_ref_sha256: string;
  readonly context_session_id: string;
  readonly indexed_through_ordinal: number;
  readonly indexed_prefix_sha256: string;
  readonly messages: readonly MessageStub[];
}

export interface SessionClaim {
  readonly schema: typeof SESSION_CLAIM_SCHEMA;
  readonly context_session_id: string;
  readonly conversation_ref: string;
  readonly conversation_ref_sha256: string;
  readonly history_sha256: string;
  readonly message_count: number;
  readonly revision: number;
  readonly updated_at: string;
}

interface Candidate {
  readonly conversation_ref: string;
  readonly conversation_ref_sha256: string;
}

// ---- The conversation an atlas belongs to ----------------------------------------------------

/** One conversation's atlas: where its files are and the identity every record carries. */
export interface AtlasConversation {
  readonly files: AtlasFiles;
  readonly vaultPath: string;
  readonly chatFilename: string;
  readonly conversationRef: string;
  readonly conversationRefSha256: string;
  readonly createdAt: string;
  /** `<vault>/.quorvantis/conduit/context-atlas/<conversation hash>` */
  readonly root: string;
  readonly atlasBase: string;
}

export function conduitRoot(vaultPath: string): string {
  return `${vaultPath.replace(/\/+$/, '')}/.quorvantis/conduit`;
}

const atlasBaseOf = (vaultPath: string) => `${conduitRoot(vaultPath)}/context-atlas`;

export async function atlasConversation(files: AtlasFiles, vaultPath: string, chatFilename: string): Promise<AtlasConversation> {
  const conversationRef = conversationRefFor(chatFilename);
  const conversationRefSha256 = await sha256Text(conversationRef);
  const atlasBase = atlasBaseOf(vaultPath);
  return {
    files,
    vaultPath,
    chatFilename,
    conversationRef,
    conversationRefSha256,
    createdAt: conversationCreatedAt(conversationRef),
    root: `${atlasBase}/${conversationRefSha256}`,
    atlasBase,
  };
}

/** Where the atlas files of a conversation known only by its hash are: its note may be gone. */
export type AtlasFolder = Pick<AtlasConversation, 'files' | 'root' | 'conversationRefSha256'>;

export function atlasFolderOf(files: AtlasFiles, vaultPath: string, conversationRefSha256: string): AtlasFolder {
  // The hash names a folder; anything but one would reach outside the atlas.
  if (!isSha256Hex(conversationRefSha256)) throw new Error('Atlas conversation_ref_sha256 is invalid');
  return { files, root: `${atlasBaseOf(vaultPath)}/${conversationRefSha256}`, conversationRefSha256 };
}

export const manifestPath = (conv: AtlasConversation) => `${conv.root}/manifest.md`;
export const messageManifestPath = (conv: AtlasConversation) => `${conv.root}/message-manifest.md`;
export const segmentPath = (conv: AtlasConversation, id: string) => `${conv.root}/segments/${id}.md`;
export const stateEventPath = (conv: AtlasConversation, id: string) => `${conv.root}/state-events/${id}.md`;
const retirementPath = (conv: AtlasConversation, revision: number) => `${conv.root}/retirements/revision-${revision}.json`;

async function claimsFolder(conv: AtlasConversation, sessionId: string): Promise<string> {
  return `${conv.atlasBase}/session-claims/${await sha256Text(sessionId)}`;
}

// ---- Reading and writing the manifest --------------------------------------------------------

function readAuthorization(value: unknown): AtlasAuthorization | null | undefined {
  if (value === null) return null;
  if (!isRecord(value)) return undefined;
  const texts = ['provider_family', 'compiler_policy_revision', 'unit_price_revision', 'authorized_at'] as const;
  const limits = ['per_maintenance_cp_limit', 'rolling_30d_cp_limit'] as const;
  if (Object.keys(value).some((key) => !(texts as readonly string[]).includes(key) && !(limits as readonly string[]).includes(key))) return undefined;
  if (!texts.every((key) => isNonBlankText(value[key]))) return undefined;
  if (!limits.every((key) => typeof value[key] === 'number' && Number.isFinite(value[key]) && (value[key] as number) >= 0)) return undefined;
  return value as unknown as AtlasAuthorization;
}

export function isAtlasAuthorization(value: unknown): value is AtlasAuthorization {
  return value !== null && readAuthorization(value) !== undefined;
}

const segment_id = /^ctxseg_[0-9a-f]{40}$/;
const event_id = /^ctxevt_[0-9a-f]{40}$/;

function distinctIds(value: unknown, form: RegExp): value is string[] {
  return Array.isArray(value) && value.every((id) => typeof id === 'string' && form.test(id)) && new Set(value).size === value.length;
}

function readManifestPayload(payload: Record<string, unknown> | null): AtlasManifest {
  const fail = () => new Error('Atlas manifest record is invalid');
  if (!payload || payload.schema !== MANIFEST_SCHEMA) throw fail();
  const policy = payload.context_continuity_policy ?? 'ask';
  const authorization = readAuthorization(payload.authorization ?? null);
  if (
    !isPositiveInteger(payload.revision) ||
    !(statuses as readonly unknown[]).includes(payload.status) ||
    !isNonNegativeInteger(payload.indexed_through_ordinal) ||
    !isSha256Hex(payload.indexed_prefix_sha256) ||
    !distinctIds(payload.segment_ids, segment_id) ||
    !distinctIds(payload.state_event_ids, event_id) ||
    !isContinuityPolicy(policy) ||
    authorization === undefined ||
    !(payload.committed_receipt_ref === null || payload.committed_receipt_ref === undefined || isNonBlankText(payload.committed_receipt_ref)) ||
    typeof payload.updated_at !== 'string' ||
    !Number.isFinite(Date.parse(payload.updated_at))
  ) {
    throw fail();
  }
  return {
    ...(payload as unknown as AtlasManifest),
    context_continuity_policy: policy,
    authorization,
    committed_receipt_ref: (payload.committed_receipt_ref as string | null | undefined) ?? null,
  };
}

/** The identity a record of this conversation carries: its session and the prefix that owns it. */
export function recordOwner(conv: AtlasConversation, sessionId: string, through: number, prefix: string): RecordOwner {
  return {
    conversation_ref: conv.conversationRef,
    conversation_ref_sha256: conv.conversationRefSha256,
    context_session_id: sessionId,
    indexed_through_ordinal: through,
    indexed_prefix_sha256: prefix,
  };
}

export function manifestText(conv: AtlasConversation, manifest: AtlasManifest): string {
  const owner = recordOwner(conv, manifest.context_session_id, manifest.indexed_through_ordinal, manifest.indexed_prefix_sha256);
  return recordMarkdown('manifest', manifest as unknown as Record<string, unknown>, owner, conv.createdAt);
}

export interface StoredManifest {
  readonly text: string;
  readonly manifest: AtlasManifest;
}

export async function readManifest(conv: AtlasConversation): Promise<StoredManifest | null> {
  const text = await readOptional(conv.files, manifestPath(conv));
  if (text === null) return null;
  const manifest = readManifestPayload(parseRecordMarkdown('manifest', text));
  if (manifest.conversation_ref_sha256 !== conv.conversationRefSha256 || manifest.conversation_ref !== conv.conversationRef) {
    throw new Error('Atlas manifest record is invalid');
  }
  return { text, manifest };
}

function divergencePorts(conv: AtlasConversation): DivergencePorts {
  return {
    updatedAtOf(current) {
      try {
        return readManifestPayload(parseRecordMarkdown('manifest', current)).updated_at;
      } catch {
        return null;
      }
    },
    async rewriteAsConflict(current) {
      try {
        const manifest = readManifestPayload(parseRecordMarkdown('manifest', current));
        return manifestText(conv, { ...manifest, revision: manifest.revision + 1, status: 'conflict', updated_at: nextLogicalTimestamp(manifest.updated_at) });
      } catch {
        return null;
      }
    },
  };
}

/** Writes `next` over the manifest that was read as `stored` (null: none yet); answers what it wrote. */
export async function swapManifest(conv: AtlasConversation, stored: StoredManifest | null, next: AtlasManifest): Promise<StoredManifest> {
  const text = manifestText(conv, next);
  await compareAndSwap(conv.files, manifestPath(conv), stored?.text ?? null, text, divergencePorts(conv));
  return { text, manifest: next };
}

/** The manifest after one change: revision up by one and the logical clock one tick on. */
export function changedManifest(previous: AtlasManifest, change: Partial<AtlasManifest>): AtlasManifest {
  return { ...previous, ...change, revision: previous.revision + 1, updated_at: nextLogicalTimestamp(previous.updated_at) };
}

export async function freshManifest(conv: AtlasConversation, sessionId: string, status: AtlasStatus): Promise<AtlasManifest> {
  return {
    schema: MANIFEST_SCHEMA,
    conversation_ref: conv.conversationRef,
    conversation_ref_sha256: conv.conversationRefSha256,
    context_session_id: sessionId,
    revision: 1,
    status,
    indexed_through_ordinal: 0,
    indexed_prefix_sha256: await canonicalContextMessagesSha256([]),
    segment_ids: [],
    state_event_ids: [],
    context_continuity_policy: 'ask',
    authorization: null,
    committed_receipt_ref: null,
    updated_at: nextLogicalTimestamp(conv.createdAt),
  };
}

// ---- The message manifest (base index) -------------------------------------------------------

/** The content hash a message's stub records. */
export const messageContentSha256 = (content: string) => sha256Text(content);

/** The stub prefix hash through `ordinal`: of the first `ordinal` stubs, as canonical JSON. */
export function stubPrefixSha256(stubs: readonly MessageStub[], ordinal: number): Promise<string> {
  return sha256Text(canonicalJson(stubs.slice(0, ordinal)));
}

// The chat saves the note after every turn and the base index follows it. In a long
// conversation the stubs and their YAML are what costs, so the page keeps those of the messages it
// saw last and builds again only what changed: a stub is a function of its ordinal, role and
// content alone, and the text of a stub of the list alone.
interface KnownStub {
  readonly role: string;
  readonly content: string;
  readonly stub: MessageStub;
}
const known_stubs = new Map<string, readonly KnownStub[]>();
const stub_texts = new WeakMap<MessageStub, string>();
// A message manifest read or written, by path: the same text again is the same manifest. The
// identity is that of the file this page published, null for one it read.
interface KnownMessageManifest extends KnownFile {
  readonly manifest: MessageManifest;
}
const known_message_manifests = new Map<string, KnownMessageManifest>();
const known_conversations = 8;

function remember<V>(map: Map<string, V>, key: string, value: V): void {
  map.delete(key);
  map.set(key, value);
  for (const oldest of map.keys()) {
    if (map.size <= known_conversations) break;
    map.delete(oldest);
  }
}

async function messageStub(message: ContextMessage, ordinal: number): Promise<MessageStub> {
  if ((message.role !== 'user' && message.role !== 'assistant') || typeof message.content !== 'string' || message.content.includes('\0')) {
    throw new Error('Atlas original history holds a message that cannot be indexed');
  }
  return {
    ordinal,
    role: message.role,
    content_sha256: await messageContentSha256(message.content),
    utf8_bytes: utf8Length(message.content),
    normalized_terms: normalizedTerms(message.content),
    exact_identifiers: exactIdentifiers(message.content),
  };
}

/**
 * The message manifest of `messages`. `historySha256`, when the caller already has it, is the
 * message hash of all of them (what the session claim records too).
 */
export async function buildMessageManifest(
  conv: Pick<AtlasConversation, 'conversationRefSha256'>,
  sessionId: string,
  messages: readonly ContextMessage[],
  historySha256?: string,
): Promise<MessageManifest> {
  const previous = known_stubs.get(conv.conversationRefSha256) ?? [];
  // The digests of the new stubs run side by side rather than each waited for in turn: a page
  // that builds every stub has thousands.
  const known: KnownStub[] = await Promise.all(
    messages.map(async (message, index) => {
      const before = previous[index];
      if (before && before.role === message.role && before.content === message.content) return before;
      return { role: message.role, content: message.content, stub: await messageStub(message, index + 1) };
    }),
  );
  remember(known_stubs, conv.conversationRefSha256, known);
  return {
    schema: MESSAGE_MANIFEST_SCHEMA,
    conversation_ref_sha256: conv.conversationRefSha256,
    context_session_id: sessionId,
    indexed_through_ordinal: known.length,
    indexed_prefix_sha256: historySha256 ?? (await canonicalContextMessagesSha256(messages)),
    messages: known.map((entry) => entry.stub),
  };
}

function stubText(stub: MessageStub): string {
  let text = stub_texts.get(stub);
  if (text === undefined) {
    assertNoHostAbsolutePath('message manifest', stub);
    text = recordListItemText('messages', stub);
    stub_texts.set(stub, text);
  }
  return text;
}

// The text of each manifest built, which a pass compares with the file before it writes it: a
// long conversation's is megabytes, made once.
const manifest_texts = new WeakMap<MessageManifest, { readonly conversationRef: string; readonly text: string }>();

/** The text of a message manifest: byte for byte `recordMarkdown` of it, each stub written once. */
export function messageManifestText(conv: AtlasConversation, manifest: MessageManifest): string {
  const made = manifest_texts.get(manifest);
  if (made?.conversationRef === conv.conversationRef) return made.text;
  const owner = recordOwner(conv, manifest.context_session_id, manifest.indexed_through_ordinal, manifest.indexed_prefix_sha256);
  const { messages, ...rest } = manifest;
  const text = recordMarkdownWithItems('message manifest', rest, owner, conv.createdAt, 'messages', messages.map(stubText));
  manifest_texts.set(manifest, { conversationRef: conv.conversationRef, text });
  return text;
}

function isStub(value: unknown, ordinal: number): value is MessageStub {
  if (!isRecord(value)) return false;
  const texts = (list: unknown) => Array.isArray(list) && list.every((entry) => typeof entry === 'string');
  return (
    value.ordinal === ordinal &&
    (value.role === 'user' || value.role === 'assistant') &&
    isSha256Hex(value.content_sha256) &&
    isNonNegativeInteger(value.utf8_bytes) &&
    texts(value.normalized_terms) &&
    texts(value.exact_identifiers)
  );
}

function messageManifestOfText(conv: AtlasConversation, text: string): MessageManifest {
  const path = messageManifestPath(conv);
  const known = known_message_manifests.get(path);
  if (known?.text === text) return known.manifest;
  const payload = parseRecordMarkdown('message manifest', text);
  const stubs = payload?.messages;
  if (
    !payload ||
    payload.schema !== MESSAGE_MANIFEST_SCHEMA ||
    payload.conversation_ref_sha256 !== conv.conversationRefSha256 ||
    !Array.isArray(stubs) ||
    stubs.length !== payload.indexed_through_ordinal ||
    !stubs.every((stub, index) => isStub(stub, index + 1))
  ) {
    throw new Error('Atlas message manifest record is invalid');
  }
  const manifest = payload as unknown as MessageManifest;
  remember(known_message_manifests, path, { text, manifest, identity: null });
  return manifest;
}

export async function readMessageManifest(conv: AtlasConversation): Promise<{ text: string; manifest: MessageManifest } | null> {
  const text = await readOptional(conv.files, messageManifestPath(conv));
  if (text === null) return null;
  return { text, manifest: messageManifestOfText(conv, text) };
}

/**
 * The first `through` stubs of a stored message manifest `text`, for a page that has `built` the
 * current ones; null when the text is no message manifest or holds fewer. When the stored list
 * begins with the very lines this build writes for those stubs, they are the built ones and the
 * file's YAML need not be read (what follows them is replaced with the new index anyway).
 */
export function storedMessageStubs(conv: AtlasConversation, text: string, built: MessageManifest, through: number): readonly MessageStub[] | null {
  const known = known_message_manifests.get(messageManifestPath(conv));
  if (known?.text === text) return known.manifest.messages.slice(0, through);
  const owner = peekRecordOwner(text);
  const list = `\nrecord:\n  messages:\n`;
  const at = text.indexOf(list);
  if (
    owner &&
    owner.conversation_ref_sha256 === conv.conversationRefSha256 &&
    owner.indexed_through_ordinal >= through &&
    through <= built.messages.length &&
    at >= 0
  ) {
    try {
      const lines = built.messages.slice(0, through).map(stubText).join('');
      if (text.startsWith(lines, at + list.length)) return built.messages.slice(0, through);
    } catch {
      // A stub that cannot be written is refused when the new index is written; read the file.
    }
  }
  try {
    return messageManifestOfText(conv, text).messages.slice(0, through);
  } catch {
    return null;
  }
}

/** The message manifest this page last read or wrote for the conversation, if any. */
export function knownMessageManifest(conv: AtlasConversation): KnownMessageManifest | null {
  return known_message_manifests.get(messageManifestPath(conv)) ?? null;
}

/**
 * Replaces the message manifest that this page last saw as `known` without reading it again
 * first; answers the file's text when it held something else, for the caller to check again.
 */
export async function replaceKnownMessageManifest(
  conv: AtlasConversation,
  known: KnownFile,
  next: MessageManifest,
): Promise<{ readonly swapped: true } | { readonly swapped: false; readonly current: string | null }> {
  const text = messageManifestText(conv, next);
  const outcome = await swapDerivedFileFromKnown(conv.files, messageManifestPath(conv), known, text);
  if (outcome.swapped) remember(known_message_manifests, messageManifestPath(conv), { text, manifest: next, identity: outcome.identity });
  return outcome;
}

export async function replaceMessageManifest(conv: AtlasConversation, storedText: string | null, next: MessageManifest): Promise<void> {
  const text = messageManifestText(conv, next);
  const identity = await compareAndSwapDerivedFile(conv.files, messageManifestPath(conv), storedText, text);
  remember(known_message_manifests, messageManifestPath(conv), { text, manifest: next, identity });
}

// ---- The note's session identity -------------------------------------------------------------

const session_id = /^ctxs_[0-9a-f]{32}$/;

export function isContextSessionId(value: unknown): value is string {
  return typeof value === 'string' && session_id.test(value);
}

export function generateContextSessionId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return `ctxs_${Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('')}`;
}

/** The raw `context_session_id` of a note's first front-matter block: JSON unquoted, else one quote pair stripped. */
export function noteSessionValue(noteText: string): string | null {
  const { frontMatter } = splitNote(noteText);
  if (frontMatter === null) return null;
  const raw = frontMatterValue(frontMatter, 'context_session_id');
  if (raw === undefined || raw === '') return null;
  if (raw.startsWith('"')) {
    try {
      const value: unknown = JSON.parse(raw);
      if (typeof value === 'string') return value;
    } catch {
      // not JSON: stripped as a quote pair below
    }
  }
  if (raw.length >= 2 && (raw[0] === '"' || raw[0] === "'") && raw.endsWith(raw[0])) return raw.slice(1, -1);
  return raw;
}

/** The note's session id; a note without one gets `preferred` (or a new id) written into it. */
export async function ensureContextSessionIdentity(files: AtlasFiles, vaultPath: string, chatFilename: string, preferred?: string): Promise<string> {
  conversationRefFor(chatFilename);
  const path = historyNotePath(vaultPath, chatFilename);
  const text = await files.readFile(path);
  const existing = noteSessionValue(text);
  if (existing !== null) {
    if (!isContextSessionId(existing)) throw new Error('Existing Chat context_session_id is invalid');
    if (preferred !== undefined && preferred !== existing) throw new Error('Preferred context_session_id conflicts with the existing Chat owner');
    return existing;
  }
  if (preferred !== undefined && !isContextSessionId(preferred)) throw new Error('Preferred context_session_id is invalid');
  const { frontMatter, body } = splitNote(text);
  if (frontMatter === null) throw new Error('Chat history frontmatter is missing');
  const id = preferred ?? generateContextSessionId();
  const next = joinNote(setFrontMatterKey(frontMatter, 'context_session_id', [`context_session_id: ${JSON.stringify(id)}`]), body.replace(/^\n/, ''));
  const temporary = `${path}.tmp-${crypto.randomUUID()}`;
  try {
    await files.writeFile(temporary, next);
    await files.rename(temporary, path);
  } finally {
    if (await files.exists(temporary)) await files.remove(temporary).catch(() => undefined);
  }
  return id;
}

// ---- Session claims and history conflicts ----------------------------------------------------

function readClaim(value: Record<string, unknown> | null): SessionClaim | null {
  if (
    !value ||
    value.schema !== SESSION_CLAIM_SCHEMA ||
    !isContextSessionId(value.context_session_id) ||
    typeof value.conversation_ref !== 'string' ||
    !isSha256Hex(value.conversation_ref_sha256) ||
    !isSha256Hex(value.history_sha256) ||
    !isNonNegativeInteger(value.message_count) ||
    !isPositiveInteger(value.revision) ||
    typeof value.updated_at !== 'string' ||
    !Number.isFinite(Date.parse(value.updated_at))
  ) {
    return null;
  }
  return value as unknown as SessionClaim;
}

/** `historySha256`, when the caller already has it, is the message hash of `messages`. */
export async function registerSessionClaim(
  conv: AtlasConversation,
  sessionId: string,
  messages: readonly ContextMessage[],
  historySha256?: string,
): Promise<void> {
  const path = `${await claimsFolder(conv, sessionId)}/claim-${conv.conversationRefSha256}.md`;
  const storedText = await readOptional(conv.files, path);
  historySha256 ??= await canonicalContextMessagesSha256(messages);
  let previous: SessionClaim | null = null;
  if (storedText !== null) {
    previous = readClaim(parseSessionMachineMarkdown(storedText));
    if (
      !previous ||
      previous.context_session_id !== sessionId ||
      previous.conversation_ref !== conv.conversationRef ||
      previous.conversation_ref_sha256 !== conv.conversationRefSha256
    ) {
      throw new Error('Atlas session claim changed owner');
    }
    if (previous.history_sha256 === historySha256 && previous.message_count === messages.length) return;
  }
  const claim: SessionClaim = {
    schema: SESSION_CLAIM_SCHEMA,
    context_session_id: sessionId,
    conversation_ref: conv.conversationRef,
    conversation_ref_sha256: conv.conversationRefSha256,
    history_sha256: historySha256,
    message_count: messages.length,
    revision: (previous?.revision ?? 0) + 1,
    updated_at: nextLogicalTimestamp(previous?.updated_at ?? conv.createdAt),
  };
  await compareAndSwapDerivedFile(conv.files, path, storedText, sessionMachineMarkdown(claim as unknown as Record<string, unknown>));
}

async function loadClaims(conv: AtlasConversation, sessionId: string): Promise<SessionClaim[]> {
  const folder = await claimsFolder(conv, sessionId);
  const claims: SessionClaim[] = [];
  for (const path of (await conv.files.listFiles(folder, false)).sort()) {
    const name = path.slice(path.lastIndexOf('/') + 1);
    const match = /^claim-([0-9a-f]{64})\.md$/.exec(name);
    if (!match) continue;
    const claim = readClaim(parseSessionMachineMarkdown(await conv.files.readFile(path)));
    if (!claim || claim.conversation_ref_sha256 !== match[1] || claim.context_session_id !== sessionId) {
      throw new Error('Atlas session claim does not match its file');
    }
    claims.push(claim);
  }
  return claims;
}

interface HistoryConflict {
  readonly conflictId: string;
  readonly record: Record<string, unknown>;
  readonly detectedAt: string;
  readonly candidates: readonly Candidate[];
}

async function historyConflictOf(sessionId: string, claims: readonly SessionClaim[]): Promise<HistoryConflict> {
  const bySha = new Map<string, Candidate>();
  for (const claim of claims)
    bySha.set(claim.conversation_ref_sha256, { conversation_ref: claim.conversation_ref, conversation_ref_sha256: claim.conversation_ref_sha256 });
  const candidates = [...bySha.values()].sort((a, b) => (a.conversation_ref_sha256 < b.conversation_ref_sha256 ? -1 : 1));
  const conflictId = await sha256Text(canonicalJson({ context_session_id: sessionId, candidates }));
  const latest = candidates.map((candidate) => conversationCreatedAt(candidate.conversation_ref)).sort();
  const detectedAt = nextLogicalTimestamp(latest[latest.length - 1]!);
  return {
    conflictId,
    detectedAt,
    candidates,
    record: { schema: HISTORY_CONFLICT_SCHEMA, conflict_id: conflictId, context_session_id: sessionId, candidates, detected_at: detectedAt },
  };
}

/** Puts one claimant's atlas in conflict: the conflict record, then its manifest (created when missing). */
async function markClaimAsHistoryConflict(conv: AtlasConversation, candidate: Candidate, sessionId: string, conflict: HistoryConflict): Promise<void> {
  const claimant =
    candidate.conversation_ref_sha256 === conv.conversationRefSha256
      ? conv
      : await atlasConversation(conv.files, conv.vaultPath, candidate.conversation_ref.slice(candidate.conversation_ref.lastIndexOf('/') + 1));
  await atomicWriteNew(claimant.files, `${claimant.root}/conflicts/history-${conflict.conflictId}.json`, canonicalJson(conflict.record));
  const stored = await readManifest(claimant);
  if (stored?.manifest.status === 'conflict') return;
  await swapManifest(
    claimant,
    stored,
    stored ? changedManifest(stored.manifest, { status: 'conflict' }) : await freshManifest(claimant, sessionId, 'conflict'),
  );
}

async function readResolution(conv: AtlasConversation, sessionId: string, conflictId: string): Promise<string | null> {
  const text = await readOptional(conv.files, `${await claimsFolder(conv, sessionId)}/resolution-${conflictId}.md`);
  if (text === null) return null;
  const value = parseSessionMachineMarkdown(text);
  if (!value || value.schema !== HISTORY_RESOLUTION_SCHEMA || value.conflict_id !== conflictId || !isSha256Hex(value.canonical_conversation_ref_sha256)) {
    throw new Error('Atlas history resolution record is invalid');
  }
  return value.canonical_conversation_ref_sha256;
}

/**
 * Whether the session's claimants agree; `chosen` when they do not but the user picked this note.
 * Any other disagreement puts the claimants in conflict and fails.
 */
export async function enforceSessionHistoryOwnership(conv: AtlasConversation, sessionId: string): Promise<{ chosen: boolean }> {
  const claims = await loadClaims(conv, sessionId);
  if (claims.length <= 1 || claims.every((claim) => claim.history_sha256 === claims[0]!.history_sha256)) return { chosen: false };
  const conflict = await historyConflictOf(sessionId, claims);
  const canonical = await readResolution(conv, sessionId, conflict.conflictId);
  if (canonical === null) {
    for (const candidate of conflict.candidates) await markClaimAsHistoryConflict(conv, candidate, sessionId, conflict);
    throw new Error('Atlas history_conflict: choose one visible Chat history as the canonical owner');
  }
  if (canonical !== conv.conversationRefSha256) {
    const self = conflict.candidates.find((candidate) => candidate.conversation_ref_sha256 === conv.conversationRefSha256);
    if (self) await markClaimAsHistoryConflict(conv, self, sessionId, conflict);
    throw new Error('Atlas history_conflict: this Chat history is not the canonical owner');
  }
  return { chosen: true };
}

// ---- Policy, authorization, retirement, rebuild ----------------------------------------------

export async function setAtlasContinuityPolicy(conv: AtlasConversation, policy: unknown): Promise<AtlasManifest> {
  if (!isContinuityPolicy(policy)) throw new Error('Atlas continuity policy is invalid');
  const stored = await readManifest(conv);
  if (!stored) throw new Error('Atlas base index does not exist');
  if (stored.manifest.status === 'conflict') throw new Error('Atlas conflict must be resolved before its continuity policy can change');
  if (stored.manifest.context_continuity_policy === policy) return stored.manifest;
  const authorization = policy === 'atlas' ? stored.manifest.authorization : null;
  return (await swapManifest(conv, stored, changedManifest(stored.manifest, { context_continuity_policy: policy, authorization }))).manifest;
}

export async function setAtlasAuthorization(conv: AtlasConversation, authorization: unknown): Promise<AtlasManifest> {
  if (!isAtlasAuthorization(authorization)) throw new Error('Atlas authorization scope is invalid');
  const stored = await readManifest(conv);
  if (!stored) throw new Error('Atlas base index does not exist');
  return (await swapManifest(conv, stored, changedManifest(stored.manifest, { authorization }))).manifest;
}

async function writeRetirement(conv: AtlasConversation, manifest: AtlasManifest, reason: RetirementReason): Promise<void> {
  const record = {
    schema: RETIREMENT_SCHEMA,
    conversation_ref_sha256: manifest.conversation_ref_sha256,
    context_session_id: manifest.context_session_id,
    manifest_revision: manifest.revision,
    reason,
    retired_at: manifest.updated_at,
  };
  await atomicWriteNew(conv.files, retirementPath(conv, manifest.revision), canonicalJson(record));
}

/** Retires the atlas; the chat calls it with "conversation_deleted" before a conversation goes. */
export async function retireAtlas(conv: AtlasConversation, reason: RetirementReason): Promise<void> {
  const stored = await readManifest(conv);
  if (!stored) return;
  await writeRetirement(conv, stored.manifest, reason);
  await swapManifest(conv, stored, changedManifest(stored.manifest, { status: reason === 'source_changed' ? 'source_changed' : 'retired' }));
}

export async function latestAtlasRetirementReason(conv: AtlasFolder): Promise<RetirementReason | null> {
  let best: { revision: number; path: string } | null = null;
  for (const path of await conv.files.listFiles(`${conv.root}/retirements`, false)) {
    const match = /\/revision-([1-9][0-9]*)\.json$/.exec(path);
    if (match && (!best || Number(match[1]) > best.revision)) best = { revision: Number(match[1]), path };
  }
  if (!best) return null;
  const value: unknown = JSON.parse(await conv.files.readFile(best.path));
  if (!isRecord(value) || value.conversation_ref_sha256 !== conv.conversationRefSha256 || value.manifest_revision !== best.revision) {
    throw new Error('Atlas retirement record is invalid');
  }
  return value.reason as RetirementReason;
}

export async function rebuildAtlasHistory(
  conv: AtlasConversation,
  sessionId: string,
  messages: readonly ContextMessage[],
  expected: AtlasStatus,
  reason: RetirementReason,
): Promise<AtlasManifest> {
  const stored = await readManifest(conv);
  if (!stored || stored.manifest.status !== expected) throw new Error(`Only a ${expected} Atlas can be explicitly rebuilt`);
  if (stored.manifest.context_session_id !== sessionId) throw new Error('Atlas rebuild context_session_id conflicts with the Chat owner');
  await writeRetirement(conv, stored.manifest, reason);
  // A derived file: replaced from the note whatever it held, as long as nobody replaced it meanwhile.
  await replaceMessageManifest(conv, await readOptional(conv.files, messageManifestPath(conv)), await buildMessageManifest(conv, sessionId, messages));
  const again = await readManifest(conv);
  if (again?.text !== stored.text) throw new Error('Atlas rebuild owner changed before commit');
  const next = changedManifest(stored.manifest, {
    status: 'base_only',
    indexed_through_ordinal: 0,
    indexed_prefix_sha256: await canonicalContextMessagesSha256([]),
    segment_ids: [],
    state_event_ids: [],
    context_continuity_policy: 'ask',
    authorization: null,
    committed_receipt_ref: null,
  });
  return (await swapManifest(conv, stored, next)).manifest;
}

export function rebuildAtlasFromCurrentHistory(conv: AtlasConversation, sessionId: string, messages: readonly ContextMessage[]): Promise<AtlasManifest> {
  return rebuildAtlasHistory(conv, sessionId, messages, 'source_changed', 'source_changed');
}

/** The user's choice of this note as the session's canonical history; the others stay in conflict. */
export async function resolveAtlasHistoryConflict(conv: AtlasConversation, sessionId: string, messages: readonly ContextMessage[]): Promise<AtlasManifest> {
  await registerSessionClaim(conv, sessionId, messages);
  const claims = await loadClaims(conv, sessionId);
  const histories = new Set(claims.map((claim) => claim.history_sha256));
  if (claims.length < 2 || histories.size < 2 || !claims.some((claim) => claim.conversation_ref_sha256 === conv.conversationRefSha256)) {
    throw new Error('Atlas history conflict no longer contains the selected Chat history');
  }
  const conflict = await historyConflictOf(sessionId, claims);
  for (const candidate of conflict.candidates) await markClaimAsHistoryConflict(conv, candidate, sessionId, conflict);
  const resolution = {
    schema: HISTORY_RESOLUTION_SCHEMA,
    conflict_id: conflict.conflictId,
    context_session_id: sessionId,
    candidates: conflict.candidates,
    canonical_conversation_ref_sha256: conv.conversationRefSha256,
    resolved_at: nextLogicalTimestamp(conflict.detectedAt),
  };
  await atomicWriteNew(conv.files, `${await claimsFolder(conv, sessionId)}/resolution-${conflict.conflictId}.md`, sessionMachineMarkdown(resolution));
  return rebuildAtlasHistory(conv, sessionId, messages, 'conflict', 'history_conflict_resolved');
}
