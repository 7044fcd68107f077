import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeCommandHandlers } from '../shell';
import { getSanctumRootsSnapshot, isSanctumSetReady } from './sanctumSet';
import { initSanctumSet, refreshSanctumSet, resetSanctumSetService } from './sanctumSetService';
import { vaultEventBus } from './vaultEventBus';

let restore: (() => void) | null = null;
const readyEvents: unknown[] = [];

function shell(commands: FakeCommandHandlers) {
  const fake = installFakeShell({ commands });
  restore = fake.restore;
  return fake;
}

beforeEach(() => {
  const target = new EventTarget();
  target.addEventListener('quorvantis:sanctum-set-ready', (event) => readyEvents.push((event as CustomEvent).detail));
  vi.stubGlobal('window', target);
  vi.spyOn(console, 'info').mockImplementation(() => {});
  readyEvents.length = 0;
});
afterEach(() => {
  resetSanctumSetService();
  restore?.();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('initSanctumSet', () => {
  it('ensures the registry, installs the roots for the vault and announces the set', async () => {
    const fake = shell({ sanctum_registry_ensure: () => ({}), cfp_refresh_sanctum_roots: () => ['/V/Private'] });
    expect(await initSanctumSet('/V')).toEqual(['/V/Private']);
    expect(fake.requests.map((r) => (r.kind === 'invoke' ? r.cmd : r.kind))).toEqual(['sanctum_registry_ensure', 'cfp_refresh_sanctum_roots']);
    expect(getSanctumRootsSnapshot('/V')).toEqual(['/V/Private']);
    expect(readyEvents).toEqual([{ vaultPath: '/V' }]);
  });

  it.each([
    [
      'the registry cannot be prepared',
      {
        sanctum_registry_ensure: () => {
          throw 'registry damaged';
        },
        cfp_refresh_sanctum_roots: () => [],
      },
    ],
    [
      'the roots cannot be resolved',
      {
        sanctum_registry_ensure: () => ({}),
        cfp_refresh_sanctum_roots: () => {
          throw 'roots failed';
        },
      },
    ],
    ['the roots answer is not a list', { sanctum_registry_ensure: () => ({}), cfp_refresh_sanctum_roots: () => 'x' as unknown as string[] }],
  ])('when %s it rejects, sends no event and leaves every path private', async (_name, commands) => {
    shell(commands as FakeCommandHandlers);
    await expect(initSanctumSet('/V')).rejects.toBeDefined();
    expect(readyEvents).toEqual([]);
    expect(isSanctumSetReady()).toBe(false);
  });

  it('a burst of file events refreshes the set once, 800 ms after the last', async () => {
    vi.useFakeTimers();
    let roots = ['/V/A'];
    const fake = shell({ sanctum_registry_ensure: () => ({}), cfp_refresh_sanctum_roots: () => roots });
    await initSanctumSet('/V');
    roots = ['/V/A', '/V/B'];
    vaultEventBus.deliver(['/V/x.md']);
    await vi.advanceTimersByTimeAsync(500);
    vaultEventBus.deliver(['/V/B/.sanctum']);
    await vi.advanceTimersByTimeAsync(799);
    expect(fake.invocations('cfp_refresh_sanctum_roots')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.invocations('cfp_refresh_sanctum_roots')).toHaveLength(2);
    expect(getSanctumRootsSnapshot('/V')).toEqual(['/V/A', '/V/B']);
  });

  it('a failed refresh keeps the previous set', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail = false;
    shell({
      sanctum_registry_ensure: () => ({}),
      cfp_refresh_sanctum_roots: () => {
        if (fail) throw 'io error';
        return ['/V/A'];
      },
    });
    await initSanctumSet('/V');
    fail = true;
    expect(await refreshSanctumSet('/V')).toBe(false);
    expect(getSanctumRootsSnapshot('/V')).toEqual(['/V/A']);
    expect(error).toHaveBeenCalledWith('[Sanctum] refresh failed — keeping previous set:', 'io error');
  });
});
