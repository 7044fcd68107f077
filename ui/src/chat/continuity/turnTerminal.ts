// Turn terminals and the older-style context distillations. A chat turn (or an index maintenance
// task) ends with a terminal that says whether the turn used the full conversation or a distilled
// one; it is checked, stored append-only under the turn's metering id, and its distillation handed
// on: an atlas delivery to activation, a context distillation (one summary of messages 1..n) into
// its own file, where it is the conversation's active context state until it is retired.
//
// Files under `.quorvantis/conduit/` (conv = the conversation's reference hash), all append-only:
//   context-receipts/<conv>/<metering id>_<step>.json   the checked terminal
//   context-distillations/<conv>/<artifact id>.md      one distillation
//   context-retirements/<conv>/<artifact id>.json      its retirement
// A retired distillation never becomes active again; retiring one retires its predecessors.

import { parseYamlBlock, splitFrontMatter } from '../../shell';
import {
  canonicalContextMessagesSha256,
  canonicalJson,
  hasExactKeys,
  isNonBlankText,
  isNonNegativeInteger,
  isPositiveInteger,
  isRecord,
  isSha256Hex,
  sha256Text,
  type ContextMessage,
} from './canonical';
import { atomicWriteNew, CONTEXT_WORDS, readOptional } from './atlasFiles';
import { DELIVERY_SCHEMA, isDeliveryId } from './atlasDelivery';
import { conduitRoot, type AtlasConversation } from './atlasStore';

export const TERMINAL_SCHEMA = 'quorvantis.chat.turn-terminal/v1';
export const CONTEXT_RECEIPT_SCHEMA = 'quorvantis.conduit.context-receipt/v1';
export const DISTILLATION_SCHEMA = 'quorvantis.conduit.context-distillation/v1';
export const CONTEXT_STATE_SCHEMA = 'quorvantis.conduit.context-state/v1';
export const CONTEXT_RETIREMENT_SCHEMA = 'quorvantis.conduit.context-retirement/v1';
const client_receipt_schema = 'quorvantis.conduit.distill-client-receipt/v1';
const activation_pending_schema = 'quorvantis.conduit.index-activation-pending/v1';
const billing_summary_schema = 'quorvantis.chat.turn-billing-summary/v1';

export type ContextRetirementReason = 'context_state_expired' | 'local_source_changed' | 'schema_superseded_by_context_atlas_v1';

export interface ContextDistillation {
  readonly schema: typeof DISTILLATION_SCHEMA;
  readonly artifact_id: string;
  readonly source_start_ordinal: 1;
  readonly source_end_ordinal: number;
  readonly source_message_count: number;
  readonly source_sha256: string;
  readonly content_sha256: string;
  readonly content: string;
  readonly distiller_provider: string;
  readonly distiller_model: string;
  readonly invocation_count: number;
  readonly supersedes_artifact_id: string | null;
}

export interface ContextState {
  readonly schema: typeof CONTEXT_STATE_SCHEMA;
  readonly conversation_ref_sha256: string;
  readonly artifact_id: string;
  readonly source_start_ordinal: number;
  readonly source_end_ordinal: number;
  readonly source_sha256: string;
  readonly content_sha256: string;
}

export interface ActiveDistillation {
  readonly distillation: ContextDistillation;
  readonly state: ContextState;
  readonly conversationRef: string;
  readonly conversationRefSha256: string;
  readonly createdAt: string;
}

export interface ChatTurnTerminal {
  readonly schema: typeof TERMINAL_SCHEMA;
  readonly context_receipt: Record<string, unknown> & { status: 'full' | 'distilled'; distillation: Record<string, unknown> | null };
  readonly context_artifact: Record<string, unknown> | null;
  readonly distill_billing_receipt: Record<string, unknown> | null;
  readonly billing_summary: Record<string, unknown> | null;
}

// ---- Checking a terminal ---------------------------------------------------------------------

