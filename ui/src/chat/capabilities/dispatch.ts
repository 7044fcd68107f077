// Dispatch of one capability call: looked up, checked against the model's allowlist and the
// background rules, its arguments enriched and validated, confirmed when it writes or reaches
// outside, then run locally or by the service, and its result checked. Refusals and failures
// are outcomes for the model, not errors of the turn.

import { argumentsFingerprint, constantArguments, deriveConfirmation, resolveExecutionLocus, resolveSideEffects, type Catalog } from './catalog';
import {
  DispatchContractError,
  isRecord,
  type Approval,
  type CapabilityDescriptor,
  type CapabilityResult,
  type DispatchOutcome,
  type DispatchRequest,
  type RefusalCode,
  type RunContext,
} from './capabilityTypes';
import { holdsHostPath, validateAgainstSchema } from './schemaCheck';

export type LocalHandler = (request: DispatchRequest & { arguments: Record<string, unknown> }, descriptor: CapabilityDescriptor) => Promise<CapabilityResult>;

export type ServerInvoker = (request: DispatchRequest, descriptor: CapabilityDescriptor) => Promise<CapabilityResult>;

/** Supplies the fields the model may not choose; throws with a message for the model when it cannot. */
export type ArgumentEnricher = (request: DispatchRequest, descriptor: CapabilityDescriptor) => Promise<Record<string, unknown>>;

export interface DispatchLedger {
  readonly executed: Map<string, DispatchOutcome>;
  readonly inFlight: Map<string, Promise<DispatchOutcome>>;
}

export interface DispatchContext {
  readonly catalog: Catalog;
  readonly allowlist: readonly string[];
  readonly localHandlers: ReadonlyMap<string, LocalHandler>;
  readonly serverInvoker?: ServerInvoker;
  readonly ledger: DispatchLedger;
  readonly enricher?: ArgumentEnricher;
}

export function createDispatchLedger(): DispatchLedger {
  return { executed: new Map(), inFlight: new Map() };
}

export function createRunContext(input: {
  run_id: string;
  step_n: number;
  trigger?: RunContext['trigger'];
  foreground?: boolean;
  approvals?: readonly Approval[];
  background_origin?: RunContext['background_origin'];
  background_allowlist?: readonly string[];
}): RunContext {
  return {
    run_id: input.run_id,
    step_n: input.step_n,
    trigger: input.trigger ?? 'model_tool_call',
    foreground: input.foreground ?? true,
    approvals: input.approvals ?? [],
    ...(input.trigger === 'background'
      ? { background_origin: input.background_origin ?? 'system', background_allowlist: input.background_allowlist ?? [] }
      : {}),
  };
}

export function dispatchKey(run: RunContext, callId: string): string {
  return `${run.run_id}:${run.step_n}:${callId}`;
}

const host_path_violation = '$.output: AI-visible Vault path must remain Vault-relative';

export async function dispatch(request: DispatchRequest, context: DispatchContext): Promise<DispatchOutcome> {
  const key = dispatchKey(request.run, request.call_id);
  const done = context.ledger.executed.get(key);
  if (done) return done;
  const running = context.ledger.inFlight.get(key);
  if (running) return running;
  const work = dispatchOnce(request, context);
  context.ledger.inFlight.set(key, work);
  try {
    const outcome = await work;
    if (outcome.kind === 'executed') context.ledger.executed.set(key, outcome);
    return outcome;
  } finally {
    context.ledger.inFlight.delete(key);
  }
}

function refuse(request: DispatchRequest, code: RefusalCode, message: string): DispatchOutcome {
  return { kind: 'refused', call_id: request.call_id, error: { code, message, capability_id: request.capability_id, call_id: request.call_id } };
}

