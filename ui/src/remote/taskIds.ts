// Identifiers the chat mints for the service: session ids for title watches, orchestration run
// ids, and metering ids. All come from the web view's cryptographic random source.

function randomHex(bytes: number): string {
  const buffer = new Uint8Array(bytes);
  crypto.getRandomValues(buffer);
  return Array.from(buffer, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export function generateChatSessionId(): string {
  return `chat_session_${randomHex(16)}`;
}

export function generateOrchestrationRunId(): string {
  return randomHex(16);
}

export function generateChatBillingEventId(): string {
  return `chat_${randomHex(16)}`;
}

/** The parameters with a `billing_event_id`, kept when they already carry one. */
export function withChatBillingEventId<T extends Record<string, unknown>>(params: T): T & { billing_event_id: string } {
  const existing = params.billing_event_id;
  if (typeof existing === 'string' && existing !== '') return params as T & { billing_event_id: string };
  return { ...params, billing_event_id: generateChatBillingEventId() };
}
