// Transport of the desktop window: requests go out through the WebKit message handler
// "quorvantis" as JSON text carrying a page-chosen id, and the shell answers by evaluating
// `window.__quorvantisBridge.reply(id, reply)` (events: `.event(name, payload)`).
//
// Invariants: ids are positive and never reused within a page; each id settles at most once,
// so a duplicate or unknown reply is dropped. The shell refuses messages from iframes and other
// origins without replying, so a request here can stay pending forever: no time-out is added,
// because long synchronous commands legitimately hold the shell's main thread for a while.

import {
  bridge_malformed_reply,
  bridge_unreachable,
  readBridgeReply,
  type BridgeReply,
  type BridgeRequest,
  type EventSink,
  type Transport,
} from './bridgeTypes';

/** What the shell evaluates in the page. */
export interface PageBridgeHooks {
  reply(id: number, reply: unknown): void;
  event(name: string, payload: unknown): void;
}

/** The parts of `window` this transport touches; tests pass a plain object. */
export interface WebkitHost {
  webkit?: { messageHandlers?: { quorvantis?: { postMessage(message: string): void } } };
  __quorvantisBridge?: PageBridgeHooks;
}

export function createWebkitTransport(host: WebkitHost): Transport {
  const pending = new Map<number, (reply: BridgeReply) => void>();
  let nextId = 1;
  let sink: EventSink = () => {};

  host.__quorvantisBridge = {
    reply(id, raw) {
      const settle = pending.get(id);
      if (!settle) return;
      pending.delete(id);
      const reply = readBridgeReply(raw);
      if (!reply) console.error('[Shell] malformed bridge reply for request', id);
      settle(reply ?? { ok: false, error: bridge_malformed_reply });
    },
    event(name, payload) {
      sink(name, payload);
    },
  };

  return {
    send(request: BridgeRequest) {
      const handler = host.webkit?.messageHandlers?.quorvantis;
      if (!handler) return Promise.resolve({ ok: false, error: bridge_unreachable });
      const id = nextId++;
      return new Promise<BridgeReply>((resolve) => {
        pending.set(id, resolve);
        try {
          handler.postMessage(JSON.stringify({ id, ...request }));
        } catch (err) {
          // A message that cannot be posted (or serialised) will never be answered.
          pending.delete(id);
          resolve({ ok: false, error: `${bridge_unreachable}: ${String(err)}` });
        }
      });
    },
    setEventSink(next) {
      sink = next;
    },
  };
}
