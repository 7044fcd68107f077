// The turn driver the chat uses for every turn: a compose loop whose steps are chat tasks of the
// task client. Each step's kept result is consumed once the next step is submitted; the last
// step's stays until the chat saved the answer (`lastTaskId`, then `consumeDeliveredChatResult`).
// The run's read-media attachments are forgotten when the turn ends, however it ends.

import { createServerInvoker, RunAttachments, type Approval, type HandlerEnvironment } from '../capabilities';
import type { RemoteSettings, TaskFrame } from '../../remote';
import type { ChatTaskService, TurnOptions } from '../task';
import { parseChatTurnOutput, type ChatTurnOutput } from './chatTurnOutput';
import { composeLoop, type ArtifactAnswer, type LoopOutcome, type LoopStart, type StepInput, type StepReport } from './composeLoop';
import type { ProducedArtifact } from './followUps';
import type { OrchestrationPolicy } from './loopPolicy';

/** The continuity plan parser and its host belong to the continuity feature; they arrive as ports. */
export interface ContinuityPorts {
  parsePlan(plan: unknown): { decision_id: string; larger_model_option?: string; options?: unknown } | null;
  decide(
    plan: NonNullable<ReturnType<ContinuityPorts['parsePlan']>>,
    output: ChatTurnOutput,
  ): Promise<{ option_id: string; requested_model?: string; requested_effort?: string }>;
}

export interface TurnDriverOptions {
  readonly settings: RemoteSettings;
  readonly tasks: ChatTaskService;
  readonly capabilities: readonly unknown[];
  readonly policy?: OrchestrationPolicy | null;
  readonly capabilityAvailable?: (id: string) => boolean;
  readonly environment: HandlerEnvironment;
  readonly isPrivatePath: (absolutePath: string) => boolean;
  readonly runId: string;
  readonly billingEventId: string;
  /** The turn parameters, read again at every step. */
  readonly basePayload: () => Record<string, unknown>;
  readonly offerCapabilities?: boolean;
  readonly start?: LoopStart;
  readonly approvals?: readonly Approval[];
  readonly maxSteps?: number;
  readonly signal?: AbortSignal;
  readonly onChunk?: (chunk: string) => void;
  readonly beginStepText?: (step: number) => { append(chunk: string): void; replace(text: string): void };
  readonly onFrame?: (frame: TaskFrame) => void;
  /** Awaited: a step's terminal is accepted (or refused) before its output goes on. */
  readonly onTurnResult?: (output: Record<string, unknown>, step: { readonly stepN: number; readonly billingEventId: string }) => Promise<void> | void;
  readonly onContextStateExpired?: () => Promise<void> | void;
  readonly continuity?: ContinuityPorts;
  readonly onOrchestrationStep?: (step: number, taskId: string | null) => void;
  readonly onStep?: (report: StepReport) => void;
  readonly onArtifact?: (artifact: ProducedArtifact) => ArtifactAnswer | void | Promise<ArtifactAnswer | void>;
  readonly turnOptions?: (step: number) => TurnOptions;
}

export interface TurnDriverResult {
  readonly outcome: LoopOutcome;
  /** The task of the last step, whose kept result the chat consumes after saving the answer. */
  readonly lastTaskId: string | null;
}

