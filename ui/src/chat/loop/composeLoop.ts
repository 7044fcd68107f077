// One chat turn as an orchestration run: each step submits a chat task with that step's tool
// surface and the results so far; the model's tool requests are dispatched in order and their
// results go into the next step. The loop ends when the model stops asking, the step budget is
// spent, a result would carry private content out, an outward action fails, or a write waits
// for the user (then the run pauses and resumes from the user's decision).

import {
  argumentsFingerprint,
  assertToolSurfaceIntegrity,
  buildLocalCapabilityHandlers,
  buildModelToolSurface,
  catalogFromManifest,
  CONTEXT_REHYDRATE_ENV_DERIVED_TOOL_FIELDS,
  createDispatchLedger,
  createRunContext,
  DispatchContractError,
  dispatch,
  ENV_DERIVED_TOOL_FIELDS,
  isRecord,
  makeVaultContextEnricher,
  resolveSideEffects,
  toolNameIndexPayload,
  VaultPatchSnapshotLedger,
  type Approval,
  type CapabilityResult,
  type Confirmation,
  type DispatchContext,
  type DispatchOutcome,
  type HandlerEnvironment,
  type ServerInvoker,
  type ToolDefinition,
} from '../capabilities';
import { parseChatTurnOutput, type ChatTurnOutput, type ToolRequest } from './chatTurnOutput';
import { deriveAtlasExactReadFollowUps, deriveProducedArtifact, deriveProjectStampFollowUp, type ProducedArtifact } from './followUps';
import { membershipPolicyFor, resolveMaxSteps, resolveModelCapabilityAllowlist, type OrchestrationPolicy } from './loopPolicy';
import { attachStepRefs, deriveStepLine, type StepLine } from '../steps/stepLine';

export interface Provenance {
  readonly origin: 'provider' | 'host';
  readonly step_n: number;
  readonly parent_call_id?: string;
}

export interface LoopRequest extends ToolRequest {
  readonly provenance: Provenance;
}

export interface ToolResultEntry {
  readonly call_id: string;
  readonly capability_id: string;
  readonly provenance: Provenance;
  readonly arguments: Record<string, unknown>;
  readonly result: {
    status: CapabilityResult['status'];
    output: Record<string, unknown> | null;
    error: CapabilityResult['error'];
    telemetry_ref: string | null;
    semantic_note: string | null;
  };
}

export interface PausedState {
  readonly step_n: number;
  readonly settled: readonly ToolResultEntry[];
  readonly carried: readonly ToolResultEntry[];
  readonly remaining: readonly LoopRequest[];
  readonly awaiting: Confirmation;
  readonly finalize_without_tools: boolean;
}

export type Decision =
  | { readonly approved: true; readonly effective_arguments: Record<string, unknown> }
  | { readonly approved: false; readonly resolution: 'replan' | 'present_content' | 'cancel'; readonly reason?: string };

export type LoopStart =
  | { readonly kind: 'fresh' }
  | { readonly kind: 'resume'; readonly paused: PausedState; readonly decision: Decision }
  | {
      readonly kind: 'continuity_resume';
      readonly step_n: number;
      readonly tool_results: readonly ToolResultEntry[];
      readonly finalize_without_tools: boolean;
      /** The plan the user chose from and the chosen option: that step's selection is made. */
      readonly plan: { readonly decision_id: string; readonly larger_model_option?: string };
      readonly option_id: string;
      /** The model and effort of a chosen larger-model option, which this step is sent with. */
      readonly requested?: { readonly model: string; readonly effort: string };
      /** The waiting task the choice belongs to; its continuation and result end with this step. */
      readonly task_id?: string;
    };

export type LoopOutcome =
  | { readonly kind: 'completed'; readonly steps: number; readonly response_text: string; readonly host_completion?: 'declined_content' | 'cancelled' }
  | { readonly kind: 'paused'; readonly paused: PausedState }
  | { readonly kind: 'budget_exhausted'; readonly steps: number; readonly response_text: string }
  | { readonly kind: 'sovereignty_blocked'; readonly steps: number; readonly response_text: string }
  | { readonly kind: 'capability_failed'; readonly steps: number; readonly response_text: string; readonly capability_id: string; readonly error: unknown };

