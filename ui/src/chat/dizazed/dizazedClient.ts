// The inline AI's two remote calls, `/synapse` and `/gamma/forge`. A note in a private folder
// is refused here, before its text is put into any request, and every call gives up after
// `API_TIMEOUT`.

import type { MessageKey } from '../../i18n';
import { baseUrlFor, readErrorBody, remoteHeaders, textField, type RemoteSettings } from '../../remote';
import { API_TIMEOUT, httpsAddress, synapseEventId, type GammaRequestBody } from './dizazedRules';

/** A failure as the float shows it: a catalog text, or the service's own words. */
export type DizazedFailure = { readonly key: MessageKey } | { readonly text: string };

export class DizazedError extends Error {
  constructor(readonly failure: DizazedFailure) {
    super('key' in failure ? failure.key : failure.text);
    this.name = 'DizazedError';
  }
}

export interface SynapseRequest {
  readonly action: string;
  readonly content: string;
  readonly target_lang?: string;
  readonly qmc_event_id?: string;
}

export interface DizazedPorts {
  readonly fetch: typeof fetch;
  readonly settings: () => RemoteSettings;
  readonly outputLanguage: () => string;
  readonly isBlockedForCloud: (path: string) => boolean;
  readonly randomBytes: (count: number) => Uint8Array;
  readonly setTimer: (run: () => void, ms: number) => unknown;
  readonly clearTimer: (timer: unknown) => void;
}

export interface CallOptions {
  /** The note the content comes from; a private one sends nothing. */
  readonly activeFile: string | null;
  readonly signal?: AbortSignal;
}

const sanctum_blocked: DizazedFailure = { key: 'synapse_float.sanctum_blocked' };

function recordOf(value: unknown): Record<string, unknown> | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

export function createDizazedClient(ports: DizazedPorts) {
  function refusePrivate(activeFile: string | null): void {
    if (activeFile !== null && ports.isBlockedForCloud(activeFile)) throw new DizazedError(sanctum_blocked);
  }

  // POSTs the body with the timeout; a refused answer fails with its message, error or status.
  async function post(path: string, body: unknown, options: CallOptions, fallback: MessageKey): Promise<Record<string, unknown> | null> {
    const settings = ports.settings();
    const controller = new AbortController();
    let timedOut = false;
    const timer = ports.setTimer(() => {
      timedOut = true;
      controller.abort();
    }, API_TIMEOUT);
    const forward = () => controller.abort();
    options.signal?.addEventListener('abort', forward);
    try {
      const base = baseUrlFor(settings, 'strip_one');
      let response: Response;
      try {
        response = await ports.fetch(`${base}${path}`, {
          method: 'POST',
          headers: remoteHeaders(settings, { json: true }),
          body: JSON.stringify(body),
          signal: controller.signal,
        });
      } catch (error) {
        if (timedOut) throw new DizazedError({ key: 'synapse_float.error_timeout' });
        if (options.signal?.aborted) throw error;
        console.warn('[Dizazed] request failed:', error);
        throw new DizazedError({ key: fallback });
      }
      if (!response.ok) {
        const answer = await readErrorBody(response);
        throw new DizazedError({ text: textField(answer, 'message') ?? textField(answer, 'error') ?? `HTTP ${response.status}` });
      }
      try {
        return recordOf(await response.json());
      } catch (error) {
        if (timedOut) throw new DizazedError({ key: 'synapse_float.error_timeout' });
        if (options.signal?.aborted) throw error;
        throw new DizazedError({ key: fallback });
      }
    } finally {
      ports.clearTimer(timer);
      options.signal?.removeEventListener('abort', forward);
    }
  }

  return {
    /** The answer's `result`, else `response`, else the empty text. */
    async synapse(request: SynapseRequest, options: CallOptions): Promise<string> {
      refusePrivate(options.activeFile);
      const fallback: MessageKey = request.action === 'translate' ? 'synapse_float.error_translation_failed' : 'synapse_float.error_failed';
      const body = {
        ...request,
        output_language: ports.outputLanguage(),
        qmc_event_id: request.qmc_event_id ?? synapseEventId(ports.randomBytes),
      };
      const answer = await post('/synapse', body, options, fallback);
      if (answer?.status === 'error')
        throw new DizazedError(textField(answer, 'message') !== null ? { text: textField(answer, 'message')! } : { key: fallback });
      const result = answer?.result ?? answer?.response;
      return typeof result === 'string' ? result : '';
    },

    /** The presentation's https address. */
    async gamma(body: GammaRequestBody, options: CallOptions): Promise<string> {
      refusePrivate(options.activeFile);
      const answer = await post('/gamma/forge', body, options, 'synapse_float.error_gamma_failed');
      const error = textField(answer, 'error');
      if (error !== null) throw new DizazedError({ text: error });
      const address = httpsAddress(answer?.gamma_url ?? answer?.embed_url);
      if (address === null) throw new DizazedError({ key: 'synapse_float.error_gamma_failed' });
      return address;
    },
  };
}

export type DizazedClient = ReturnType<typeof createDizazedClient>;
