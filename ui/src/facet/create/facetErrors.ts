// The error kinds of media creation and the one normaliser that turns any failure into the
// envelope stored in the run's records and shown to the user verbatim.

import type { FacetErrorEnvelope } from '../records';

const code_pattern = /^[A-Z][A-Z0-9_]{2,127}$/;
// A code at the start of a message or after ": ", followed by ":" or the end.
const code_in_message = /(?:^|: )([A-Z][A-Z0-9_]{2,127})(?=:|$)/;

export const facet_retryable_codes = [
  'TRANSPORT_ERROR',
  'RATE_LIMITED',
  'UPSTREAM_UNAVAILABLE',
  'UPSTREAM_TIMEOUT',
  'FACET_VAULT_AUTHORITY_UNAVAILABLE',
  'RECOVERY_REQUIRED',
] as const;

export const isFacetErrorCode = (value: unknown): value is string => typeof value === 'string' && code_pattern.test(value);
export const isRetryableFacetCode = (code: string) => (facet_retryable_codes as readonly string[]).includes(code);

export function facetEnvelope(code: string, message: string, stage: string, retryable = isRetryableFacetCode(code)): FacetErrorEnvelope {
  return { code, message, stage, retryable };
}

export class FacetOperationError extends Error {
  constructor(readonly envelope: FacetErrorEnvelope) {
    super(envelope.message);
    this.name = 'FacetOperationError';
  }
  get code(): string {
    return this.envelope.code;
  }
}

export class FacetTransportError extends FacetOperationError {
  constructor(
    envelope: FacetErrorEnvelope,
    readonly status: number | null,
  ) {
    super(envelope);
    this.name = 'FacetTransportError';
  }
}

export class FacetResumeError extends Error {
  constructor(readonly envelopes: FacetErrorEnvelope[]) {
    super(`Varaz resume failed for ${envelopes.length} pending run(s)`);
    this.name = 'FacetResumeError';
  }
}

/** A confirmed cancellation found at the named step: whatever comes next is quarantined. */
export class FacetConfirmedCancelBoundary extends Error {
  constructor(readonly step: string) {
    super(`FACET_CONFIRMED_CANCEL_BARRIER:${step}`);
    this.name = 'FacetConfirmedCancelBoundary';
  }
}

export function facetCodeInMessage(message: string): string | null {
  return code_in_message.exec(message)?.[1] ?? null;
}

export function normalizeFacetError(error: unknown, stage: string, fallback: string): FacetErrorEnvelope {
  if (error instanceof FacetOperationError) return { ...error.envelope, stage };
  const message = error instanceof Error ? error.message : String(error);
  const own = typeof error === 'object' && error !== null ? (error as { code?: unknown; retryable?: unknown }) : {};
  const code = isFacetErrorCode(own.code) ? own.code : (facetCodeInMessage(message) ?? fallback);
  const retryable = typeof own.retryable === 'boolean' ? own.retryable : isRetryableFacetCode(code);
  return { code, message: message === '' ? code : message, stage, retryable };
}
