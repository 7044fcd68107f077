// "Insert into current document": the answer is not written at once. An append of the current
// document is prepared the way a model's call would be (its arguments enriched with the vault
// context), kept as a pending run of step 0 and shown as the confirmation card on the answer;
// only an approval on that card writes it.

import {
  CAP_VAULT_APPEND,
  argumentsFingerprint,
  catalogFromManifest,
  createRunContext,
  makeVaultContextEnricher,
  type Confirmation,
  type HandlerEnvironment,
} from '../capabilities';
import type { ChatMessage } from '../conversation';
import { PENDING_RUN_SCHEMA_VERSION, type PendingRunPort } from '../loop';
import { generateOrchestrationRunId } from '../../remote';
import { ANSWER_INSERT_CALL_PREFIX, type ConversationPort } from '../turn';

export interface AnswerInsertPorts {
  conversation: ConversationPort;
  /** Saves the conversation (creating its note when new) and answers the note's file name. */
  saveConversation(): Promise<string>;
  pendingRuns: PendingRunPort;
  environment(): HandlerEnvironment;
  capabilities(): readonly unknown[];
  newRunId?(): string;
}

/**
 * Prepares the insertion of `text` at the end of `documentPath` (vault-relative) as a waiting
 * confirmation on `message`. Throws when it cannot be prepared safely; then nothing waits.
 */
export async function prepareDocumentInsert(ports: AnswerInsertPorts, message: ChatMessage, documentPath: string, text: string): Promise<void> {
  const runId = (ports.newRunId ?? generateOrchestrationRunId)();
  const callId = `${ANSWER_INSERT_CALL_PREFIX}${runId.slice(0, 12)}`;
  const descriptor = catalogFromManifest(ports.capabilities()).get(CAP_VAULT_APPEND);
  if (!descriptor) throw new Error(`${CAP_VAULT_APPEND} is not in the capability manifest`);
  const environment = ports.environment();
  const given = { path: documentPath, content: text };
  // The enricher answers the fields it derives (operation, the target's vault context); they
  // complete the call's own arguments as the dispatch would.
  const derived = await makeVaultContextEnricher(environment)(
    { call_id: callId, capability_id: CAP_VAULT_APPEND, arguments: given, run: createRunContext({ run_id: runId, step_n: 0, trigger: 'user_direct' }) },
    descriptor,
  );
  const enriched = { ...given, ...derived };
  const confirmation: Confirmation = {
    required: true,
    reason: 'user_initiated',
    capability_id: CAP_VAULT_APPEND,
    call_id: callId,
    arguments: enriched,
    arguments_fingerprint: argumentsFingerprint(enriched),
  };
  const before = message.pendingConfirm;
  const chatFilename = await ports.saveConversation();
  const scope = environment.scopeSource;
  await ports.pendingRuns.write({
    schema_version: PENDING_RUN_SCHEMA_VERSION,
    run_id: runId,
    chat_filename: chatFilename,
    step_n: 0,
    settled: [],
    carried: [],
    // Nothing of a model's step surrounds the insertion: the awaited call is all it holds.
    remaining: [],
    awaiting: confirmation,
    finalize_without_tools: false,
    scope_snapshot: { boundProjectId: scope?.boundProjectId ?? null, memberAbsPaths: scope?.memberAbsPaths ?? [] },
    created_at: new Date().toISOString(),
  });
  ports.conversation.update(message.id, { pendingConfirm: { run_id: runId, settled: null, awaiting: confirmation } });
  try {
    await ports.saveConversation();
  } catch (error) {
    // A card the note does not hold would not survive; it is taken back rather than left half-kept.
    ports.conversation.update(message.id, { pendingConfirm: before });
    await ports.pendingRuns.clear(runId);
    throw error;
  }
}
