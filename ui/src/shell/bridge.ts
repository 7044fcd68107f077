// The page side of the page–shell bridge: the one road from the UI to the core's commands, the
// shell's services and window events, over whichever transport the shell injected.
//
// Invariants:
//   1. A rejection carries the error value exactly as the shell gave it: a command's string or
//      record (`{error_code, message}` stays a record), or one bridge-failure string.
//   2. The shell is told `listen` once per event name, when the first handler arrives, and
//      `unlisten` when the last one leaves; these messages for one name go out one at a time in
//      call order, since the http transport could otherwise reorder a listen and its unlisten.
//   3. A handler that throws is logged and does not stop the other handlers of the event.
//
// The transport is chosen lazily from `window.__QUORVANTIS_BRIDGE__`, so importing this module
// has no effect; tests install a fake transport instead.

import { bridge_unavailable, readBridgeConfig, type BridgeConfig, type BridgeReply, type BridgeRequest, type Transport } from './bridgeTypes';
import type { CommandAnswer, CommandArgsParam, CommandError, CommandName } from './commands';
import { createHttpTransport, type EventStream } from './httpTransport';
import type { ServiceAnswer, ServiceArgs, ServiceName, ServiceOp } from './serviceMap';
import { createWebkitTransport, type WebkitHost } from './webkitTransport';

/** How services report a call: the value, or the error value as given. */
export type ShellResult<T, E = unknown> = { readonly ok: true; readonly value: T } | { readonly ok: false; readonly error: E };

export type EventHandler<T = unknown> = (payload: T) => void;
export type Unlisten = () => Promise<void>;

interface Subscription {
  readonly handlers: Set<{ readonly handler: EventHandler }>;
  /** Settles with the shell's answer to this subscription's `listen`. */
  readonly ready: Promise<BridgeReply>;
}

let active: Transport | null = null;
let config: BridgeConfig | null = null;
const subscriptions = new Map<string, Subscription>();
const listenChains = new Map<string, Promise<unknown>>();

function transport(): Transport {
  if (!active) {
    const injected = readBridgeConfig((globalThis as { __QUORVANTIS_BRIDGE__?: unknown }).__QUORVANTIS_BRIDGE__);
    attach(createPageTransport(injected), injected);
  }
  return active as Transport;
}

function attach(next: Transport, nextConfig: BridgeConfig | null): void {
  active = next;
  config = nextConfig;
  subscriptions.clear();
  listenChains.clear();
  next.setEventSink(deliver);
}

function createPageTransport(injected: BridgeConfig | null): Transport {
  if (injected?.transport === 'webkit') return createWebkitTransport(globalThis as unknown as WebkitHost);
  if (injected?.transport === 'http') {
    // pagehide comes before the browser cuts the page's requests; a page restored from the
    // back-forward cache is live again.
    let leaving = false;
    globalThis.addEventListener?.('pagehide', () => (leaving = true));
    globalThis.addEventListener?.('pageshow', () => (leaving = false));
    return createHttpTransport({
      token: injected.token ?? '',
      label: injected.label,
      fetch: (url, init) => globalThis.fetch(url, init),
      openEventStream: (url) => new EventSource(url) as unknown as EventStream,
      leaving: () => leaving,
    });
  }
  // A page opened outside the shell (a plain browser on the dev server) still renders;
  // every call then fails with one clear text instead of hanging.
  return {
    send: () => Promise.resolve({ ok: false, error: bridge_unavailable }),
    setEventSink: () => {},
  };
}

/**
 * Replaces the transport (tests, or a page that builds its own); forgets every subscription
 * of the previous one. Answers a function that puts the previous transport back.
 */
export function installTransport(next: Transport, nextConfig: BridgeConfig | null = null): () => void {
  const previous = active;
  const previousConfig = config;
  attach(next, nextConfig);
  return () => {
    if (previous) attach(previous, previousConfig);
    else {
      active = null;
      config = null;
      subscriptions.clear();
      listenChains.clear();
    }
  };
}

/**
 * Connects to the shell now rather than at the first call, so the page's reply and event hooks
 * exist before the shell could evaluate them. Called once by the page entry.
 */
export function connectShell(): void {
  transport();
}

/** Label of this window as the shell injected it; "main" when the page runs outside the shell. */
export function currentWindowLabel(): string {
  transport();
  return config?.label ?? 'main';
}

let callsInFlight = 0;
const quiet_waiters = new Set<() => void>();

