// Transport of the loopback test bridge (`quorvantis --serve`): each request is one POST to
// /__bridge/call with the page's token, and events arrive on one Server-Sent Events stream.
//
// The stream is opened on the first listen and the listen request is sent only once the
// stream has opened (or failed), so an event emitted right after a listen is not lost on a
// stream that was not connected yet. Dialog requests need nothing special here: the server
// queues them until the test answers, and the POST simply settles later.

import {
  bridge_malformed_reply,
  bridge_refused,
  bridge_unreachable,
  readBridgeReply,
  type BridgeReply,
  type BridgeRequest,
  type EventSink,
  type Transport,
} from './bridgeTypes';

/** The subset of EventSource used here, so tests can drive the stream by hand. */
export interface EventStream {
  onopen: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
}

export interface HttpTransportOptions {
  readonly token: string;
  readonly label: string;
  readonly fetch: (
    url: string,
    init: { method: string; headers: Record<string, string>; body: string },
  ) => Promise<{
    status: number;
    text(): Promise<string>;
  }>;
  readonly openEventStream: (url: string) => EventStream;
  /** True once the page has begun to unload (a reload, a navigation, a closed window). */
  readonly leaving?: () => boolean;
}

export const call_path = '/__bridge/call';
export const events_path = '/__bridge/events';

export function createHttpTransport(options: HttpTransportOptions): Transport {
  let sink: EventSink = () => {};
  let streamReady: Promise<void> | null = null;

  function ensureEventStream(): Promise<void> {
    if (streamReady) return streamReady;
    const url = `${events_path}?token=${encodeURIComponent(options.token)}&label=${encodeURIComponent(options.label)}`;
    const stream = options.openEventStream(url);
    stream.onmessage = (message) => {
      const parsed = parseEventData(message.data);
      if (!parsed) {
        console.error('[Shell] malformed bridge event');
        return;
      }
      sink(parsed.event, parsed.payload);
    };
    streamReady = new Promise<void>((resolve) => {
      // EventSource reconnects by itself after an error; the first open or error is enough
      // to stop waiting, later ones change nothing here.
      stream.onopen = () => resolve();
      stream.onerror = () => resolve();
    });
    return streamReady;
  }

  async function post(request: BridgeRequest): Promise<BridgeReply> {
    let response: Awaited<ReturnType<HttpTransportOptions['fetch']>>;
    try {
      response = await options.fetch(call_path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Quorvantis-Token': options.token },
        body: JSON.stringify(request),
      });
    } catch (err) {
      // The browser cuts every request of a page it unloads. Nobody is left to act on such an
      // answer, and a failure reported then would only be logged as a fault that is none, so
      // the call never settles; the page goes away with it.
      if (options.leaving?.()) return new Promise<never>(() => {});
      return { ok: false, error: `${bridge_unreachable}: ${String(err)}` };
    }
    if (response.status !== 200) return { ok: false, error: `${bridge_refused}: HTTP ${response.status}` };
    let reply: BridgeReply | null;
    try {
      reply = readBridgeReply(JSON.parse(await response.text()));
    } catch {
      reply = null;
    }
    return reply ?? { ok: false, error: bridge_malformed_reply };
  }

  return {
    async send(request) {
      if (request.kind === 'listen') await ensureEventStream();
      return post(request);
    },
    setEventSink(next) {
      sink = next;
    },
  };
}

function parseEventData(data: unknown): { event: string; payload: unknown } | null {
  if (typeof data !== 'string') return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(data);
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null) return null;
  const record = parsed as Record<string, unknown>;
  if (typeof record.event !== 'string') return null;
  return { event: record.event, payload: 'payload' in record ? record.payload : null };
}
