import { afterEach, describe, expect, it, vi } from 'vitest';

import { closeOpenGateways, switchedOn } from './fixtures';
import { default_host_factories } from './hostParts';
import type { MemorySettingsRuntime } from '../runtime/MemorySettingsRuntime';

afterEach(closeOpenGateways);

/** A ready host with the rebind on; `runtime` gives the test the runtime the host built. */
async function readyForRebind(options: { failSwitches?: (context: { vaultId?: string }) => boolean } = {}) {
  let runtime!: MemorySettingsRuntime;
  const setup = switchedOn({
    rebind: true,
    factories: {
      runtime: (runtimeOptions) => {
        runtime = default_host_factories.runtime(runtimeOptions);
        const switchContext = runtime.switchContext.bind(runtime);
        runtime.switchContext = vi.fn((context) => (options.failSwitches?.(context) ? Promise.reject(new Error('switch failed')) : switchContext(context)));
        return runtime;
      },
    },
  });
  expect(await setup.gateway.start()).toEqual({ ok: true, status: 'ready' });
  return { ...setup, runtime: () => runtime };
}

async function prepared(gateway: Awaited<ReturnType<typeof readyForRebind>>['gateway'], requestId = 1, vaultId = 'vault-b') {
  const answer = await gateway.prepareVaultContext({ requestId, vaultId });
  if (!answer.ok || answer.status !== 'prepared') throw new Error(`not prepared: ${JSON.stringify(answer)}`);
  return answer.token;
}

