import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emit, installTransport, invoke, listen, tryInvoke, whenBridgeQuiet } from './bridge';
import { bridge_malformed_reply, bridge_refused, type BridgeReply, type BridgeRequest, type Transport } from './bridgeTypes';
import { installFakeShell } from './fakeShell';
import { call_path, createHttpTransport, type EventStream } from './httpTransport';
import { createWebkitTransport, type WebkitHost } from './webkitTransport';

describe('invoke over a fake shell', () => {
  let shell: ReturnType<typeof installFakeShell>;
  const vaultError = { error_code: 'InvalidRequest', message: 'path escapes the vault' };

  beforeEach(() => {
    shell = installFakeShell({
      commands: {
        test_ping: () => 'pong',
        greet: ({ name }) => `Hello, ${name}!`,
        open_external: () => {
          throw 'refused: not an http or https URL';
        },
        copy_welcome_bundle: () => {
          throw vaultError;
        },
      },
    });
  });
  afterEach(() => shell.restore());

  it('sends the command name and argument record, and resolves with the answer', async () => {
    await expect(invoke('greet', { name: 'Ada' })).resolves.toBe('Hello, Ada!');
    await expect(invoke('test_ping')).resolves.toBe('pong');
    expect(shell.requests).toEqual([
      { kind: 'invoke', cmd: 'greet', args: { name: 'Ada' } },
      { kind: 'invoke', cmd: 'test_ping', args: {} },
    ]);
  });

  it.each([
    ['a string error', 'open_external' as const, { url: 'ftp://x' }, 'refused: not an http or https URL'],
    ['a record error, still a record', 'copy_welcome_bundle' as const, { vaultPath: '/v' }, vaultError],
    ['an unknown command', 'get_ui_locale' as const, {}, 'Command get_ui_locale not found'],
  ])('rejects with %s as given', async (_name, cmd, args, error) => {
    await expect(invoke(cmd, args as never)).rejects.toEqual(error);
    await expect(tryInvoke(cmd, args as never)).resolves.toEqual({ ok: false, error });
  });
});

describe('events', () => {
  let shell: ReturnType<typeof installFakeShell>;
  beforeEach(() => {
    shell = installFakeShell();
  });
  afterEach(() => shell.restore());

  const listenMessages = () => shell.requests.filter((r) => r.kind === 'listen' || r.kind === 'unlisten');

  it('tells the shell once per event name, on the first listener and after the last', async () => {
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = await listen('fs:watch', first);
    const stopSecond = await listen('fs:watch', second);
    shell.deliver('fs:watch', { n: 1 });
    await stopFirst();
    shell.deliver('fs:watch', { n: 2 });
    await stopSecond();
    shell.deliver('fs:watch', { n: 3 });

    expect(first.mock.calls).toEqual([[{ n: 1 }]]);
    expect(second.mock.calls).toEqual([[{ n: 1 }], [{ n: 2 }]]);
    expect(listenMessages()).toEqual([
      { kind: 'listen', event: 'fs:watch' },
      { kind: 'unlisten', event: 'fs:watch' },
    ]);
  });

  it('keeps delivering to the other handlers when one throws', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    await listen('quorvantis:ping', () => {
      throw new Error('boom');
    });
    await listen('quorvantis:ping', after);
    shell.deliver('quorvantis:ping', 7);
    expect(after).toHaveBeenCalledWith(7);
    expect(error).toHaveBeenCalledWith('[Shell] event handler threw:', 'quorvantis:ping', expect.any(Error));
  });

  it('emits to every window, or to the target window only', async () => {
    await emit('quorvantis:vault-changed', { path: '/v' });
    await emit('quorvantis:focus', null, 'editor-1');
    expect(shell.requests).toEqual([
      { kind: 'emit', event: 'quorvantis:vault-changed', payload: { path: '/v' } },
      { kind: 'emit', event: 'quorvantis:focus', payload: null, target: 'editor-1' },
    ]);
  });
});

