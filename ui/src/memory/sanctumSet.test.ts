import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearSanctumRoots, getSanctumRootsSnapshot, isSanctumPath, isSanctumSetReady, namespaceForPath, setSanctumRoots } from './sanctumSet';

beforeEach(() => clearSanctumRoots());
afterEach(() => clearSanctumRoots());

describe('before the set is ready', () => {
  it('every path is private, and the call is logged', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(isSanctumSetReady()).toBe(false);
    expect(isSanctumPath('/v/Public/a.md')).toBe(true);
    expect(namespaceForPath('/v/Public/a.md')).toBe('sanctum');
    expect(warn).toHaveBeenCalledWith('[Sanctum] isSanctumPath called before set ready — failing toward protection:', '/v/Public/a.md');
  });

  it('clearing makes a ready set fail toward protection again', () => {
    setSanctumRoots([], '/v');
    expect(isSanctumPath('/v/a.md')).toBe(false);
    clearSanctumRoots();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(isSanctumPath('/v/a.md')).toBe(true);
  });
});

describe('with the root /v/Private in the vault /v', () => {
  beforeEach(() => setSanctumRoots(['/v/Private/', '', '\\v\\Deep\\Secret'], '/v/'));

  it.each([
    ['/v/Private', true],
    ['/v/Private/a.md', true],
    ['/v/Private/', true],
    ['Private/a.md', true],
    ['Private', true],
    ['\\v\\Private\\a.md', true],
    ['/v/Deep/Secret/x.md', true],
    ['Deep/Secret', true],
    ['/v/PrivateNotes/a.md', false],
    ['PrivateNotes/a.md', false],
    ['/v/Public/Private/a.md', false],
    ['/other/Private/a.md', false],
    ['/v/Public/../Private/a.md', true],
    ['Public/../Private', true],
    ['/v/./Private/./a.md', true],
    ['/v/Private/../Public/a.md', false],
    ['/v/../../etc/passwd', true],
    ['Public/../../v/Private', true],
    ['..', true],
  ])('%s → private %s', (path, expected) => {
    expect(isSanctumPath(path)).toBe(expected);
    expect(namespaceForPath(path)).toBe(expected ? 'sanctum' : 'master');
  });
});

describe('getSanctumRootsSnapshot', () => {
  it('answers a copy of the normalised roots for its own vault only', () => {
    expect(getSanctumRootsSnapshot('/v')).toBeNull();
    setSanctumRoots(['/v/Private/', '/outside/Shared'], '/v');
    const snapshot = getSanctumRootsSnapshot('/v/');
    expect(snapshot).toEqual(['/v/Private', '/outside/Shared']);
    snapshot!.push('/v/Injected');
    expect(getSanctumRootsSnapshot('/v')).toEqual(['/v/Private', '/outside/Shared']);
    expect(getSanctumRootsSnapshot('/w')).toBeNull();
  });

  it('a root outside the vault protects absolute paths but no relative ones', () => {
    setSanctumRoots(['/outside/Shared'], '/v');
    expect([isSanctumPath('/outside/Shared/a.md'), isSanctumPath('outside/Shared/a.md')]).toEqual([true, false]);
  });
});
