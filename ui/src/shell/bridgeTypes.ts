// The records that travel between the page and the desktop shell (docs/bridge.md), and the one
// interface both transports implement. A reply is never thrown by a transport: a command's own
// error arrives as { ok: false, error } with the error value exactly as the command gave it
// (a string or a record), and a transport that cannot deliver answers { ok: false } with one of
// the bridge texts below, so the caller sees a single rejection path.

/** What the shell injects as `window.__QUORVANTIS_BRIDGE__` before any page script runs. */
export interface BridgeConfig {
  readonly transport: 'webkit' | 'http';
  /** Label of this window: "main", "editor-*", "audio-*" or "prism-*". */
  readonly label: string;
  /** Present only for the http transport. */
  readonly token?: string;
}

export type BridgeRequest =
  | { readonly kind: 'invoke'; readonly cmd: string; readonly args: Readonly<Record<string, unknown>> }
  | {
      readonly kind: 'service';
      readonly service: string;
      readonly op: string;
      readonly args: Readonly<Record<string, unknown>>;
    }
  | { readonly kind: 'emit'; readonly event: string; readonly payload: unknown; readonly target?: string }
  | { readonly kind: 'listen'; readonly event: string }
  | { readonly kind: 'unlisten'; readonly event: string };

export type BridgeReply = { readonly ok: true; readonly value: unknown } | { readonly ok: false; readonly error: unknown };

/** Called by a transport for every event the shell delivers to this page. */
export type EventSink = (event: string, payload: unknown) => void;

export interface Transport {
  /** Sends one request; settles with the shell's reply, or a bridge-failure reply. */
  send(request: BridgeRequest): Promise<BridgeReply>;
  /** Where delivered events go; the bridge installs one sink before its first listen. */
  setEventSink(sink: EventSink): void;
}

// Texts of failures that happen before a request reaches the shell or after its reply is lost.
export const bridge_unavailable = 'Shell bridge unavailable';
export const bridge_malformed_reply = 'Shell bridge sent a malformed reply';
export const bridge_refused = 'Shell bridge refused the call';
export const bridge_unreachable = 'Shell bridge unreachable';

/** Accepts exactly the two reply shapes; a success without `value` counts as null (a command that returns nothing). */
export function readBridgeReply(raw: unknown): BridgeReply | null {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return null;
  const record = raw as Record<string, unknown>;
  if (record.ok === true) return { ok: true, value: 'value' in record ? record.value : null };
  if (record.ok === false && 'error' in record) return { ok: false, error: record.error };
  return null;
}

export function readBridgeConfig(raw: unknown): BridgeConfig | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const record = raw as Record<string, unknown>;
  if (record.transport !== 'webkit' && record.transport !== 'http') return null;
  if (typeof record.label !== 'string' || record.label === '') return null;
  if (record.transport === 'http' && typeof record.token !== 'string') return null;
  return typeof record.token === 'string'
    ? { transport: record.transport, label: record.label, token: record.token }
    : { transport: record.transport, label: record.label };
}
