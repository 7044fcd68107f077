import { describe, expect, it, vi } from 'vitest';
import type { FsWatchEvent } from '../shell';
import { VaultEventBus } from './vaultEventBus';

interface PendingWatch {
  readonly vaultPath: string;
  readonly onEvent: (event: FsWatchEvent) => void;
  readonly stop: ReturnType<typeof vi.fn>;
  resolve(): void;
  reject(err: unknown): void;
}

function fakeWatches() {
  const watches: PendingWatch[] = [];
  const start = (vaultPath: string, onEvent: (event: FsWatchEvent) => void) =>
    new Promise<() => Promise<void>>((resolve, reject) => {
      const stop = vi.fn(async () => {});
      watches.push({ vaultPath, onEvent, stop, resolve: () => resolve(stop), reject });
    });
  return { watches, start };
}

const flush = () => new Promise((done) => setTimeout(done, 0));
const event = (paths: string[]): FsWatchEvent => ({ watchId: 1, kind: 'modify', paths });

describe('VaultEventBus', () => {
  it('keeps one watcher: a registration that completes after the vault changed is stopped at once', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const { watches, start } = fakeWatches();
    const bus = new VaultEventBus(start);
    bus.setVault('/A');
    bus.setVault('/B');
    watches[1]!.resolve();
    watches[0]!.resolve();
    await flush();
    expect(watches[0]!.stop).toHaveBeenCalledOnce();
    expect(watches[1]!.stop).not.toHaveBeenCalled();

    bus.setVault('/B');
    expect(watches).toHaveLength(2);
    bus.setVault(null);
    expect(watches[1]!.stop).toHaveBeenCalledOnce();
    expect(bus.vault()).toBeNull();
  });

  it('fans paths out by match, in subscription order, and survives a throwing subscriber', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { watches, start } = fakeWatches();
    const bus = new VaultEventBus(start);
    const calls: string[] = [];
    bus.subscribe({ id: 'md', match: (p) => p.endsWith('.md'), onEvent: (paths) => calls.push(`md ${paths.join(',')}`) });
    bus.subscribe({
      id: 'boom',
      match: () => true,
      onEvent: () => {
        throw new Error('bad');
      },
    });
    bus.subscribe({ id: 'all', match: () => true, onEvent: (paths) => calls.push(`all ${paths.join(',')}`) });
    bus.setVault('/V');
    watches[0]!.resolve();
    await flush();

    watches[0]!.onEvent(event(['/V/a.md', '/V/b.png']));
    watches[0]!.onEvent(event(['/V/c.png']));
    watches[0]!.onEvent(event([]));
    expect(calls).toEqual(['md /V/a.md', 'all /V/a.md,/V/b.png', 'all /V/c.png']);
    expect(error).toHaveBeenCalledWith('[VaultEventBus] subscriber "boom" onEvent threw:', expect.any(Error));
  });

  it('a rename seen whole reaches the move listeners as a pair, before the paths reach everyone', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const { watches, start } = fakeWatches();
    const bus = new VaultEventBus(start);
    const calls: string[] = [];
    bus.subscribe({
      id: 'tabs',
      match: (p) => p.endsWith('.md'),
      onEvent: (paths) => calls.push(`paths ${paths.join(',')}`),
      onMove: (from, to) => calls.push(`move ${from} → ${to}`),
    });
    bus.subscribe({ id: 'png', match: (p) => p.endsWith('.png'), onEvent: () => {}, onMove: (from, to) => calls.push(`png move ${from} → ${to}`) });
    bus.setVault('/V');
    watches[0]!.resolve();
    await flush();

    watches[0]!.onEvent({ watchId: 1, kind: 'rename', paths: ['/V/a.md', '/V/Dest/a.md'] });
    // Half a rename (the other side outside the vault) and a plain change of two files are no moves.
    watches[0]!.onEvent({ watchId: 1, kind: 'rename', paths: ['/V/b.md'] });
    watches[0]!.onEvent({ watchId: 1, kind: 'modify', paths: ['/V/c.md', '/V/d.md'] });
    expect(calls).toEqual(['move /V/a.md → /V/Dest/a.md', 'paths /V/a.md,/V/Dest/a.md', 'paths /V/b.md', 'paths /V/c.md,/V/d.md']);
  });

  it('an unsubscribe of a replaced subscriber leaves the new one in place', () => {
    const bus = new VaultEventBus(fakeWatches().start);
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = bus.subscribe({ id: 'x', match: () => true, onEvent: first });
    bus.subscribe({ id: 'x', match: () => true, onEvent: second });
    stopFirst();
    bus.deliver(['/V/a.md']);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith(['/V/a.md']);
  });

  it('a failed registration leaves the vault without a watcher and is logged', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { watches, start } = fakeWatches();
    const bus = new VaultEventBus(start);
    bus.setVault('/V');
    watches[0]!.reject('fs.watch not allowed');
    await flush();
    expect(error).toHaveBeenCalledWith('[VaultEventBus] Watcher registration FAILED:', 'fs.watch not allowed');
    expect(bus.vault()).toBe('/V');
  });
});