export interface StepInput {
  readonly step_n: number;
  readonly tool_results: readonly ToolResultEntry[];
  readonly namespace: 'master' | 'sanctum';
  readonly finalize_without_tools: boolean;
  readonly tools: readonly ToolDefinition[];
  readonly tool_name_index: Record<string, string>;
}

export type StepSubmitter = (step: StepInput) => Promise<ChatTurnOutput>;

export interface StepReport {
  readonly step_n: number;
  readonly capability_id: string;
  readonly call_id: string;
  readonly result: CapabilityResult;
  /** The call as the user sees it afterwards, with the references of what it touched. */
  readonly line: StepLine;
}

/** What the host adds to a produced artifact's result: a repair instruction marks it partial. */
export interface ArtifactAnswer {
  readonly repair_instruction?: string;
  readonly model_instruction?: string;
}

export interface ComposeLoopOptions {
  readonly capabilities: readonly unknown[];
  readonly environment: HandlerEnvironment;
  readonly isPrivatePath: (absolutePath: string) => boolean;
  readonly runId: string;
  readonly billingEventId: string;
  readonly approvals?: readonly Approval[];
  readonly allowlist?: readonly string[] | null;
  readonly policy?: OrchestrationPolicy | null;
  readonly capabilityAvailable?: (id: string) => boolean;
  readonly offerCapabilities?: boolean;
  readonly submit: StepSubmitter;
  readonly serverInvoker?: ServerInvoker;
  readonly initialNamespace?: 'master' | 'sanctum';
  readonly maxSteps?: number;
  readonly signal?: AbortSignal;
  readonly onStep?: (report: StepReport) => void;
  /** May answer instructions to add to the result's note; a repair instruction marks it partial. */
  readonly onArtifact?: (artifact: ProducedArtifact) => ArtifactAnswer | void | Promise<ArtifactAnswer | void>;
}

const failure_note =
  'The named capability did not complete. Do not simulate, imitate, or claim its effect in ordinary answer text. Report the failure honestly and stop unless the user explicitly asks for a non-capability fallback.';

function entryOf(request: LoopRequest, result: CapabilityResult): ToolResultEntry {
  const note = result.semantic_note ?? null;
  return {
    call_id: request.call_id,
    capability_id: request.capability_id,
    provenance: request.provenance,
    arguments: request.arguments,
    result: {
      status: result.status,
      output: result.output,
      error: result.error,
      telemetry_ref: result.telemetry_ref ?? null,
      semantic_note: result.status === 'failed' ? (note ? `${note}\n${failure_note}` : failure_note) : note,
    },
  };
}

function entryIdentity(entry: ToolResultEntry): string {
  return `${entry.provenance.origin}:${entry.provenance.step_n}:${entry.call_id}`;
}

function appendEntries(ledger: ToolResultEntry[], entries: readonly ToolResultEntry[]): void {
  const seen = new Set(ledger.map(entryIdentity));
  for (const entry of entries) {
    const identity = entryIdentity(entry);
    if (seen.has(identity)) throw new Error(`[loop] duplicate tool-result ledger identity ${identity}`);
    seen.add(identity);
    ledger.push(entry);
  }
}

export function assertToolRequestsWithinTurn(output: ChatTurnOutput, index: Record<string, string>): void {
  const offered = new Set(Object.values(index));
  for (const request of output.tool_requests) {
    if (!offered.has(request.capability_id)) {
      throw new DispatchContractError('NotModelExposable', `${request.capability_id} was not offered in this step`);
    }
  }
}