async function dispatchOnce(request: DispatchRequest, context: DispatchContext): Promise<DispatchOutcome> {
  const { run } = request;
  const descriptor = context.catalog.get(request.capability_id);
  if (!descriptor) return refuse(request, 'UnknownCapability', `${request.capability_id} is not a capability of this manifest.`);
  if (run.trigger === 'model_tool_call' && !context.allowlist.includes(descriptor.id)) {
    return refuse(request, 'NotModelExposable', `${descriptor.id} is not offered to the model.`);
  }
  let locus;
  let effects;
  try {
    locus = resolveExecutionLocus(descriptor);
    effects = resolveSideEffects(descriptor);
  } catch (error) {
    if (error instanceof DispatchContractError) return refuse(request, error.code, error.message);
    throw error;
  }
  if (run.trigger === 'background') {
    if (!(run.background_allowlist ?? []).includes(descriptor.id)) {
      return refuse(request, 'NotInBackgroundAllowlist', `${descriptor.id} is not allowed in background runs.`);
    }
    if ((run.background_origin ?? 'system') === 'system' && (effects === 'write' || effects === 'external')) {
      return refuse(request, 'BackgroundWriteForbidden', `${descriptor.id} may not change anything in a run the system started.`);
    }
  }

  const modelArguments = isRecord(request.arguments) ? request.arguments : {};
  let effective = modelArguments;
  const constants = constantArguments(descriptor);
  if (Object.keys(constants).length > 0 || context.enricher) {
    let derived: Record<string, unknown> = {};
    if (context.enricher) {
      try {
        derived = await context.enricher({ ...request, arguments: modelArguments }, descriptor);
      } catch (error) {
        return refuse(request, 'InvalidArguments', error instanceof Error ? error.message : String(error));
      }
    }
    effective = { ...modelArguments, ...constants, ...derived };
  }
  const violations = validateAgainstSchema(descriptor.input_schema, effective);
  if (violations.length > 0) {
    return refuse(request, 'InvalidArguments', `${descriptor.id} arguments do not match its schema: ${violations.join(' · ')}`);
  }
  if (locus === 'client' && descriptor.vault_aware === true && holdsHostPath(modelArguments)) {
    return refuse(
      request,
      'InvalidArguments',
      `${descriptor.id}: paths must be Vault-relative NFC POSIX paths; absolute paths, backslashes and traversal segments are refused.`,
    );
  }

  const effectiveRequest = { ...request, arguments: effective };
  const confirmation = deriveConfirmation(descriptor, effectiveRequest);
  if (confirmation.required) {
    return {
      kind: 'requires_action',
      call_id: request.call_id,
      confirmation: {
        required: true,
        reason: confirmation.reason,
        capability_id: descriptor.id,
        call_id: request.call_id,
        arguments: effective,
        arguments_fingerprint: argumentsFingerprint(effective),
      },
    };
  }

  let result: CapabilityResult;
  try {
    if (locus === 'client') {
      const handler = context.localHandlers.get(descriptor.id);
      if (!handler) return refuse(request, 'NoLocalHandler', `${descriptor.id} runs on this device, but no local handler is available.`);
      result = await handler(effectiveRequest, descriptor);
    } else {
      if (!context.serverInvoker) return refuse(request, 'NoLocalHandler', `${descriptor.id} runs on the service, which is not reachable here.`);
      result = await context.serverInvoker(effectiveRequest, descriptor);
    }
  } catch (error) {
    result = { status: 'failed', output: null, error: { code: 'AdapterError', message: error instanceof Error ? error.message : String(error) } };
  }

  if (locus === 'client' && descriptor.vault_aware === true && result.output !== null && holdsHostPath(result.output)) {
    return {
      kind: 'executed',
      call_id: request.call_id,
      result: {
        status: effects === 'write' || effects === 'external' ? 'partial' : 'failed',
        output: null,
        error: {
          code: 'SovereignDataViolation',
          message: `${descriptor.id} returned a host path that may not leave the device; the result was cut off at the dispatcher.`,
        },
        semantic_note: result.semantic_note ?? null,
        telemetry_ref: result.telemetry_ref ?? null,
      },
      contract_violations: [host_path_violation],
    };
  }
  if (result.status === 'ok' && descriptor.output_schema) {
    const outputViolations = validateAgainstSchema(descriptor.output_schema, result.output);
    if (outputViolations.length > 0) {
      console.warn(`[dispatcher] ${descriptor.id} output violates its schema:`, outputViolations);
      return { kind: 'executed', call_id: request.call_id, result, contract_violations: outputViolations };
    }
  }
  return { kind: 'executed', call_id: request.call_id, result };
}