describe('a refused listen', () => {
  it('rejects with the shell error, registers nothing, and lets a later listen try again', async () => {
    let refuse = true;
    const sent: BridgeRequest[] = [];
    let sink: (event: string, payload: unknown) => void = () => {};
    const transport: Transport = {
      async send(request) {
        sent.push(request);
        if (request.kind === 'listen' && refuse) return { ok: false, error: 'event.listen not allowed for window prism-1' };
        return { ok: true, value: null };
      },
      setEventSink: (next) => {
        sink = next;
      },
    };
    const restore = installTransport(transport);
    try {
      const handler = vi.fn();
      await expect(listen('menu:check-for-updates', handler)).rejects.toBe('event.listen not allowed for window prism-1');
      sink('menu:check-for-updates', null);
      expect(handler).not.toHaveBeenCalled();

      refuse = false;
      await listen('menu:check-for-updates', handler);
      sink('menu:check-for-updates', null);
      expect(handler).toHaveBeenCalledOnce();
      expect(sent.filter((r) => r.kind === 'listen')).toHaveLength(2);
    } finally {
      restore();
    }
  });
});

describe('waiting for a quiet bridge', () => {
  it('resolves when the last call in flight is answered, at once with none, and after the limit behind a slow one', async () => {
    const answers: (() => void)[] = [];
    const restore = installTransport({
      send: () => new Promise((done) => answers.push(() => done({ ok: true, value: null }))),
      setEventSink: () => {},
    });
    vi.useFakeTimers();
    try {
      let quiet = false;
      await whenBridgeQuiet(250);
      const first = invoke('test_ping');
      const second = invoke('test_ping');
      void whenBridgeQuiet(10_000).then(() => (quiet = true));
      answers.shift()!();
      await first;
      expect(quiet).toBe(false);
      answers.shift()!();
      await second;
      await Promise.resolve();
      expect(quiet).toBe(true);

      let gaveUp = false;
      const slow = invoke('test_ping');
      void whenBridgeQuiet(250).then(() => (gaveUp = true));
      await vi.advanceTimersByTimeAsync(249);
      expect(gaveUp).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(gaveUp).toBe(true);
      answers.shift()!();
      await slow;
    } finally {
      vi.useRealTimers();
      restore();
    }
  });
});

describe('webkit transport', () => {
  function makeHost() {
    const posted: string[] = [];
    const host: WebkitHost = { webkit: { messageHandlers: { quorvantis: { postMessage: (m) => posted.push(m) } } } };
    return { host, posted, transport: createWebkitTransport(host) };
  }

  it('posts JSON text with a fresh positive id and settles each id from its reply', async () => {
    const { host, posted, transport } = makeHost();
    const first = transport.send({ kind: 'invoke', cmd: 'test_ping', args: {} });
    const second = transport.send({ kind: 'service', service: 'fs', op: 'exists', args: { path: '/v' } });
    const [a, b] = posted.map((text) => JSON.parse(text) as { id: number });
    expect(posted.map((text) => JSON.parse(text))).toEqual([
      { id: a?.id, kind: 'invoke', cmd: 'test_ping', args: {} },
      { id: b?.id, kind: 'service', service: 'fs', op: 'exists', args: { path: '/v' } },
    ]);
    expect(a!.id).toBeGreaterThan(0);
    expect(b!.id).not.toBe(a!.id);

    // Answered out of order, as asynchronous commands may be; a repeated or unknown id is dropped.
    host.__quorvantisBridge!.reply(b!.id, { ok: false, error: { error_code: 'AdapterError', message: 'x' } });
    host.__quorvantisBridge!.reply(b!.id, { ok: true, value: true });
    host.__quorvantisBridge!.reply(999, { ok: true, value: 'stray' });
    host.__quorvantisBridge!.reply(a!.id, { ok: true, value: 'pong' });
    await expect(first).resolves.toEqual({ ok: true, value: 'pong' });
    await expect(second).resolves.toEqual({ ok: false, error: { error_code: 'AdapterError', message: 'x' } });
  });

  it.each([
    ['no ok field', { value: 1 }],
    ['a failure without error', { ok: false }],
    ['a string', '{"ok":true,"value":1}'],
    ['null', null],
  ])('turns a malformed reply (%s) into a bridge failure', async (_name, raw) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { host, posted, transport } = makeHost();
    const pending = transport.send({ kind: 'invoke', cmd: 'test_ping', args: {} });
    host.__quorvantisBridge!.reply((JSON.parse(posted[0]!) as { id: number }).id, raw);
    await expect(pending).resolves.toEqual({ ok: false, error: bridge_malformed_reply });
    expect(error).toHaveBeenCalled();
  });

  it('treats a success without value as null and hands events to the sink', async () => {
    const { host, posted, transport } = makeHost();
    const events: unknown[] = [];
    transport.setEventSink((name, payload) => events.push([name, payload]));
    const pending = transport.send({ kind: 'invoke', cmd: 'set_ui_locale', args: { locale: 'ja' } });
    host.__quorvantisBridge!.reply((JSON.parse(posted[0]!) as { id: number }).id, { ok: true });
    await expect(pending).resolves.toEqual({ ok: true, value: null });
    host.__quorvantisBridge!.event('local-model:progress', { modelId: 'm', downloadedBytes: 1, totalBytes: 2 });
    expect(events).toEqual([['local-model:progress', { modelId: 'm', downloadedBytes: 1, totalBytes: 2 }]]);
  });
});