const distillation_keys = [
  'schema',
  'artifact_id',
  'source_start_ordinal',
  'source_end_ordinal',
  'source_message_count',
  'source_sha256',
  'content_sha256',
  'content',
  'distiller_provider',
  'distiller_model',
  'invocation_count',
  'supersedes_artifact_id',
];

/** The distillation's own rules; its hash of `content` is awaited by the caller. */
async function isDistillation(value: unknown): Promise<boolean> {
  if (!isRecord(value) || !hasExactKeys(value, distillation_keys) || value.schema !== DISTILLATION_SCHEMA) return false;
  return (
    isDeliveryId(value.artifact_id) &&
    value.source_start_ordinal === 1 &&
    isPositiveInteger(value.source_end_ordinal) &&
    value.source_message_count === value.source_end_ordinal &&
    isSha256Hex(value.source_sha256) &&
    typeof value.content === 'string' &&
    value.content !== '' &&
    value.content_sha256 === (await sha256Text(value.content)) &&
    isNonBlankText(value.distiller_provider) &&
    isNonBlankText(value.distiller_model) &&
    isPositiveInteger(value.invocation_count) &&
    (value.supersedes_artifact_id === null || isDeliveryId(value.supersedes_artifact_id))
  );
}

function isDeliveryShape(value: unknown): value is Record<string, unknown> {
  return (
    isRecord(value) &&
    value.schema === DELIVERY_SCHEMA &&
    isDeliveryId(value.delivery_id) &&
    isPositiveInteger(value.source_start_ordinal) &&
    isPositiveInteger(value.source_end_ordinal) &&
    isSha256Hex(value.source_sha256) &&
    isSha256Hex(value.content_sha256)
  );
}

const same_keys = (value: Record<string, unknown>, keys: Record<string, unknown>) =>
  hasExactKeys(value, Object.keys(keys)) && Object.entries(keys).every(([key, expected]) => value[key] === expected);

const client_receipt = { schema: client_receipt_schema, billing_class: 'token_metered', delivered: true, included_in_turn_total: true };
const activation_pending = {
  schema: activation_pending_schema,
  billing_class: 'token_metered',
  delivered: false,
  included_in_turn_total: false,
  activation_required: true,
};

function checkBillingSummary(summary: unknown): void {
  if (
    !isRecord(summary) ||
    !hasExactKeys(summary, ['schema', 'turn_total_user_credit_micros_debited', 'receipt_refs']) ||
    summary.schema !== billing_summary_schema
  ) {
    throw new Error('Chat terminal billing summary shape is invalid');
  }
  const refs = summary.receipt_refs;
  const valid =
    isNonNegativeInteger(summary.turn_total_user_credit_micros_debited) &&
    Array.isArray(refs) &&
    refs.length >= 1 &&
    refs.length <= 2 &&
    refs.every((ref) => typeof ref === 'string' && /^billing_rcpt:[0-9a-f]{64}$/.test(ref)) &&
    new Set(refs).size === refs.length &&
    refs.every((ref, index) => index === 0 || (refs[index - 1] as string) < (ref as string));
  if (!valid) throw new Error('Chat terminal billing summary is invalid');
}

