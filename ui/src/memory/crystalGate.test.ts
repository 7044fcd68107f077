import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildValidateCrystalClient } from './crystalGate';

afterEach(() => vi.useRealTimers());

const answering = (status: number, body: unknown) =>
  vi.fn(async () => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } }));

describe('the crystal gate', () => {
  it('posts the whole note to the validator with the key, the address without its trailing slash', async () => {
    const fetcher = answering(200, { ok: true });
    expect(await buildValidateCrystalClient('https://svc.example/', 'k-1', fetcher as unknown as typeof fetch)('---\nid: a\n---\nbody')).toEqual({ ok: true });
    const [url, init] = fetcher.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('https://svc.example/api/validate-crystal');
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer k-1' });
    expect(JSON.parse(init.body as string)).toEqual({ markdown: '---\nid: a\n---\nbody' });
  });

  it.each([
    ['a refused key', 401, { ok: true }, 'Crystal validation authorization failed.'],
    ['a failing service', 503, { ok: true }, 'Crystal validation failed (503).'],
    ['a refusal with its reason', 200, { ok: false, error: 'front matter has no id' }, 'front matter has no id'],
    ['a refusal without one', 200, { ok: false }, 'Canonical validator rejected the crystal.'],
    ['a body that is not JSON', 200, 'not json', 'Canonical validator rejected the crystal.'],
  ])('%s', async (_name, status, body, error) => {
    const fetcher = answering(status, body);
    expect(await buildValidateCrystalClient('https://svc.example', 'k', fetcher as unknown as typeof fetch)('x')).toEqual({ ok: false, error });
  });

  it.each([
    ['no address', '', 'k'],
    ['no key', 'https://svc.example', ' '],
  ])('refuses without a request with %s', async (_name, server, key) => {
    const fetcher = vi.fn();
    expect(await buildValidateCrystalClient(server, key, fetcher as unknown as typeof fetch)('x')).toEqual({
      ok: false,
      error: 'Crystal validation is unavailable offline or without an API key.',
    });
    expect(fetcher).not.toHaveBeenCalled();
  });

  it('gives the network error’s message', async () => {
    const fetcher = vi.fn(async () => {
      throw new TypeError('Failed to fetch');
    });
    expect(await buildValidateCrystalClient('https://svc.example', 'k', fetcher as unknown as typeof fetch)('x')).toEqual({
      ok: false,
      error: 'Failed to fetch',
    });
  });

  it.each([
    ['before the answer', false],
    ['while the body is read', true],
  ])('times out after 15 s %s', async (_name, answered) => {
    vi.useFakeTimers();
    const fetcher = vi.fn(
      (_url: string, init: RequestInit) =>
        new Promise<Response>((resolve, reject) => {
          const abort = () => reject(new DOMException('The operation was aborted.', 'AbortError'));
          if (!answered) return init.signal!.addEventListener('abort', abort);
          const body = new ReadableStream({
            start: (controller) => init.signal!.addEventListener('abort', () => controller.error(new DOMException('aborted', 'AbortError'))),
          });
          resolve(new Response(body, { status: 200 }));
        }),
    );
    const verdict = buildValidateCrystalClient('https://svc.example', 'k', fetcher as unknown as typeof fetch)('x');
    await vi.advanceTimersByTimeAsync(15_000);
    expect(await verdict).toEqual({ ok: false, error: 'Crystal validation timed out. Please check the network and try again.' });
  });
});
