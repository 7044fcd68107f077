// Records of the assistant's capabilities: the descriptor kept from the manifest, the result
// envelope every capability answers with, run contexts, dispatch outcomes and the contract error.

export type ExecutionLocus = 'client' | 'server';
export type SideEffects = 'none' | 'read' | 'write' | 'external';
export type ResultStatus = 'ok' | 'partial' | 'failed';
export type DispatchTrigger = 'model_tool_call' | 'user_direct' | 'background';
export type BackgroundOrigin = 'user_derived' | 'system';

export type RefusalCode =
  | 'UnknownCapability'
  | 'UnknownExecutionLocus'
  | 'UnknownSideEffects'
  | 'NoLocalHandler'
  | 'NotModelExposable'
  | 'SovereigntyBlocked'
  | 'NotInBackgroundAllowlist'
  | 'BackgroundWriteForbidden'
  | 'InvalidArguments';

export type JsonSchema = Record<string, unknown>;

export interface CapabilityDescriptor {
  readonly id: string;
  readonly version?: unknown;
  readonly kind?: unknown;
  readonly display?: { readonly name?: string; readonly summary?: string } | null;
  readonly intent?: string | null;
  readonly input_schema?: JsonSchema | null;
  readonly output_schema?: JsonSchema | null;
  readonly error_model?: unknown;
  readonly side_effects?: unknown;
  readonly vault_aware?: boolean;
  readonly default_timeout?: number | null;
  readonly execution_locus?: unknown;
}

export interface CapabilityError {
  readonly code: string;
  readonly message: string;
  readonly details?: unknown;
}

export interface CapabilityResult {
  readonly status: ResultStatus;
  readonly output: Record<string, unknown> | null;
  readonly error: CapabilityError | null;
  readonly semantic_note?: string | null;
  readonly telemetry_ref?: string | null;
}

export interface Approval {
  readonly run_id: string;
  readonly step_n: number;
  readonly call_id: string;
  readonly arguments_fingerprint: string;
}

export interface RunContext {
  readonly run_id: string;
  readonly step_n: number;
  readonly trigger: DispatchTrigger;
  readonly foreground: boolean;
  readonly approvals: readonly Approval[];
  readonly background_origin?: BackgroundOrigin;
  readonly background_allowlist?: readonly string[];
}

export interface DispatchRequest {
  readonly call_id: string;
  readonly capability_id: string;
  readonly arguments: Record<string, unknown>;
  readonly run: RunContext;
}

export interface Confirmation {
  readonly required: true;
  readonly reason: string;
  readonly capability_id: string;
  readonly call_id: string;
  readonly arguments: Record<string, unknown>;
  readonly arguments_fingerprint: string;
}

export type DispatchOutcome =
  | { readonly kind: 'executed'; readonly call_id: string; readonly result: CapabilityResult; readonly contract_violations?: string[] }
  | {
      readonly kind: 'refused';
      readonly call_id: string;
      readonly error: { code: RefusalCode; message: string; capability_id: string; call_id: string };
    }
  | { readonly kind: 'requires_action'; readonly call_id: string; readonly confirmation: Confirmation };

export class DispatchContractError extends Error {
  override readonly name = 'DispatchContractError';
  readonly code: RefusalCode;

  constructor(code: RefusalCode, detail: string) {
    super(`[dispatcher/${code}] ${detail}`);
    this.code = code;
  }
}

export function ok(output: Record<string, unknown> | null, semantic_note: string | null = null): CapabilityResult {
  return { status: 'ok', output, error: null, semantic_note };
}

export function failed(code: string, message: string, details?: unknown): CapabilityResult {
  return { status: 'failed', output: null, error: details === undefined ? { code, message } : { code, message, details } };
}

export function invalid(message: string): CapabilityResult {
  return failed('InvalidRequest', message);
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