export async function parseChatTurnTerminal(value: unknown): Promise<ChatTurnTerminal> {
  if (
    !isRecord(value) ||
    !hasExactKeys(value, ['schema', 'context_receipt', 'context_artifact', 'distill_billing_receipt', 'billing_summary']) ||
    value.schema !== TERMINAL_SCHEMA
  ) {
    throw new Error('Chat terminal payload shape is invalid');
  }
  const receipt = value.context_receipt;
  if (
    !isRecord(receipt) ||
    receipt.schema !== CONTEXT_RECEIPT_SCHEMA ||
    (receipt.status !== 'full' && receipt.status !== 'distilled') ||
    !('distillation' in receipt) ||
    !(receipt.distillation === null || isRecord(receipt.distillation))
  ) {
    throw new Error('Chat terminal context receipt is invalid');
  }
  const artifact = value.context_artifact;
  const billingReceipt = value.distill_billing_receipt;
  let pending = false;
  if (receipt.status === 'full') {
    if (artifact !== null || billingReceipt !== null || receipt.distillation !== null)
      throw new Error('Full context terminal cannot carry a distillation artifact');
  } else {
    const inconsistent = () => new Error('Distilled context terminal is inconsistent');
    const delivery = isDeliveryShape(artifact);
    if (!delivery && !(await isDistillation(artifact))) throw inconsistent();
    const artifactRecord = artifact as Record<string, unknown>;
    pending = isRecord(billingReceipt) && same_keys(billingReceipt, activation_pending);
    const client = isRecord(billingReceipt) && same_keys(billingReceipt, client_receipt);
    if (!(client || (pending && delivery))) throw inconsistent();
    const identity = {
      artifact_id: delivery ? artifactRecord.delivery_id : artifactRecord.artifact_id,
      source_start_ordinal: artifactRecord.source_start_ordinal,
      source_end_ordinal: artifactRecord.source_end_ordinal,
      source_sha256: artifactRecord.source_sha256,
      content_sha256: artifactRecord.content_sha256,
    };
    const named = receipt.distillation;
    if (!isRecord(named) || !Object.entries(identity).every(([key, expected]) => named[key] === expected)) throw inconsistent();
  }
  if ((value.billing_summary === null) !== pending) throw new Error('Chat terminal billing phase is invalid');
  if (value.billing_summary !== null) checkBillingSummary(value.billing_summary);
  return value as unknown as ChatTurnTerminal;
}

export function isAtlasDeliveryArtifact(terminal: ChatTurnTerminal): boolean {
  return isRecord(terminal.context_artifact) && terminal.context_artifact.schema === DELIVERY_SCHEMA;
}

// ---- Distillation files ----------------------------------------------------------------------

const distillationFolder = (conv: AtlasConversation) => `${conduitRoot(conv.vaultPath)}/context-distillations/${conv.conversationRefSha256}`;
const retirementFolder = (conv: AtlasConversation) => `${conduitRoot(conv.vaultPath)}/context-retirements/${conv.conversationRefSha256}`;
const receiptsFolder = (conv: AtlasConversation) => `${conduitRoot(conv.vaultPath)}/context-receipts/${conv.conversationRefSha256}`;

const frontValue = (value: unknown) => (value === null ? 'null' : typeof value === 'number' ? String(value) : JSON.stringify(value));

export function distillationMarkdown(conv: AtlasConversation, distillation: ContextDistillation, createdAt: string): string {
  const keys: Array<[string, unknown]> = [
    ['schema', distillation.schema],
    ['artifact_id', distillation.artifact_id],
    ['conversation_ref', conv.conversationRef],
    ['conversation_ref_sha256', conv.conversationRefSha256],
    ['source_start_ordinal', distillation.source_start_ordinal],
    ['source_end_ordinal', distillation.source_end_ordinal],
    ['source_message_count', distillation.source_message_count],
    ['source_sha256', distillation.source_sha256],
    ['content_sha256', distillation.content_sha256],
    ['distiller_provider', distillation.distiller_provider],
    ['distiller_model', distillation.distiller_model],
    ['invocation_count', distillation.invocation_count],
    ['supersedes_artifact_id', distillation.supersedes_artifact_id],
    ['created_at', createdAt],
  ];
  return ['---', ...keys.map(([key, value]) => `${key}: ${frontValue(value)}`), 'indexing: excluded', 'recall: excluded', '---', '', distillation.content].join(
    '\n',
  );
}

