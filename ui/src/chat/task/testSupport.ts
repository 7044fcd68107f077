// Helpers of the chat task tests: a storage in memory, page signals the test drives, and a
// client of the fake remote service's control routes.
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { createFakeRemote } from '../../../../tests/support/fake-remote/server.mjs';
import type { KeyValueStorage } from './chatTaskRecords';
import type { PageSignals } from './ChatTaskService';

export function memoryStorage(initial: Record<string, string> = {}): KeyValueStorage & { readonly data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => void data.set(key, value),
    removeItem: (key) => void data.delete(key),
  };
}

export function testPage(visible = true): PageSignals & { wake(): void; visible: boolean } {
  const listeners = new Set<() => void>();
  const page = {
    visible,
    isVisible: () => page.visible,
    onWake(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    wake() {
      for (const listener of [...listeners]) listener();
    },
  };
  return page;
}

export interface LoggedRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  body: string;
}

export function fakeControl(base: string) {
  const post = (route: string, body: unknown = {}) =>
    fetch(`${base}/__fake/${route}`, { method: 'POST', body: JSON.stringify(body) }).then((res) => res.json());
  return {
    reset: () => post('reset'),
    script: (body: unknown) => post('script', body),
    policy: (body: unknown) => post('policy', body),
    task: (id: string, change: unknown) => post(`task/${id}`, change),
    log: async (): Promise<LoggedRequest[]> => (await fetch(`${base}/__fake/log`)).json(),
  };
}

/** A fetch answering from a table of (method and path prefix) to handler, for fake-timer tests. */
export function routedFetch(routes: Array<[string, (url: URL, init?: RequestInit) => Response | Promise<Response>]>) {
  const calls: string[] = [];
  const impl = async (input: string, init?: RequestInit) => {
    const url = new URL(input);
    const key = `${init?.method ?? 'GET'} ${url.pathname}`;
    calls.push(`${key}${url.search}`);
    for (const [prefix, handler] of routes) if (key.startsWith(prefix)) return handler(url, init);
    return new Response(JSON.stringify({ code: 'NOT_FOUND', message: key }), { status: 404 });
  };
  return { impl, calls };
}

export const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

/**
 * Starts the fake remote service for the enclosing suite and resets it before each test; the
 * answer's `base` and `control` are valid inside the tests.
 */
export function useFakeRemote() {
  const fake = createFakeRemote();
  const handle = { base: '', control: fakeControl('http://127.0.0.1:0') };
  beforeAll(async () => {
    handle.base = await fake.listen(0);
    handle.control = fakeControl(handle.base);
  });
  afterAll(() => fake.close());
  beforeEach(() => handle.control.reset());
  return handle;
}

/**
 * A turn whose stream sends "Hel", the same frame again and "lo", then drops; the poll adds "!"
 * and a frame without a number; the answer is "Hello!".
 */
export const droppedStreamScript = {
  name: 'chat.turn',
  frames: [
    { frame: { type: 'text', content: 'Hel' } },
    { frame: { type: 'text', content: 'lo' } },
    { frame: { type: 'text', content: '!' } },
    { frame: { seq: null, type: 'text', content: 'unnumbered' } },
  ],
  stream: { duplicate: [1], drop_after: 3 },
  final: { status: 'done', result: { outcome: 'completed', response_text: 'Hello!', tool_requests: [] } },
};