export function composeLoop(options: ComposeLoopOptions) {
  const catalog = catalogFromManifest(options.capabilities);
  const allowlist = options.offerCapabilities === false ? [] : resolveModelCapabilityAllowlist(options.allowlist, options.policy);
  if (allowlist.includes('conduit.context.lookup') && !allowlist.includes('conduit.context.rehydrate')) {
    throw new DispatchContractError('NotModelExposable', 'conduit.context.lookup 不能脱离 conduit.context.rehydrate 单独开放。');
  }
  for (const id of allowlist) membershipPolicyFor(id);
  const environment: HandlerEnvironment = { ...options.environment, patchSnapshots: options.environment.patchSnapshots ?? new VaultPatchSnapshotLedger() };
  const dispatchContext: DispatchContext = {
    catalog,
    allowlist,
    localHandlers: buildLocalCapabilityHandlers(environment),
    ...(options.serverInvoker ? { serverInvoker: options.serverInvoker } : {}),
    ledger: createDispatchLedger(),
    enricher: makeVaultContextEnricher(environment),
  };
  const maxSteps = resolveMaxSteps(options.policy, options.maxSteps);
  const approvals = [...(options.approvals ?? [])];
  const vault = environment.vaultPath.replace(/\/+$/, '');
  const scope = {
    boundProjectId: environment.scopeSource?.boundProjectId ?? null,
    snapshotAvailable: environment.scopeSource?.snapshotAvailable ?? true,
  };

  function surfaceFor() {
    const available = allowlist.filter((id) => options.capabilityAvailable?.(id) ?? true);
    const surface = buildModelToolSurface(catalog, available, ENV_DERIVED_TOOL_FIELDS, {
      'conduit.context.rehydrate': CONTEXT_REHYDRATE_ENV_DERIVED_TOOL_FIELDS,
    });
    assertToolSurfaceIntegrity(surface, catalog, available);
    return { tools: surface.definitions.map(replaceExportDefinition), tool_name_index: toolNameIndexPayload(surface.index) };
  }

  const runContextFor = (step: number) => createRunContext({ run_id: options.runId, step_n: step, approvals });

  function isPrivate(path: unknown): boolean {
    if (typeof path !== 'string' || path === '') return false;
    const absolute = path.startsWith('/') ? path : `${vault}/${path}`;
    return options.isPrivatePath(absolute);
  }

  /** Entries that would carry private content; any of them ends the turn before sending. */
  function egressGate(entries: readonly ToolResultEntry[]): { blocked: boolean } {
    const blocked = entries.some((entry) => {
      const code = entry.result.error?.code;
      if (code === 'SovereignDataViolation' || code === 'SovereigntyBlocked') return true;
      return isPrivate(entry.arguments.path) || isPrivate(entry.result.output?.path) || isPrivate(entry.result.output?.directory);
    });
    return { blocked };
  }

  async function dispatchOne(request: LoopRequest, step: number, effective?: Record<string, unknown>): Promise<DispatchOutcome> {
    const outcome = await dispatch(
      { call_id: request.call_id, capability_id: request.capability_id, arguments: effective ?? request.arguments, run: runContextFor(step) },
      dispatchContext,
    );
    if (outcome.kind !== 'executed') return outcome;
    const code = outcome.result.error?.code;
    if (code !== 'SovereignDataViolation' && code !== 'SovereigntyBlocked') {
      const line = attachStepRefs(deriveStepLine(catalog.get(request.capability_id), outcome.result), outcome.result, environment.vaultPath);
      options.onStep?.({ step_n: step, capability_id: request.capability_id, call_id: request.call_id, result: outcome.result, line });
    }
    if (outcome.result.status !== 'ok' || !options.onArtifact) return outcome;
    const artifact = deriveProducedArtifact(outcome.result.output, effective ?? request.arguments);
    const answer = artifact ? await options.onArtifact(artifact) : undefined;
    if (!answer) return outcome;
    const lines = [answer.repair_instruction, answer.model_instruction].filter((line): line is string => typeof line === 'string' && line !== '');
    const note = [outcome.result.semantic_note, ...lines].filter(Boolean).join('\n');
    return {
      ...outcome,
      result: { ...outcome.result, status: answer.repair_instruction ? 'partial' : outcome.result.status, semantic_note: note === '' ? null : note },
    };
  }

  const isExternal = (id: string) => {
    const descriptor = catalog.get(id);
    return descriptor ? resolveSideEffects(descriptor) === 'external' : false;
  };

  /** Whether a failed result stops the turn (an outward action never runs twice). */
  const stopAfterFailure = (request: LoopRequest, result: CapabilityResult) => result.status === 'failed' && isExternal(request.capability_id);
  const finalizeAfterSuccess = (request: LoopRequest, result: CapabilityResult) =>
    result.status === 'ok' && isExternal(request.capability_id) && (result.output?.outcome === 'saved' || result.output?.outcome === 'handoff_completed');

  function deriveFollowUpRequests(
    request: LoopRequest,
    result: CapabilityResult,
    remaining: readonly LoopRequest[],
    step: number,
    taken: ReadonlySet<string>,
  ): LoopRequest[] {
    const provenance: Provenance = { origin: 'host', step_n: step, parent_call_id: request.call_id };
    return [...deriveAtlasExactReadFollowUps(request, result, remaining), ...deriveProjectStampFollowUp(request, result, remaining, scope, taken)].map(
      (follow) => ({ ...follow, provenance }),
    );
  }

  type QueueEnd =
    | { kind: 'ran'; entries: ToolResultEntry[]; finalize: boolean }
    | { kind: 'paused'; entries: ToolResultEntry[]; remaining: LoopRequest[]; awaiting: Confirmation; finalize: boolean }
    | { kind: 'failed'; entries: ToolResultEntry[]; capability_id: string; error: unknown };

  async function runQueue(
    queue: LoopRequest[],
    step: number,
    settled: ToolResultEntry[],
    finalize: boolean,
    first?: { effective: Record<string, unknown> },
  ): Promise<QueueEnd> {
    const entries = [...settled];
    let finalising = finalize;
    let override = first;
    while (queue.length > 0) {
      const request = queue[0]!;
      const effective = override?.effective;
      override = undefined;
      const outcome = await dispatchOne(request, step, effective);
      if (outcome.kind === 'requires_action') {
        return { kind: 'paused', entries, remaining: [...queue], awaiting: outcome.confirmation, finalize: finalising };
      }
      queue.shift();
      const ran = effective ? { ...request, arguments: effective } : request;
      const result: CapabilityResult =
        outcome.kind === 'executed' ? outcome.result : { status: 'failed', output: null, error: { code: outcome.error.code, message: outcome.error.message } };
      entries.push(entryOf(ran, result));
      if (stopAfterFailure(ran, result)) return { kind: 'failed', entries, capability_id: ran.capability_id, error: result.error };
      if (finalizeAfterSuccess(ran, result)) finalising = true;
      if (result.status === 'ok') {
        const taken = new Set([...entries.map((entry) => entry.call_id), ...queue.map((entry) => entry.call_id)]);
        queue.unshift(...deriveFollowUpRequests(ran, result, queue, step, taken));
      }
    }
    return { kind: 'ran', entries, finalize: finalising };
  }

  async function run(start: LoopStart = { kind: 'fresh' }): Promise<LoopOutcome> {
    const ledger: ToolResultEntry[] = [];
    let step = 1;
    let finalize = false;
    let lastText = '';
    if (start.kind === 'continuity_resume') {
      step = start.step_n;
      appendEntries(ledger, start.tool_results);
      finalize = start.finalize_without_tools;
    } else if (start.kind === 'resume') {
      const { paused, decision } = start;
      step = paused.step_n;
      appendEntries(ledger, paused.carried);
      finalize = paused.finalize_without_tools;
      const queue = [...paused.remaining];
      const awaited = queue[0]!;
      let end: QueueEnd;
      if (decision.approved) {
        approvals.push({
          run_id: options.runId,
          step_n: step,
          call_id: awaited.call_id,
          arguments_fingerprint: argumentsFingerprint(decision.effective_arguments),
        });
        end = await runQueue(queue, step, [...paused.settled], finalize, { effective: decision.effective_arguments });
      } else if (decision.resolution === 'present_content') {
        const content = typeof awaited.arguments.content === 'string' ? awaited.arguments.content : '';
        return { kind: 'completed', steps: step, response_text: content, host_completion: 'declined_content' };
      } else if (decision.resolution === 'cancel') {
        return { kind: 'completed', steps: step, response_text: '', host_completion: 'cancelled' };
      } else {
        const declined = entryOf(awaited, {
          status: 'failed',
          output: null,
          error: { code: 'UserDeclined', message: decision.reason ?? 'The user declined this operation.' },
        });
        end = { kind: 'ran', entries: [...paused.settled, declined], finalize };
      }
      if (end.kind === 'paused') {
        return {
          kind: 'paused',
          paused: {
            step_n: step,
            settled: end.entries,
            carried: paused.carried,
            remaining: end.remaining,
            awaiting: end.awaiting,
            finalize_without_tools: end.finalize,
          },
        };
      }
      if (end.kind === 'failed') return { kind: 'capability_failed', steps: step, response_text: lastText, capability_id: end.capability_id, error: end.error };
      appendEntries(ledger, end.entries);
      finalize = end.finalize;
      step += 1;
    }

    for (;;) {
      if (options.signal?.aborted) throw Object.assign(new Error('chat turn aborted'), { name: 'AbortError' });
      if (step > maxSteps) return { kind: 'budget_exhausted', steps: step - 1, response_text: lastText };
      let namespace: 'master' | 'sanctum' = options.initialNamespace ?? 'master';
      if (ledger.length > 0) {
        if (egressGate(ledger).blocked) return { kind: 'sovereignty_blocked', steps: step - 1, response_text: lastText };
        namespace = 'master';
      }
      const surface = finalize ? { tools: [], tool_name_index: {} } : surfaceFor();
      const output = await options.submit({ step_n: step, tool_results: [...ledger], namespace, finalize_without_tools: finalize, ...surface });
      assertToolRequestsWithinTurn(output, surface.tool_name_index);
      if (output.response_text !== '') lastText = output.response_text;
      if (finalize && output.tool_requests.length > 0) throw new Error('[loop] 一次性交付成功后的收尾轮不得再请求能力');
      if (output.tool_requests.length === 0) return { kind: 'completed', steps: step, response_text: output.response_text };
      const queue: LoopRequest[] = output.tool_requests.map((request) => ({ ...request, provenance: { origin: 'provider', step_n: step } }));
      const end = await runQueue(queue, step, [], finalize);
      if (end.kind === 'paused') {
        return {
          kind: 'paused',
          paused: {
            step_n: step,
            settled: end.entries,
            carried: [...ledger],
            remaining: end.remaining,
            awaiting: end.awaiting,
            finalize_without_tools: end.finalize,
          },
        };
      }
      if (end.kind === 'failed') return { kind: 'capability_failed', steps: step, response_text: lastText, capability_id: end.capability_id, error: end.error };
      appendEntries(ledger, end.entries);
      finalize = end.finalize;
      step += 1;
    }
  }

  const first = surfaceFor();
  return {
    run,
    submitTurn: options.submit,
    dispatchOne,
    deriveFollowUpRequests,
    stopAfterFailure,
    finalizeAfterSuccess,
    egressGate,
    initialNamespace: options.initialNamespace ?? 'master',
    maxSteps,
    runContextFor,
    catalog,
    allowlist,
    dispatchContext,
    approvals,
    tools: first.tools,
    tool_name_index: first.tool_name_index,
  };
}