describe('vault context rebind of the host', () => {
  it('prepare then commit moves the runtime and the host to the new vault, publishing once', async () => {
    const { gateway, host, runtime } = await readyForRebind();
    const token = await prepared(gateway);
    expect(runtime().getSnapshot().context.vaultId).toBe('vault-b');
    // Until the commit the host keeps the old context.
    expect(host.context.vaultId).toBeUndefined();
    const publish = vi.fn();
    expect(await gateway.commitVaultContext(token, publish)).toEqual({ ok: true, status: 'committed' });
    expect(publish).toHaveBeenCalledWith({});
    expect(host.context.vaultId).toBe('vault-b');
  });

  it('a request id not above the last one answers superseded without touching the runtime', async () => {
    const { gateway, runtime } = await readyForRebind();
    const token = await prepared(gateway, 5);
    await gateway.commitVaultContext(token, () => {});
    vi.mocked(runtime().switchContext).mockClear();
    expect(await gateway.prepareVaultContext({ requestId: 5, vaultId: 'vault-c' })).toEqual({ ok: true, status: 'superseded' });
    expect(await gateway.prepareVaultContext({ requestId: 4, vaultId: 'vault-c' })).toEqual({ ok: true, status: 'superseded' });
    expect(runtime().switchContext).not.toHaveBeenCalled();
  });

  it.each<[string, { requestId: number; vaultId: string }]>([
    ['a request id of zero', { requestId: 0, vaultId: 'vault-b' }],
    ['a fractional request id', { requestId: 1.5, vaultId: 'vault-b' }],
    ['a vault id that looks like a secret', { requestId: 1, vaultId: 'my-password' }],
    ['a vault id with a space', { requestId: 1, vaultId: 'vault b' }],
  ])('refuses %s as hydrate-rejected', async (_label, request) => {
    const { gateway } = await readyForRebind();
    expect(await gateway.prepareVaultContext(request)).toMatchObject({ ok: false, error: 'hydrate-rejected' });
  });

  it('a publish answering a promise fails the commit, keeps the phase aborting until abort and finalize ran', async () => {
    const { gateway, host, runtime } = await readyForRebind();
    const token = await prepared(gateway);
    expect(await gateway.commitVaultContext(token, async () => {})).toEqual({ ok: false, error: 'publish-failed', retryable: false });
    expect(await gateway.prepareVaultContext({ requestId: 2, vaultId: 'vault-c' })).toEqual({ ok: false, error: 'runtime-not-ready', retryable: true });
    expect(await gateway.abortVaultContext(token)).toEqual({ ok: true, status: 'restored-awaiting-finalize' });
    // An abort already done answers its outcome again.
    expect(await gateway.abortVaultContext(token)).toEqual({ ok: true, status: 'restored-awaiting-finalize' });
    expect(runtime().getSnapshot().context.vaultId).toBeUndefined();
    expect(gateway.finalizeAbortVaultContext(token, 'clean')).toEqual({ ok: true, status: 'aborted' });
    expect(host.context.vaultId).toBeUndefined();
    expect(await gateway.prepareVaultContext({ requestId: 3, vaultId: 'vault-c' })).toMatchObject({ ok: true, status: 'prepared' });
  });

  it.each<[string, boolean, 'clean' | 'failed']>([
    ['a finalize with "failed"', false, 'failed'],
    ['a restore that failed, even finalized "clean"', true, 'clean'],
  ])('%s poisons the vault context for the rest of the run', async (_label, failRestore, outcome) => {
    const { gateway } = await readyForRebind({ failSwitches: (context) => failRestore && context.vaultId === undefined });
    const token = await prepared(gateway);
    const aborted = await gateway.abortVaultContext(token);
    expect(aborted.ok).toBe(!failRestore);
    if (failRestore) expect(aborted).toEqual({ ok: false, error: 'restore-failed-awaiting-finalize', retryable: false });
    expect(gateway.finalizeAbortVaultContext(token, outcome)).toEqual({ ok: false, error: 'poisoned', retryable: false });
    for (const requestId of [2, 3]) {
      expect(await gateway.prepareVaultContext({ requestId, vaultId: 'vault-c' })).toEqual({ ok: false, error: 'poisoned', retryable: false });
    }
  });

  it('a runtime that cannot switch answers hydrate-rejected and leaves the host idle', async () => {
    const { gateway } = await readyForRebind({ failSwitches: (context) => context.vaultId === 'vault-b' });
    expect(await gateway.prepareVaultContext({ requestId: 1, vaultId: 'vault-b' })).toEqual({ ok: false, error: 'hydrate-rejected', retryable: true });
    expect(await gateway.prepareVaultContext({ requestId: 2, vaultId: 'vault-c' })).toMatchObject({ ok: true, status: 'prepared' });
  });

  it.each<[string, (token: unknown) => unknown]>([
    ['a commit with another token', () => ({ requestId: 1, nonce: 'other' })],
    ['a commit of a hand-made copy of an older token', (token) => ({ ...(token as object), requestId: 9 })],
  ])('%s answers stale-token', async (_label, forge) => {
    const { gateway } = await readyForRebind();
    const token = await prepared(gateway);
    expect(await gateway.commitVaultContext(forge(token), () => {})).toEqual({ ok: false, error: 'stale-token', retryable: false });
    expect(await gateway.commitVaultContext(token, () => {})).toEqual({ ok: true, status: 'committed' });
  });

  it('without the rebind switch a prepare answers runtime-not-ready', async () => {
    const { gateway } = switchedOn();
    await gateway.start();
    expect(await gateway.prepareVaultContext({ requestId: 1, vaultId: 'vault-b' })).toEqual({ ok: false, error: 'runtime-not-ready', retryable: false });
  });
});

describe('a host started only for verticals without a domain', () => {
  it.each<[string, { rebind?: boolean; language?: boolean }]>([
    ['the vault rebind', { rebind: true }],
    ['the language output', { language: true }],
  ])('with %s alone, theme and typography changes keep the legacy road', async (_label, verticals) => {
    const { gateway } = switchedOn({ appearance: false, typography: false, ...verticals });
    expect(await gateway.start()).toEqual({ ok: true, status: 'ready' });
    const legacy = vi.fn();
    expect(await gateway.writeAppearanceThemePreference('light', legacy)).toEqual({ ok: true, route: 'plain-legacy' });
    expect(await gateway.writeEditorTypographyPreference('editorFontSize', 18, legacy)).toEqual({ ok: true, route: 'plain-legacy' });
    expect(legacy).toHaveBeenCalledTimes(2);
  });
});
