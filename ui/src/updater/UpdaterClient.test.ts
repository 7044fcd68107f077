import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialUpdaterData, useUpdaterStore } from './updaterStore';
import { UpdaterClient } from './UpdaterClient';
import { progressAdapter, type AvailableUpdate, type DownloadEvent, type UpdaterPort } from './updaterPort';
import { toastViewOf } from './toastContent';

const update: AvailableUpdate = { version: '1.0.2', notes: 'Fixes', date: '2026-12-01T00:00:00Z' };

// A fake updater: each call takes the next scripted answer (a value, or a function that throws).
function fakePort(script: { check?: (() => AvailableUpdate | null)[]; install?: ((emit: (e: DownloadEvent) => void) => void)[] }) {
  const checks = [...(script.check ?? [])];
  const installs = [...(script.install ?? [])];
  const port = {
    check: vi.fn(async () => {
      const next = checks.shift();
      if (!next) throw new Error('unexpected check');
      return next();
    }),
    downloadAndInstall: vi.fn(async (onEvent: (e: DownloadEvent) => void) => {
      const next = installs.shift();
      if (!next) throw new Error('unexpected install');
      next(onEvent);
    }),
    restart: vi.fn(async () => {}),
    showInfo: vi.fn(async () => {}),
    appVersion: vi.fn(async () => '1.0.1'),
  } satisfies UpdaterPort;
  return port;
}

