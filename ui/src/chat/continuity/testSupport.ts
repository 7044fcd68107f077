// Test doubles of the continuity: the shell's file access in memory (with a hook before each
// rename, where another page's write can be slipped in), and the golden conversation that the
// fake service's script derived with its own hashing.

import { readFileSync } from 'node:fs';
import type { AtlasFiles } from './atlasFiles';
import type { ContextMessage } from './canonical';

export interface MemoryAtlasFiles extends AtlasFiles {
  readonly files: Map<string, string>;
  /** Every path whose content was published (written or renamed onto), in order. */
  readonly published: string[];
  /** Runs before a rename publishes `to`: a concurrent writer's chance. */
  beforeRename: ((from: string, to: string) => void | Promise<void>) | null;
}

const isTemporary = (path: string) => /\.tmp-[0-9a-f-]{36}$/.test(path);

/**
 * The files by path (a plain map, so that it compares equal to a copy), each with the identity a
 * file system gives the file now there: any text set, by the double or by a test playing another
 * writer, is a new file; a rename carries its file's identity along.
 */
function identifiedFiles(initial: Record<string, string>) {
  const files = new Map<string, string>();
  const identities = new Map<string, number>();
  let born = 0;
  const hidden = (value: unknown) => ({ value, enumerable: false });
  Object.defineProperties(files, {
    set: hidden((path: string, text: string) => (identities.set(path, (born += 1)), Map.prototype.set.call(files, path, text))),
    delete: hidden((path: string) => (identities.delete(path), Map.prototype.delete.call(files, path))),
  });
  for (const [path, text] of Object.entries(initial)) files.set(path, text);
  return {
    files,
    identityOf: (path: string) => (identities.has(path) ? `file-${identities.get(path)}` : null),
    move(from: string, to: string) {
      const text = files.get(from);
      const identity = identities.get(from);
      if (text === undefined || identity === undefined) throw new Error(`not found: ${from}`);
      files.delete(from);
      files.set(to, text);
      identities.set(to, identity);
    },
  };
}

/** `identities: false` gives a double without `fileIdentity`, as a file system without birth times. */
export function memoryAtlasFiles(initial: Record<string, string> = {}, options: { identities?: boolean } = {}): MemoryAtlasFiles {
  const { files, identityOf, move } = identifiedFiles(initial);
  const published: string[] = [];
  const double: MemoryAtlasFiles = {
    files,
    published,
    beforeRename: null,
    ...(options.identities === false ? {} : { fileIdentity: async (path: string) => identityOf(path) }),
    exists: async (path) => files.has(path) || [...files.keys()].some((key) => key.startsWith(`${path}/`)),
    readFile: async (path) => {
      const text = files.get(path);
      if (text === undefined) throw new Error(`not found: ${path}`);
      return text;
    },
    writeFile: async (path, text) => {
      files.set(path, text);
      if (!isTemporary(path)) published.push(path);
    },
    makeFolder: async () => undefined,
    rename: async (from, to) => {
      await double.beforeRename?.(from, to);
      move(from, to);
      published.push(to);
    },
    remove: async (path) => {
      files.delete(path);
    },
    listFiles: async (folder, recursive = true) =>
      [...files.keys()].filter((key) => {
        if (!key.startsWith(`${folder}/`)) return false;
        const rest = key.slice(folder.length + 1);
        return (recursive || !rest.includes('/')) && !rest.split('/').some((segment) => segment.startsWith('.'));
      }),
  };
  return double;
}

export interface GoldenConversation {
  readonly chat_filename: string;
  readonly conversation_ref: string;
  readonly conversation_ref_sha256: string;
  readonly context_session_id: string;
  readonly created_at: string;
  readonly note_text: string;
  readonly messages: ContextMessage[];
  readonly empty_messages_sha256: string;
  readonly stub_prefix_sha256: string[];
  readonly message_manifest: Record<string, unknown> & { messages: Array<Record<string, unknown>> };
  readonly deliveries: Array<Record<string, unknown>>;
}