export async function runChatTurn(options: TurnDriverOptions): Promise<TurnDriverResult> {
  const attachments = options.environment.attachments ?? new RunAttachments();
  let stepNamespace: 'master' | 'sanctum' = 'master';
  let lastTaskId: string | null = null;
  const basePayload = options.basePayload();
  const initialContext = basePayload.vault_context as { namespace?: unknown } | undefined;
  const initialNamespace = initialContext?.namespace === 'sanctum' ? 'sanctum' : 'master';
  const environment: HandlerEnvironment = { ...options.environment, attachments };
  const serverInvoker = createServerInvoker({
    settings: () => options.settings,
    namespace: () => stepNamespace,
    billingEventId: options.billingEventId,
    ...(options.signal ? { signal: options.signal } : {}),
  });

  async function submitStep(
    step: StepInput,
    selection?: { decision_id: string; option_id: string; extra: Record<string, unknown> },
    nonce?: string,
  ): Promise<ChatTurnOutput> {
    stepNamespace = step.namespace;
    const { tools: _tools, tool_name_index: _index, ...base } = options.basePayload();
    const params: Record<string, unknown> = { ...base, billing_event_id: options.billingEventId };
    const files = Array.isArray(params.files) ? [...(params.files as Array<Record<string, unknown>>)] : [];
    for (const attachment of attachments.of(options.runId)) {
      if (!files.some((file) => file.name === attachment.name)) {
        files.push({ name: attachment.name, type: attachment.mime_type, mimeType: attachment.mime_type, data: attachment.content_base64 });
      }
    }
    if (files.length > 0) params.files = files;
    if (step.tools.length > 0 || step.finalize_without_tools) {
      params.tools = step.tools;
      params.tool_name_index = step.tool_name_index;
    }
    params.vault_context = { ...(typeof base.vault_context === 'object' && base.vault_context ? base.vault_context : {}), namespace: step.namespace };
    if (step.tool_results.length > 0) params.tool_results = step.tool_results;
    if (selection) {
      const control = typeof base.context_continuity === 'object' && base.context_continuity ? (base.context_continuity as Record<string, unknown>) : {};
      const policy = selection.option_id === 'recent_only' || selection.option_id === 'atlas' ? selection.option_id : (control.policy ?? 'ask');
      params.context_continuity = {
        ...control,
        schema: 'quorvantis.conduit.context-continuity-control/v1',
        policy,
        selection: { schema: 'quorvantis.conduit.decision-selection/v1', decision_id: selection.decision_id, option_id: selection.option_id },
      };
      Object.assign(params, selection.extra);
    }
    const text = options.beginStepText?.(step.step_n);
    let output: ChatTurnOutput | null = null;
    const previous = lastTaskId;
    await options.tasks.streamChatTurnViaTask(
      options.settings,
      params,
      (chunk) => (text ? text.append(chunk) : options.onChunk?.(chunk)),
      options.signal,
      options.onFrame,
      {
        ...(options.turnOptions?.(step.step_n) ?? {}),
        runId: options.runId,
        stepN: step.step_n,
        nonce: nonce ?? null,
        consumeAfterSubmit: previous,
        resumedFromTaskId,
        continuityResume: {
          step_n: step.step_n,
          tool_results: step.tool_results,
          namespace: step.namespace,
          finalize_without_tools: step.finalize_without_tools,
          capabilities: options.capabilities,
          scope_source: options.environment.scopeSource ?? { boundProjectId: null, memberAbsPaths: [], snapshotAvailable: true },
          offer_capabilities: options.offerCapabilities !== false,
        },
        onCanonicalText: (canonical) => text?.replace(canonical),
        onTurnResult: async (result) => {
          output = parseChatTurnOutput(result);
          lastTaskId = typeof result.task_id === 'string' ? result.task_id : lastTaskId;
          await options.onTurnResult?.(result, { stepN: step.step_n, billingEventId: options.billingEventId });
        },
      },
    );
    resumedFromTaskId = null;
    options.onOrchestrationStep?.(step.step_n, lastTaskId);
    if (!output) throw new Error('[loop] chat.turn 没有交回终稿，无法判断这一轮是否结束');
    return output;
  }

  // A start from the user's continuity choice: its step carries the selection already made,
  // and ends the waiting task's continuation and kept result once it ends.
  const resumed = options.start?.kind === 'continuity_resume' ? options.start : null;
  let resumedFromTaskId: string | null = resumed?.task_id ?? null;

  async function submit(step: StepInput): Promise<ChatTurnOutput> {
    let expiredRetried = false;
    let selected = false;
    let selection: Parameters<typeof submitStep>[1];
    let nonce: string | undefined;
    if (resumed && step.step_n === resumed.step_n) {
      selected = true;
      const requested = resumed.requested && resumed.plan.larger_model_option === resumed.option_id ? resumed.requested : null;
      selection = {
        decision_id: resumed.plan.decision_id,
        option_id: resumed.option_id,
        extra: requested ? { requested_model: requested.model, requested_effort: requested.effort } : {},
      };
      nonce = `context-continuity-${resumed.plan.decision_id}-${resumed.option_id}`;
    }
    for (;;) {
      let output: ChatTurnOutput;
      try {
        output = await submitStep(step, selection, nonce);
      } catch (error) {
        const message = error instanceof Error ? error.message : String(error);
        if (!expiredRetried && message.includes('context_state_expired')) {
          expiredRetried = true;
          await options.onContextStateExpired?.();
          nonce = `context-state-expired-${crypto.randomUUID()}`;
          continue;
        }
        throw error;
      }
      if (output.context_continuity_plan === undefined) return output;
      if (selected) throw new Error('[loop] context continuity decision repeated after an explicit selection');
      if (!options.continuity) throw new Error('[loop] context continuity decision has no product host');
      const plan = options.continuity.parsePlan(output.context_continuity_plan);
      if (!plan) throw new Error('[loop] context continuity decision has no product host');
      const choice = await options.continuity.decide(plan, output);
      selected = true;
      // The waiting task ends with the step that carries the choice: its continuation record is
      // deleted and its kept result consumed once that step ends.
      if (output.task_id) resumedFromTaskId = output.task_id;
      const extra: Record<string, unknown> = {};
      if (plan.larger_model_option === choice.option_id) {
        if (choice.requested_model) extra.requested_model = choice.requested_model;
        if (choice.requested_effort) extra.requested_effort = choice.requested_effort;
      }
      selection = { decision_id: plan.decision_id, option_id: choice.option_id, extra };
      nonce = `context-continuity-${plan.decision_id}-${choice.option_id}`;
    }
  }

  try {
    const loop = composeLoop({
      capabilities: options.capabilities,
      environment,
      isPrivatePath: options.isPrivatePath,
      runId: options.runId,
      billingEventId: options.billingEventId,
      approvals: options.approvals ?? [],
      policy: options.policy ?? null,
      ...(options.capabilityAvailable ? { capabilityAvailable: options.capabilityAvailable } : {}),
      offerCapabilities: options.offerCapabilities !== false,
      submit,
      serverInvoker,
      initialNamespace,
      ...(options.maxSteps !== undefined ? { maxSteps: options.maxSteps } : {}),
      ...(options.signal ? { signal: options.signal } : {}),
      ...(options.onStep ? { onStep: options.onStep } : {}),
      ...(options.onArtifact ? { onArtifact: options.onArtifact } : {}),
    });
    const outcome = await loop.run(options.start ?? { kind: 'fresh' });
    return { outcome, lastTaskId };
  } finally {
    attachments.forget(options.runId);
  }
}