/** The distillation a file holds, bound to this conversation; null for anything else. */
async function readDistillationFile(conv: AtlasConversation, text: string): Promise<{ distillation: ContextDistillation; createdAt: string } | null> {
  const { block, body } = splitFrontMatter(text);
  if (block === null) return null;
  let front: unknown;
  try {
    front = parseYamlBlock(block);
  } catch {
    return null;
  }
  if (!isRecord(front)) return null;
  const { conversation_ref, conversation_ref_sha256, created_at, indexing, recall, ...rest } = front;
  const candidate = { ...rest, content: body.replace(/^\n/, '') };
  if (indexing !== 'excluded' || recall !== 'excluded' || !(await isDistillation(candidate))) return null;
  if (typeof conversation_ref !== 'string' || (await sha256Text(conversation_ref)) !== conversation_ref_sha256 || typeof created_at !== 'string') return null;
  if (conversation_ref_sha256 !== conv.conversationRefSha256) return null;
  return { distillation: candidate as unknown as ContextDistillation, createdAt: created_at };
}

function stateOf(conv: AtlasConversation, distillation: ContextDistillation): ContextState {
  return {
    schema: CONTEXT_STATE_SCHEMA,
    conversation_ref_sha256: conv.conversationRefSha256,
    artifact_id: distillation.artifact_id,
    source_start_ordinal: distillation.source_start_ordinal,
    source_end_ordinal: distillation.source_end_ordinal,
    source_sha256: distillation.source_sha256,
    content_sha256: distillation.content_sha256,
  };
}

function activeOf(conv: AtlasConversation, distillation: ContextDistillation, createdAt: string): ActiveDistillation {
  return {
    distillation,
    state: stateOf(conv, distillation),
    conversationRef: conv.conversationRef,
    conversationRefSha256: conv.conversationRefSha256,
    createdAt,
  };
}

// ---- Storing a terminal ----------------------------------------------------------------------

export interface StoredTerminal {
  readonly terminal: ChatTurnTerminal;
  readonly active: ActiveDistillation | null;
  readonly atlasDelivery: Record<string, unknown> | null;
}

export function terminalText(terminal: ChatTurnTerminal): string {
  return JSON.stringify({
    schema: terminal.schema,
    context_receipt: terminal.context_receipt,
    context_artifact: terminal.context_artifact,
    distill_billing_receipt: terminal.distill_billing_receipt,
    billing_summary: terminal.billing_summary,
  });
}

export async function persistChatTurnTerminal(
  conv: AtlasConversation,
  meteringId: unknown,
  step: unknown,
  messages: readonly ContextMessage[],
  value: unknown,
  now: () => Date = () => new Date(),
): Promise<StoredTerminal> {
  if (conv.vaultPath === '' || typeof meteringId !== 'string' || !/^chat_[0-9a-f]{32}$/.test(meteringId) || !isNonNegativeInteger(step)) {
    throw new Error('Chat terminal local persistence identity is invalid');
  }
  const terminal = await parseChatTurnTerminal(value);
  let active: ActiveDistillation | null = null;
  if (terminal.context_artifact && !isAtlasDeliveryArtifact(terminal)) {
    const distillation = terminal.context_artifact as unknown as ContextDistillation;
    const end = distillation.source_end_ordinal;
    if (end > messages.length || (await canonicalContextMessagesSha256(messages.slice(0, end))) !== distillation.source_sha256) {
      throw new Error('Context artifact does not match the local original history');
    }
    if (await conv.files.exists(`${retirementFolder(conv)}/${distillation.artifact_id}.json`))
      throw new Error('A retired context artifact cannot become active again');
    const path = `${distillationFolder(conv)}/${distillation.artifact_id}.md`;
    active = await storeDistillation(conv, path, distillation, now);
  }
  await atomicWriteNew(conv.files, `${receiptsFolder(conv)}/${meteringId}_${step}.json`, terminalText(terminal), CONTEXT_WORDS);
  return { terminal, active, atlasDelivery: isAtlasDeliveryArtifact(terminal) ? terminal.context_artifact : null };
}