export const golden: GoldenConversation = JSON.parse(
  readFileSync(new URL('../../../../tests/support/fake-remote/continuityGolden.json', import.meta.url), 'utf8'),
) as GoldenConversation;

export const VAULT = '/vault';
export const notePath = (filename: string) => `${VAULT}/QUORVANTIS/history/${filename}`;

/** A history note of `messages` with the given session id, as the chat writes one. */
export function noteOf(messages: readonly ContextMessage[], sessionId: string): string {
  const body = messages.map((message) => `## ${message.role === 'user' ? 'User' : 'Assistant'}\n${message.content}\n`).join('\n');
  return `---\ncreated: 2025-01-01T09:30:00.000Z\ntitle: "t"\nmode: auto\ncontext_session_id: "${sessionId}"\n---\n\n${body}`;
}

export function conversationOf(count: number, word = 'message'): ContextMessage[] {
  return Array.from({ length: count }, (_unused, index) => ({ role: index % 2 === 0 ? 'user' : 'assistant', content: `${word} ${index + 1}` }));
}

/** A continuity plan as the service sends it: recent part and index offered, Google as the compiler. */
export const PLAN = {
  decision_id: `decision_${'a'.repeat(40)}`,
  initial_provider_request_sha256: 'b'.repeat(64),
  context_policy_revision: 'cp-1',
  resolved_model: 'gemini-3.5-flash',
  resolved_provider: 'google',
  compiler_model: 'gemini-3.5-flash',
  compiler_provider: 'google',
  estimated_segment_count: 1,
  recent_start_ordinal: 3,
  source_message_count: 8,
  cost_estimate: { credit_micros: 1000 },
  authorization_offer: {
    provider_family: 'google',
    compiler_policy_revision: 'cp-1',
    unit_price_revision: 'u-1',
    per_maintenance_credit_micros_limit: 1000000,
    rolling_30d_credit_micros_limit: 30000000,
  },
  available_option_ids: ['recent_only', 'atlas'],
};

/** The scope the user authorised with the index, as the manifest keeps it. */
export const AUTHORIZATION = {
  provider_family: 'google',
  compiler_policy_revision: 'cp-1',
  unit_price_revision: 'u-1',
  authorized_at: '2026-01-01T00:00:00.000Z',
  per_maintenance_cp_limit: 1,
  rolling_30d_cp_limit: 30,
};

/** The terminal of a turn or a maintenance task that delivers `delivery` and awaits its activation. */
export function distilledTerminal(delivery: Record<string, unknown>) {
  return {
    schema: 'quorvantis.chat.turn-terminal/v1',
    context_receipt: {
      schema: 'quorvantis.conduit.context-receipt/v1',
      status: 'distilled',
      distillation: {
        artifact_id: delivery.delivery_id,
        source_start_ordinal: delivery.source_start_ordinal,
        source_end_ordinal: delivery.source_end_ordinal,
        source_sha256: delivery.source_sha256,
        content_sha256: delivery.content_sha256,
      },
    },
    context_artifact: delivery,
    distill_billing_receipt: {
      schema: 'quorvantis.conduit.index-activation-pending/v1',
      billing_class: 'token_metered',
      delivered: false,
      included_in_turn_total: false,
      activation_required: true,
    },
    billing_summary: null,
  };
}

/** The service's committed receipt of an activation request, echoing what was asked. */
export function committedReceipt(request: { deliveryId: string; contentSha256: string; activationAckSha256: string }) {
  return {
    schema: 'quorvantis.conduit.context-atlas-activation-committed/v1',
    delivery_id: request.deliveryId,
    content_sha256: request.contentSha256,
    activation_ack_sha256: request.activationAckSha256,
    billing_receipt_ref: 'billing_rcpt:x',
    user_credit_micros_debited: 0,
  };
}
