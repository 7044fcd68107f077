import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialAppData, installFakeShell, useAppStore } from '../../shell';
import { crystal_index_changed_event } from '../crystalIndexClient';
import { vaultEventBus } from '../vaultEventBus';
import { empty_stats } from './crystalCards';
import { ensureCrystalDisplayWatcher, isCrystalDisplayPath, resetCrystalDisplayWatcher, resetCrystalStore, useCrystalStore } from './CrystalSnapshotService';
import { crystalCard } from './crystalTestRows';

let restore: (() => void) | null = null;
let healthCalls = 0;

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('window', new EventTarget());
  healthCalls = 0;
  restore = installFakeShell({
    commands: {
      crystal_index_health: () => {
        healthCalls += 1;
        throw 'Crystal index not opened';
      },
    },
  }).restore;
  useAppStore.setState({ ...initialAppData(), vaultPath: '/v' });
  const a = crystalCard('/v/a.md', { domain: 'ai' });
  const b = crystalCard('/v/b.md', { domain: 'ai' });
  useCrystalStore.setState({
    status: 'ready',
    snapshotVaultPath: '/v',
    islands: [{ domain: 'ai', count: 2, crystals: [a, b] }],
    timeline: [{ label: 'today', crystals: [a, b] }],
    stats: { ...empty_stats, total: 2, domains: 1, today: 2 },
  });
  ensureCrystalDisplayWatcher();
});
afterEach(() => {
  resetCrystalDisplayWatcher();
  resetCrystalStore();
  restore?.();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const announce = (detail: unknown) => window.dispatchEvent(new CustomEvent(crystal_index_changed_event, { detail }));
const titles = () => useCrystalStore.getState().timeline.flatMap((group) => group.crystals.map((card) => card.filePath));

describe('the display watcher', () => {
  it('drops a removed crystal at once and refreshes 120 ms later', async () => {
    announce({ vaultPath: '/v', removedPaths: ['/v/a.md'] });
    expect(titles()).toEqual(['/v/b.md']);
    expect(useCrystalStore.getState().stats.total).toBe(1);
    await vi.advanceTimersByTimeAsync(119);
    expect(healthCalls).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(healthCalls).toBe(1);
  });

  it('ignores the announcements of another vault', async () => {
    announce({ vaultPath: '/w', removedPaths: ['/v/a.md'] });
    await vi.advanceTimersByTimeAsync(2000);
    expect(titles()).toEqual(['/v/a.md', '/v/b.md']);
    expect(healthCalls).toBe(0);
  });

  it('refreshes once, 1000 ms after the last of a burst of note changes', async () => {
    vaultEventBus.deliver(['/v/notes/x.md']);
    await vi.advanceTimersByTimeAsync(600);
    vaultEventBus.deliver(['/v/.quorvantis/isotopes/t.md', '/v/picture.png']);
    await vi.advanceTimersByTimeAsync(999);
    expect(healthCalls).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(healthCalls).toBe(1);
  });

  it.each([
    ['/v/notes/x.md', true],
    ['/v/.quorvantis/isotopes/t.md', true],
    ['/v/.quorvantis/nightwatch/state.md', false],
    ['/v/notes/picture.png', false],
  ])('follows %s: %s', (path, followed) => {
    expect(isCrystalDisplayPath(path)).toBe(followed);
  });
});
