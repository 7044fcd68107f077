// The server side of dispatch: POST /api/capability/invoke. Trusted host fields and device paths
// never leave in the model's arguments, and only the exact five-key envelope is accepted back.

import { baseUrlFor, remoteHeaders, type RemoteSettings } from '../../remote';
import { isRecord, type CapabilityDescriptor, type CapabilityResult, type DispatchRequest } from './capabilityTypes';

const trusted_host_fields = [
  'access_policy',
  'authenticated_user_key',
  'billing_event_id',
  'billing_step_n',
  'billing_tool_calls',
  'caller_endpoint',
  'cost_key',
  'idempotency_key',
  'outcome_event_id',
  'quota',
  'request_id',
  'user_key',
  'user_key_hash',
  'vault_context',
  'vault_path',
];

const path_keys = ['file_path', 'path', 'paths', 'directory'];

function isPathKey(key: string): boolean {
  return path_keys.includes(key) || path_keys.some((suffix) => key.endsWith(`_${suffix}`));
}

function isAbsolute(text: string): boolean {
  return text.startsWith('/') || /^[A-Za-z]:[\\/]/.test(text);
}

function carriesAbsolutePath(value: unknown): boolean {
  if (Array.isArray(value)) return value.some(carriesAbsolutePath);
  if (!isRecord(value)) return false;
  for (const [key, entry] of Object.entries(value)) {
    if (isPathKey(key)) {
      if (typeof entry === 'string' && isAbsolute(entry)) return true;
      if (Array.isArray(entry) && entry.some((item) => typeof item === 'string' && isAbsolute(item))) return true;
    }
    if (carriesAbsolutePath(entry)) return true;
  }
  return false;
}

const envelope_keys = ['error', 'output', 'semantic_note', 'status', 'telemetry_ref'];

export function readInvokeEnvelope(body: unknown): CapabilityResult {
  if (!isRecord(body)) throw new Error('[capability/invoke] answer is not an object');
  const keys = Object.keys(body).sort();
  if (keys.length !== envelope_keys.length || keys.some((key, index) => key !== envelope_keys[index])) {
    throw new Error(`[capability/invoke] answer keys drifted: ${keys.join(',')}`);
  }
  if (body.status !== 'ok' && body.status !== 'partial' && body.status !== 'failed') throw new Error('[capability/invoke] invalid status');
  if (body.output !== null && !isRecord(body.output)) throw new Error('[capability/invoke] output must be an object or null');
  if (body.error !== null && !(isRecord(body.error) && typeof body.error.code === 'string' && typeof body.error.message === 'string')) {
    throw new Error('[capability/invoke] error must be null or carry text code and message');
  }
  for (const key of ['semantic_note', 'telemetry_ref'] as const) {
    if (body[key] !== null && typeof body[key] !== 'string') throw new Error(`[capability/invoke] ${key} must be text or null`);
  }
  return body as unknown as CapabilityResult;
}

export interface ServerInvokerOptions {
  readonly settings: () => RemoteSettings | null | undefined;
  readonly namespace: () => 'master' | 'sanctum';
  readonly billingEventId: string;
  readonly signal?: AbortSignal;
  readonly fetch?: (input: string, init?: RequestInit) => Promise<Response>;
}

export function createServerInvoker(options: ServerInvokerOptions) {
  const fetchImpl = options.fetch ?? ((input: string, init?: RequestInit) => fetch(input, init));
  return async (request: DispatchRequest, descriptor: CapabilityDescriptor): Promise<CapabilityResult> => {
    const settings = options.settings();
    if (!settings) throw new Error('[capability/invoke] 客户端设置不可用');
    if (typeof settings.apiKey !== 'string') throw new Error('[capability/invoke] API Key 不可用');
    if (settings.serverUrl !== undefined && settings.serverUrl !== null && typeof settings.serverUrl !== 'string') {
      throw new Error('[capability/invoke] serverUrl 形状无效');
    }
    const args = request.arguments;
    const trusted = trusted_host_fields.filter((field) => field in args);
    if (trusted.length > 0) throw new Error(`[capability/invoke] arguments carry trusted host fields: ${trusted.join(', ')}`);
    if (carriesAbsolutePath(args)) throw new Error('[capability/invoke] arguments carry an absolute path');
    const body: Record<string, unknown> = {
      capability_id: descriptor.id,
      arguments: args,
      run_id: request.run.run_id,
      step_n: request.run.step_n,
      call_id: request.call_id,
      vault_context: { namespace: options.namespace() },
    };
    if (descriptor.id.startsWith('synapse.')) {
      body.billing_event_id = options.billingEventId;
      body.billing_step_n = request.run.step_n;
    }
    const controller = new AbortController();
    const onAbort = () => controller.abort(options.signal?.reason);
    options.signal?.addEventListener('abort', onAbort, { once: true });
    const seconds = typeof descriptor.default_timeout === 'number' && descriptor.default_timeout > 0 ? descriptor.default_timeout : 0;
    let timedOut = false;
    const timer = seconds > 0 ? setTimeout(() => ((timedOut = true), controller.abort()), seconds * 1000) : undefined;
    try {
      const response = await fetchImpl(`${baseUrlFor(settings)}/api/capability/invoke`, {
        method: 'POST',
        headers: remoteHeaders(settings, { json: true }),
        body: JSON.stringify(body),
        signal: controller.signal,
      });
      if (!response.ok) throw new Error(`HTTP ${response.status}: ${response.statusText || 'Capability invoke failed'}`);
      return readInvokeEnvelope(await response.json());
    } catch (error) {
      if (timedOut) throw new Error('Capability invoke timed out', { cause: error });
      throw error;
    } finally {
      clearTimeout(timer);
      options.signal?.removeEventListener('abort', onAbort);
    }
  };
}
