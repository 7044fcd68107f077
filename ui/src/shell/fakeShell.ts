// Test double of the desktop shell: an in-memory transport that answers commands and service
// operations from typed handlers, records every request, and delivers events only for names
// the page listens to, as the real shell does. A handler that throws a value rejects the call
// with that value unchanged, so tests can answer string and record errors alike.
//
// Test-only: nothing in the application imports it, so it never reaches the built page.

import { installTransport } from './bridge';
import type { BridgeReply, BridgeRequest, EventSink, Transport } from './bridgeTypes';
import type { CommandAnswer, CommandArgs, CommandName } from './commands';
import type { ServiceAnswer, ServiceArgs, ServiceName, ServiceOp } from './serviceMap';

type MaybePromise<T> = T | Promise<T>;

export type FakeCommandHandlers = {
  [C in CommandName]?: (args: CommandArgs<C>) => MaybePromise<CommandAnswer<C>>;
};

export type FakeServiceHandlers = {
  [S in ServiceName]?: { [O in ServiceOp<S>]?: (args: ServiceArgs<S, O>) => MaybePromise<ServiceAnswer<S, O>> };
};

export interface FakeShellOptions {
  commands?: FakeCommandHandlers;
  services?: FakeServiceHandlers;
  /** Label the fake shell names in refusals. */
  label?: string;
}

export interface FakeShell {
  readonly transport: Transport;
  /** Every request the page sent, in order. */
  readonly requests: BridgeRequest[];
  /** Event names the page currently listens to. */
  readonly listened: ReadonlySet<string>;
  /** Argument records of every call of `cmd`, in order. */
  invocations<C extends CommandName>(cmd: C): CommandArgs<C>[];
  /** Delivers an event as the shell would: only when the page listens to its name. */
  deliver(event: string, payload: unknown): void;
}

export function createFakeShell(options: FakeShellOptions = {}): FakeShell {
  const label = options.label ?? 'main';
  const requests: BridgeRequest[] = [];
  const listened = new Set<string>();
  let sink: EventSink = () => {};

  async function answer(request: BridgeRequest): Promise<unknown> {
    switch (request.kind) {
      case 'invoke': {
        const handler = (options.commands as Record<string, ((args: unknown) => unknown) | undefined> | undefined)?.[request.cmd];
        if (!handler) throw `Command ${request.cmd} not found`;
        return handler(request.args);
      }
      case 'service': {
        const service = (options.services as Record<string, Record<string, ((args: unknown) => unknown) | undefined>> | undefined)?.[request.service];
        const handler = service?.[request.op];
        if (!handler) throw `${request.service}.${request.op} not allowed for window ${label}`;
        return handler(request.args);
      }
      case 'listen':
        listened.add(request.event);
        return null;
      case 'unlisten':
        listened.delete(request.event);
        return null;
      case 'emit':
        if (request.target === undefined || request.target === label) deliver(request.event, request.payload);
        return null;
    }
  }

  function deliver(event: string, payload: unknown): void {
    if (listened.has(event)) sink(event, payload);
  }

  return {
    transport: {
      async send(request): Promise<BridgeReply> {
        requests.push(request);
        try {
          const value = await answer(request);
          return { ok: true, value: value === undefined ? null : value };
        } catch (error) {
          return { ok: false, error };
        }
      },
      setEventSink(next) {
        sink = next;
      },
    },
    requests,
    listened,
    invocations<C extends CommandName>(cmd: C) {
      return requests.flatMap((request) => (request.kind === 'invoke' && request.cmd === cmd ? [request.args as CommandArgs<C>] : []));
    },
    deliver,
  };
}

/** Creates a fake shell and makes it the page's transport; call `restore` after the test. */
export function installFakeShell(options: FakeShellOptions = {}): FakeShell & { restore: () => void } {
  const shell = createFakeShell(options);
  const restore = installTransport(shell.transport, { transport: 'webkit', label: options.label ?? 'main' });
  return { ...shell, restore };
}

/**
 * In-memory store service: documents by path, each with the state last written (`live`) and
 * the state as of its last `save` (`saved`), so tests can tell a set from a persisted set.
 */
export interface FakeStoreFiles {
  readonly handlers: NonNullable<FakeServiceHandlers['store']>;
  /** The saved document at `path`, or undefined when it was never saved. */
  saved(path: string): Record<string, unknown> | undefined;
  live(path: string): Record<string, unknown> | undefined;
}

export function createFakeStoreFiles(initial: Record<string, Record<string, unknown>> = {}): FakeStoreFiles {
  const live = new Map<string, Map<string, unknown>>();
  const saved = new Map<string, Record<string, unknown>>();
  for (const [path, document] of Object.entries(initial)) {
    live.set(path, new Map(Object.entries(document)));
    saved.set(path, { ...document });
  }
  const doc = (rid: string): Map<string, unknown> => {
    const found = live.get(rid);
    if (!found) throw `store resource ${rid} not loaded`;
    return found;
  };
  return {
    handlers: {
      load: ({ path }) => {
        if (!live.has(path)) live.set(path, new Map());
        return path;
      },
      get: ({ rid, key }) => (doc(rid).has(key) ? doc(rid).get(key) : null),
      set: ({ rid, key, value }) => {
        doc(rid).set(key, value);
        return null;
      },
      has: ({ rid, key }) => doc(rid).has(key),
      delete: ({ rid, key }) => doc(rid).delete(key),
      clear: ({ rid }) => {
        doc(rid).clear();
        return null;
      },
      reset: ({ rid }) => {
        doc(rid).clear();
        return null;
      },
      keys: ({ rid }) => [...doc(rid).keys()],
      values: ({ rid }) => [...doc(rid).values()],
      entries: ({ rid }) => [...doc(rid).entries()],
      length: ({ rid }) => doc(rid).size,
      reload: () => null,
      save: ({ rid }) => {
        saved.set(rid, Object.fromEntries(doc(rid)));
        return null;
      },
    },
    saved: (path) => saved.get(path),
    live: (path) => {
      const found = live.get(path);
      return found ? Object.fromEntries(found) : undefined;
    },
  };
}

/** In-memory credential store keyed by service and account. */
export interface FakeCredentials {
  readonly handlers: NonNullable<FakeServiceHandlers['credentials']>;
  readonly secrets: Map<string, string>;
}

export function credentialKey(service: string, account: string): string {
  return `${service}\u0000${account}`;
}

export function createFakeCredentials(initial: Record<string, string> = {}): FakeCredentials {
  const secrets = new Map(Object.entries(initial));
  return {
    secrets,
    handlers: {
      get: ({ service, account }) => secrets.get(credentialKey(service, account)) ?? null,
      set: ({ service, account, secret }) => {
        secrets.set(credentialKey(service, account), secret);
        return null;
      },
      delete: ({ service, account }) => secrets.delete(credentialKey(service, account)),
    },
  };
}