async function send(request: BridgeRequest): Promise<BridgeReply> {
  callsInFlight += 1;
  try {
    return await transport().send(request);
  } catch (err) {
    // Transports answer failures as replies; this only catches a broken test double.
    return { ok: false, error: String(err) };
  } finally {
    callsInFlight -= 1;
    if (callsInFlight === 0) for (const wake of [...quiet_waiters]) wake();
  }
}

/**
 * Resolves once no call of this page waits for its answer, or after `limitMs` at the latest:
 * work that can wait lets the page's other calls go first, without being held up for ever by
 * one that takes long.
 */
export function whenBridgeQuiet(limitMs: number): Promise<void> {
  if (callsInFlight === 0) return Promise.resolve();
  return new Promise((done) => {
    const wake = () => {
      quiet_waiters.delete(wake);
      clearTimeout(timer);
      done();
    };
    const timer = setTimeout(wake, limitMs);
    quiet_waiters.add(wake);
  });
}

/** Calls a core command; rejects with the command's error value as given. */
export async function invoke<C extends CommandName>(cmd: C, ...args: CommandArgsParam<C>): Promise<CommandAnswer<C>> {
  const reply = await send({ kind: 'invoke', cmd, args: args[0] ?? {} });
  if (!reply.ok) return Promise.reject(reply.error);
  return reply.value as CommandAnswer<C>;
}

/** `invoke` for services that branch on the outcome instead of catching. */
export async function tryInvoke<C extends CommandName>(cmd: C, ...args: CommandArgsParam<C>): Promise<ShellResult<CommandAnswer<C>, CommandError<C>>> {
  const reply = await send({ kind: 'invoke', cmd, args: args[0] ?? {} });
  if (!reply.ok) return { ok: false, error: reply.error as CommandError<C> };
  return { ok: true, value: reply.value as CommandAnswer<C> };
}

/** Calls one operation of a shell service; rejects with the shell's error value as given. */
export async function callService<S extends ServiceName, O extends ServiceOp<S>>(service: S, op: O, args: ServiceArgs<S, O>): Promise<ServiceAnswer<S, O>> {
  const reply = await send({ kind: 'service', service, op, args: args as Record<string, unknown> });
  if (!reply.ok) return Promise.reject(reply.error);
  return reply.value as ServiceAnswer<S, O>;
}

/** Sends an event to every window, or to the window `target`. */
export async function emit(event: string, payload: unknown, target?: string): Promise<void> {
  const request: BridgeRequest = target === undefined ? { kind: 'emit', event, payload } : { kind: 'emit', event, payload, target };
  const reply = await send(request);
  if (!reply.ok) return Promise.reject(reply.error);
}

function enqueueListenMessage(event: string, request: BridgeRequest): Promise<BridgeReply> {
  const previous = listenChains.get(event) ?? Promise.resolve();
  const next = previous.then(() => send(request));
  listenChains.set(event, next);
  return next;
}

/**
 * Delivers `event` to `handler` until the answered function is called. Rejects, registering
 * nothing, when the shell refuses to deliver the event.
 */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  transport();
  let subscription = subscriptions.get(event);
  if (!subscription) {
    const created: Subscription = { handlers: new Set(), ready: enqueueListenMessage(event, { kind: 'listen', event }) };
    subscriptions.set(event, created);
    void created.ready.then((reply) => {
      // A refused listen must not leave a dead subscription that later listeners would join.
      if (!reply.ok && subscriptions.get(event) === created) subscriptions.delete(event);
    });
    subscription = created;
  }
  const entry = { handler: handler as EventHandler };
  subscription.handlers.add(entry);
  const reply = await subscription.ready;
  if (!reply.ok) {
    subscription.handlers.delete(entry);
    return Promise.reject(reply.error);
  }
  const owner = subscription;
  let removed = false;
  return async () => {
    if (removed) return;
    removed = true;
    owner.handlers.delete(entry);
    if (owner.handlers.size > 0 || subscriptions.get(event) !== owner) return;
    subscriptions.delete(event);
    await enqueueListenMessage(event, { kind: 'unlisten', event });
  };
}

function deliver(event: string, payload: unknown): void {
  const subscription = subscriptions.get(event);
  if (!subscription) return;
  for (const { handler } of [...subscription.handlers]) {
    try {
      handler(payload);
    } catch (err) {
      console.error('[Shell] event handler threw:', event, err);
    }
  }
}