async function storeDistillation(conv: AtlasConversation, path: string, distillation: ContextDistillation, now: () => Date): Promise<ActiveDistillation> {
  // The same name holding another distillation (or another conversation's) is never overwritten.
  const sameAsStored = async (): Promise<ActiveDistillation | null> => {
    const text = await readOptional(conv.files, path);
    if (text === null) return null;
    const stored = await readDistillationFile(conv, text);
    if (!stored || canonicalJson(stored.distillation) !== canonicalJson(distillation)) throw new Error('append-only context artifact changed during replay');
    return activeOf(conv, stored.distillation, stored.createdAt);
  };
  const existing = await sameAsStored();
  if (existing) return existing;
  const createdAt = now().toISOString();
  try {
    await atomicWriteNew(conv.files, path, distillationMarkdown(conv, distillation, createdAt), CONTEXT_WORDS);
    return activeOf(conv, distillation, createdAt);
  } catch (error) {
    // Another page wrote the same distillation meanwhile: that counts as stored.
    const raced = await sameAsStored().catch(() => null);
    if (raced) return raced;
    throw error;
  }
}

// ---- The active distillation -----------------------------------------------------------------

interface Retirement {
  readonly artifact_id: string;
  readonly source_sha256: string;
  readonly content_sha256: string;
  readonly reason: string;
}

const retirement_keys = ['conversation_ref', 'conversation_ref_sha256', 'artifact_id', 'source_sha256', 'content_sha256', 'reason', 'retired_at'];

async function readRetirements(conv: AtlasConversation): Promise<Retirement[]> {
  const retirements: Retirement[] = [];
  for (const path of (await conv.files.listFiles(retirementFolder(conv), false)).filter((entry) => entry.endsWith('.json')).sort()) {
    let value: unknown;
    try {
      value = JSON.parse(await conv.files.readFile(path));
    } catch {
      throw new Error('Context retirement audit does not match its artifact');
    }
    if (
      !isRecord(value) ||
      !hasExactKeys(value, retirement_keys, ['schema']) ||
      value.conversation_ref_sha256 !== conv.conversationRefSha256 ||
      !isDeliveryId(value.artifact_id) ||
      !path.endsWith(`/${value.artifact_id}.json`)
    ) {
      throw new Error('Context retirement audit does not match its artifact');
    }
    retirements.push(value as unknown as Retirement);
  }
  if (new Set(retirements.map((entry) => entry.artifact_id)).size !== retirements.length)
    throw new Error('Context retirement audit contains duplicate identities');
  return retirements;
}