export type ComposeLoop = ReturnType<typeof composeLoop>;

const export_description =
  'Export one already-located Vault text document as PDF or DOCX. Pass its Vault-relative path and desired format directly; the trusted client re-reads the complete current document and supplies hashes, safety policy and the correct macOS/iOS delivery mode. Do not search manuals for export parameters.';

function replaceExportDefinition(definition: ToolDefinition): ToolDefinition {
  if (definition.name !== 'document_export') return definition;
  return {
    name: definition.name,
    description: export_description,
    parameters: {
      type: 'object',
      additionalProperties: false,
      required: ['source', 'format'],
      properties: {
        source: {
          type: 'object',
          additionalProperties: false,
          required: ['source_ref'],
          properties: {
            source_ref: {
              type: 'string',
              minLength: 1,
              maxLength: 512,
              pattern: '^(?!/)(?!.*(^|/)\\.\\.(/|$))(?!.*//)[^\\\\\\u0000]+$',
              description: 'NFC/POSIX path relative to the active Vault root.',
            },
          },
        },
        format: { type: 'string', enum: ['pdf', 'docx'] },
        render: {
          type: 'object',
          additionalProperties: false,
          properties: {
            template: {
              type: 'string',
              enum: ['sovereign', 'academica', 'executive', 'legal', 'manuscript', 'technical', 'editorial', 'cn-business'],
              description: 'Optional; defaults to sovereign.',
            },
            paper_size: { type: 'string', enum: ['a4', 'us-letter', 'a5', 'b5'], description: 'Optional; defaults to a4.' },
          },
        },
        delivery: {
          type: 'object',
          additionalProperties: false,
          properties: { suggested_basename: { type: 'string', minLength: 1, maxLength: 128, description: 'Optional portable filename without extension.' } },
        },
      },
    },
  };
}

export { isRecord, parseChatTurnOutput };