const fails = (text: string) => () => {
  throw text;
};
const state = () => useUpdaterStore.getState();

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-12-15T12:00:00Z') });
  useUpdaterStore.setState(initialUpdaterData());
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('UpdaterClient check', () => {
  it('the silent check runs 10 s after arming, once', async () => {
    const port = fakePort({ check: [() => update] });
    const client = new UpdaterClient(port);
    client.armSilentCheck();
    client.armSilentCheck();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(port.check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(port.check).toHaveBeenCalledOnce();
    expect(state()).toMatchObject({ status: 'available', updateInfo: { ...update, contentLength: null } });
  });

  it('a manual check within 60 s of the last one does nothing; after 61 s it runs and reports the latest version', async () => {
    const port = fakePort({ check: [() => null, () => null] });
    const client = new UpdaterClient(port);
    await client.check(false);
    await vi.advanceTimersByTimeAsync(30_000);
    await client.check(true);
    expect(port.check).toHaveBeenCalledOnce();
    await vi.advanceTimersByTimeAsync(31_000);
    await client.check(true);
    expect(port.check).toHaveBeenCalledTimes(2);
    expect(state().status).toBe('idle');
    expect(port.showInfo).toHaveBeenCalledOnce();
    expect(port.showInfo).toHaveBeenCalledWith("You're on the latest version (v1.0.1).", 'Quorvantis');
  });

  it('a silent check with no update shows no dialog', async () => {
    const port = fakePort({ check: [() => null] });
    await new UpdaterClient(port).check(false);
    expect(port.showInfo).not.toHaveBeenCalled();
  });

  it('a server error is retried after 2, 5 and 15 s with a countdown; the fourth failure shows Retry', async () => {
    const port = fakePort({ check: [fails('HTTP 503'), fails('HTTP 503'), fails('HTTP 503'), fails('HTTP 503')] });
    const client = new UpdaterClient(port);
    await client.check(false);
    expect(state()).toMatchObject({ status: 'checking', retryCount: 1, retryCountdown: 2, error: { kind: 'server' } });
    expect(toastViewOf(state())).toBe('countdown');
    await vi.advanceTimersByTimeAsync(1000);
    expect(state().retryCountdown).toBe(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(port.check).toHaveBeenCalledTimes(2);
    expect(state()).toMatchObject({ retryCount: 2, retryCountdown: 5 });
    await vi.advanceTimersByTimeAsync(5000);
    expect(port.check).toHaveBeenCalledTimes(3);
    expect(state()).toMatchObject({ retryCount: 3, retryCountdown: 15 });
    await vi.advanceTimersByTimeAsync(14_999);
    expect(port.check).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(port.check).toHaveBeenCalledTimes(4);
    expect(state()).toMatchObject({ status: 'error', retryCountdown: null, error: { kind: 'server', retriable: true } });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(port.check).toHaveBeenCalledTimes(4);
  });

  it('a retry that succeeds clears the error and the counters', async () => {
    const port = fakePort({ check: [fails('network error: refused'), () => update] });
    const client = new UpdaterClient(port);
    await client.check(false);
    await vi.advanceTimersByTimeAsync(2000);
    expect(state()).toMatchObject({ status: 'available', error: null, retryCount: 0, retryCountdown: null });
  });

  it('a manual check during a running check or download is ignored', async () => {
    let release!: (value: AvailableUpdate | null) => void;
    const port = fakePort({});
    port.check.mockImplementationOnce(() => new Promise((done) => (release = done)));
    const client = new UpdaterClient(port);
    const first = client.check(false);
    await vi.advanceTimersByTimeAsync(61_000);
    await client.check(true);
    expect(port.check).toHaveBeenCalledOnce();
    release(null);
    await first;
  });
});

describe('UpdaterClient download and install', () => {
  async function available(port: ReturnType<typeof fakePort>) {
    const client = new UpdaterClient(port);
    await client.check(false);
    return client;
  }

  it('reports progress from the length and ends ready; restart goes to the shell', async () => {
    const fractions: number[] = [];
    const port = fakePort({
      check: [() => update],
      install: [
        (emit) => {
          emit({ event: 'Started', contentLength: 1000 });
          emit({ event: 'Progress', chunkLength: 400 });
          fractions.push(state().downloadProgress);
          emit({ event: 'Progress', chunkLength: 700 });
          fractions.push(state().downloadProgress);
          emit({ event: 'Finished' });
        },
      ],
    });
    const client = await available(port);
    await client.downloadAndInstall();
    expect(fractions).toEqual([0.4, 1]);
    expect(state()).toMatchObject({ status: 'ready', downloadProgress: 1, downloadedBytes: 1100, updateInfo: { contentLength: 1000 } });
    await client.restart();
    expect(port.restart).toHaveBeenCalledOnce();
  });

  it('without a length only the bytes grow and the end is fraction 1', async () => {
    const seen: number[] = [];
    const port = fakePort({
      check: [() => update],
      install: [
        (emit) => {
          emit({ event: 'Started', contentLength: null });
          emit({ event: 'Progress', chunkLength: 64 });
          seen.push(state().downloadProgress);
          emit({ event: 'Finished' });
        },
      ],
    });
    const client = await available(port);
    await client.downloadAndInstall();
    expect(seen).toEqual([0]);
    expect(state()).toMatchObject({ downloadProgress: 1, downloadedBytes: 64, updateInfo: { contentLength: null } });
  });

  it('a signature failure is never retried, drops the update, and a later install reports the expired session', async () => {
    const port = fakePort({ check: [() => update], install: [fails('package signature does not verify')] });
    const client = await available(port);
    await client.downloadAndInstall();
    expect(state()).toMatchObject({ status: 'error', retryCount: 0, error: { kind: 'signature', retriable: false } });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(port.downloadAndInstall).toHaveBeenCalledOnce();
    await client.downloadAndInstall();
    expect(state().error).toMatchObject({ messageKey: 'ota.error_msg_session_expired', retriable: false });
  });

  it('a download failure retries the download, not the check', async () => {
    const port = fakePort({ check: [() => update], install: [fails('network error: reset'), () => {}] });
    const client = await available(port);
    await client.downloadAndInstall();
    expect(state()).toMatchObject({ status: 'downloading', retryCountdown: 2 });
    expect(toastViewOf(state())).toBe('countdown');
    await vi.advanceTimersByTimeAsync(2000);
    expect(port.check).toHaveBeenCalledOnce();
    expect(state().status).toBe('ready');
  });

  it('retry after a visible error installs the held update; dismiss forgets it', async () => {
    const port = fakePort({ check: [() => update], install: [fails('disk full'), () => {}] });
    const client = await available(port);
    await client.downloadAndInstall();
    expect(state()).toMatchObject({ status: 'error', error: { kind: 'disk' } });
    client.retry();
    await vi.advanceTimersByTimeAsync(0);
    expect(state().status).toBe('ready');
    client.dismiss();
    expect(state()).toMatchObject({ status: 'idle', updateInfo: null, lastCheckedAt: expect.any(Number) });
    await client.downloadAndInstall();
    expect(state().error?.messageKey).toBe('ota.error_msg_session_expired');
  });

  it('dismiss during a countdown cancels the pending retry', async () => {
    const port = fakePort({ check: [fails('HTTP 502')] });
    const client = new UpdaterClient(port);
    await client.check(false);
    client.dismiss();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(port.check).toHaveBeenCalledOnce();
    expect(state()).toMatchObject({ status: 'idle', retryCountdown: null });
  });
});

describe('progressAdapter', () => {
  it('turns running totals into Started and chunk lengths, ignoring repeats and bad payloads', () => {
    const events: DownloadEvent[] = [];
    const adapt = progressAdapter((event) => events.push(event));
    [{ downloaded: 0, total: 300 }, { downloaded: 100, total: 300 }, { downloaded: 100, total: 300 }, 'junk', { downloaded: 300, total: 300 }].forEach(adapt);
    expect(events).toEqual([
      { event: 'Started', contentLength: 300 },
      { event: 'Progress', chunkLength: 100 },
      { event: 'Progress', chunkLength: 200 },
    ]);
  });

  it('a missing or zero total starts without a length', () => {
    const events: DownloadEvent[] = [];
    progressAdapter((event) => events.push(event))({ downloaded: 10, total: null });
    expect(events[0]).toEqual({ event: 'Started', contentLength: null });
  });
});