describe('http transport', () => {
  function makeTransport(respond: (body: BridgeRequest) => { status: number; text: string }, leaving?: () => boolean) {
    const calls: { url: string; headers: Record<string, string>; body: BridgeRequest }[] = [];
    const streams: { url: string; stream: EventStream }[] = [];
    const transport = createHttpTransport({
      token: 't0k',
      label: 'editor-17',
      fetch: async (url, init) => {
        const body = JSON.parse(init.body) as BridgeRequest;
        calls.push({ url, headers: init.headers, body });
        const { status, text } = respond(body);
        return { status, text: async () => text };
      },
      openEventStream: (url) => {
        const stream: EventStream = { onopen: null, onerror: null, onmessage: null };
        streams.push({ url, stream });
        return stream;
      },
      ...(leaving ? { leaving } : {}),
    });
    return { transport, calls, streams };
  }

  it('posts the message with the token header and reads the reply body', async () => {
    const reply: BridgeReply = { ok: false, error: { error_code: 'InvalidRequest', message: 'bad' } };
    const { transport, calls } = makeTransport(() => ({ status: 200, text: JSON.stringify(reply) }));
    await expect(transport.send({ kind: 'invoke', cmd: 'test_ping', args: {} })).resolves.toEqual(reply);
    expect(calls).toEqual([
      {
        url: call_path,
        headers: { 'Content-Type': 'application/json', 'X-Quorvantis-Token': 't0k' },
        body: { kind: 'invoke', cmd: 'test_ping', args: {} },
      },
    ]);
  });

  it.each([
    ['a wrong token', { status: 403, text: '' }, `${bridge_refused}: HTTP 403`],
    ['a body that is not JSON', { status: 200, text: 'oops' }, bridge_malformed_reply],
    ['a body of another shape', { status: 200, text: '{"value":1}' }, bridge_malformed_reply],
  ])('answers %s as a bridge failure', async (_name, response, error) => {
    const { transport } = makeTransport(() => response);
    await expect(transport.send({ kind: 'invoke', cmd: 'test_ping', args: {} })).resolves.toEqual({ ok: false, error });
  });

  it('answers a request the network drops as unreachable, but leaves one cut by the page unloading unsettled', async () => {
    let leaving = false;
    const { transport } = makeTransport(
      () => {
        throw new TypeError('Failed to fetch');
      },
      () => leaving,
    );
    await expect(transport.send({ kind: 'invoke', cmd: 'test_ping', args: {} })).resolves.toEqual({
      ok: false,
      error: 'Shell bridge unreachable: TypeError: Failed to fetch',
    });

    leaving = true;
    let settled = false;
    void transport.send({ kind: 'invoke', cmd: 'test_ping', args: {} }).finally(() => (settled = true));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(settled).toBe(false);
  });

  it('opens the event stream once, before the first listen is sent, and parses its events', async () => {
    const { transport, calls, streams } = makeTransport(() => ({ status: 200, text: '{"ok":true,"value":null}' }));
    const events: unknown[] = [];
    transport.setEventSink((name, payload) => events.push([name, payload]));

    const listening = transport.send({ kind: 'listen', event: 'fs:watch' });
    await Promise.resolve();
    expect(streams.map((s) => s.url)).toEqual(['/__bridge/events?token=t0k&label=editor-17']);
    expect(calls).toHaveLength(0);
    streams[0]!.stream.onopen!({});
    await listening;
    expect(calls.map((c) => c.body)).toEqual([{ kind: 'listen', event: 'fs:watch' }]);

    await transport.send({ kind: 'listen', event: 'updater:progress' });
    expect(streams).toHaveLength(1);

    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    streams[0]!.stream.onmessage!({ data: JSON.stringify({ event: 'fs:watch', payload: { watchId: 1 } }) });
    streams[0]!.stream.onmessage!({ data: 'not json' });
    expect(events).toEqual([['fs:watch', { watchId: 1 }]]);
    expect(error).toHaveBeenCalledWith('[Shell] malformed bridge event');
  });
});