/** The conversation's active distillation, after proving its whole audit chain; null when none. */
export async function loadActiveContextArtifact(conv: AtlasConversation, messages: readonly ContextMessage[]): Promise<ActiveDistillation | null> {
  const folder = distillationFolder(conv);
  if (!(await conv.files.exists(folder))) return null;
  const invalid: string[] = [];
  const stored: Array<{ distillation: ContextDistillation; createdAt: string }> = [];
  for (const path of (await conv.files.listFiles(folder, false)).filter((entry) => entry.endsWith('.md')).sort()) {
    const name = path.slice(path.lastIndexOf('/') + 1);
    const read = await conv.files
      .readFile(path)
      .then((text) => readDistillationFile(conv, text))
      .catch(() => null);
    if (!read || name !== `${read.distillation.artifact_id}.md`) invalid.push(name);
    else stored.push(read);
  }
  if (invalid.length > 0) throw new Error(`Context artifact audit chain contains invalid records: ${invalid.join(', ')}`);
  if (stored.length === 0) return null;
  const byId = new Map(stored.map((entry) => [entry.distillation.artifact_id, entry]));
  if (byId.size !== stored.length) throw new Error('Context artifact audit chain contains duplicate identities');
  for (const { distillation } of stored) {
    if (distillation.supersedes_artifact_id !== null && !byId.has(distillation.supersedes_artifact_id)) {
      throw new Error('Context artifact audit chain has a dangling predecessor');
    }
  }
  for (const { distillation } of stored) {
    const seen = new Set<string>();
    let at: string | null = distillation.artifact_id;
    while (at !== null) {
      if (seen.has(at)) throw new Error('Context artifact audit chain contains a cycle');
      seen.add(at);
      at = byId.get(at)?.distillation.supersedes_artifact_id ?? null;
    }
  }
  for (const { distillation } of stored) {
    const before = distillation.supersedes_artifact_id === null ? null : byId.get(distillation.supersedes_artifact_id)!;
    if (before && distillation.source_end_ordinal <= before.distillation.source_end_ordinal) {
      throw new Error('Context artifact audit chain does not advance continuously');
    }
  }

  const retired = new Set<string>();
  for (const retirement of await readRetirements(conv)) {
    const target = byId.get(retirement.artifact_id);
    if (!target || target.distillation.source_sha256 !== retirement.source_sha256 || target.distillation.content_sha256 !== retirement.content_sha256) {
      throw new Error('Context retirement audit does not match its artifact');
    }
    let at: string | null = retirement.artifact_id;
    while (at !== null && !retired.has(at)) {
      retired.add(at);
      at = byId.get(at)?.distillation.supersedes_artifact_id ?? null;
    }
  }
  const live = stored.filter((entry) => !retired.has(entry.distillation.artifact_id));
  if (live.length === 0) return null;
  const supersededByLive = new Set(live.map((entry) => entry.distillation.supersedes_artifact_id).filter((id): id is string => id !== null));
  const leaves = live.filter((entry) => !supersededByLive.has(entry.distillation.artifact_id));
  if (leaves.length !== 1) throw new Error('Context artifact chain has parallel or missing active leaves');
  const roots = live.filter((entry) => entry.distillation.supersedes_artifact_id === null || retired.has(entry.distillation.supersedes_artifact_id));
  if (roots.length !== 1) throw new Error('Context artifact audit chain must have exactly one active root');
  const leaf = leaves[0]!;
  const reached = new Set<string>();
  let at: string | null = leaf.distillation.artifact_id;
  while (at !== null && !retired.has(at)) {
    reached.add(at);
    at = byId.get(at)?.distillation.supersedes_artifact_id ?? null;
  }
  if (reached.size !== live.length) throw new Error('Context artifact audit chain contains detached active records');

  const active = activeOf(conv, leaf.distillation, leaf.createdAt);
  const end = leaf.distillation.source_end_ordinal;
  if (end > messages.length || (await canonicalContextMessagesSha256(messages.slice(0, end))) !== leaf.distillation.source_sha256) {
    await retireActiveContextArtifact(conv, active, 'local_source_changed');
    return null;
  }
  return active;
}

export async function retireActiveContextArtifact(
  conv: AtlasConversation,
  active: ActiveDistillation,
  reason: ContextRetirementReason = 'context_state_expired',
  now: () => Date = () => new Date(),
): Promise<void> {
  const { distillation, state } = active;
  if (
    active.conversationRefSha256 !== conv.conversationRefSha256 ||
    state.conversation_ref_sha256 !== conv.conversationRefSha256 ||
    state.artifact_id !== distillation.artifact_id ||
    state.source_sha256 !== distillation.source_sha256 ||
    state.content_sha256 !== distillation.content_sha256
  ) {
    throw new Error('Context retirement does not match the active conversation binding');
  }
  const path = `${retirementFolder(conv)}/${distillation.artifact_id}.json`;
  const matches = async () => {
    const text = await readOptional(conv.files, path);
    if (text === null) return false;
    const value: unknown = JSON.parse(text);
    if (!isRecord(value) || value.reason !== reason || value.artifact_id !== distillation.artifact_id || value.content_sha256 !== distillation.content_sha256) {
      throw new Error('append-only context retirement changed during replay');
    }
    return true;
  };
  if (await matches()) return;
  const record = {
    schema: CONTEXT_RETIREMENT_SCHEMA,
    conversation_ref: conv.conversationRef,
    conversation_ref_sha256: conv.conversationRefSha256,
    artifact_id: distillation.artifact_id,
    source_sha256: distillation.source_sha256,
    content_sha256: distillation.content_sha256,
    reason,
    retired_at: now().toISOString(),
  };
  try {
    await atomicWriteNew(conv.files, path, JSON.stringify(record), CONTEXT_WORDS);
  } catch (error) {
    if (await matches().catch(() => false)) return;
    throw error;
  }
}
