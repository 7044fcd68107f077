import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppSettings, TreeNode } from '../shell';
import {
  beginVaultSwitchRequest,
  cancelActiveVaultSwitch,
  executeVaultSwitch,
  switch_messages,
  type AtomicSnapshot,
  type SettingsParticipant,
  type VaultSwitchRuntime,
} from './vaultSwitch';

// A runtime over plain variables standing for the store and the settings file.
function fakeRuntime(initial: { committed: string | null; stored: string | null }) {
  const state = {
    committed: initial.committed,
    stored: initial.stored as string | null,
    tree: [] as readonly TreeNode[],
    settings: { apiKey: '' } as unknown as AppSettings,
    activeFile: 'open.md' as string | null,
    saves: [] as string[],
  };
  const treeDelays = new Map<string, Promise<void>>();
  const saveDelays = new Map<string, Promise<void>>();
  const runtime: VaultSwitchRuntime = {
    async buildTree(path) {
      await treeDelays.get(path);
      return [{ name: 'a.md', path: `${path}/a.md`, isDir: false }];
    },
    async savePath(path) {
      await saveDelays.get(path);
      state.saves.push(path);
      state.stored = path;
    },
    getCommittedPath: () => state.committed,
    commit(path, tree, { clearActiveFile }) {
      state.tree = tree;
      state.committed = path;
      if (clearActiveFile) state.activeFile = null;
    },
    readPathAnchor: async () => ({ ok: true, value: state.stored }),
    async replacePath(path) {
      state.stored = path;
    },
    captureAtomicState: (): AtomicSnapshot =>
      Object.freeze({ vaultPath: state.committed, fileTree: state.tree, activeFile: state.activeFile, settings: state.settings }),
    commitAtomic(path, tree, patch, { clearActiveFile }) {
      state.committed = path;
      state.tree = tree;
      state.settings = { ...state.settings, ...patch };
      if (clearActiveFile) state.activeFile = null;
    },
    restoreAtomic(snapshot) {
      state.committed = snapshot.vaultPath;
      state.tree = snapshot.fileTree;
      state.activeFile = snapshot.activeFile;
      state.settings = snapshot.settings;
    },
  };
  return { state, runtime, treeDelays, saveDelays };
}

function gate(): { promise: Promise<void>; open: () => void } {
  let open!: () => void;
  const promise = new Promise<void>((resolve) => (open = resolve));
  return { promise, open };
}

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  cancelActiveVaultSwitch();
});
afterEach(() => cancelActiveVaultSwitch());

describe('without a participant', () => {
  it('commits tree then path, clears the active file, reports the phases and one timing line', async () => {
    const { state, runtime } = fakeRuntime({ committed: null, stored: null });
    const phases: string[] = [];
    const outcome = await executeVaultSwitch({
      requestId: beginVaultSwitchRequest(),
      vaultPath: '/A',
      runtime,
      settingsParticipant: null,
      onPhase: (phase) => phases.push(phase),
    });
    expect(outcome.outcome).toBe('success');
    expect(phases).toEqual(['authorizing', 'restoring_tree', 'persisting']);
    expect(state).toMatchObject({ committed: '/A', stored: '/A', activeFile: null });
    const lines = vi.mocked(console.info).mock.calls.filter(([line]) => String(line).startsWith('[VaultSwitch]'));
    expect(lines).toHaveLength(1);
    expect(lines[0]![0]).toMatch(
      /^\[VaultSwitch\] outcome=success kind=local_or_external authority_ms=\d+ tree_ms=\d+ persist_ms=\d+ commit_ms=\d+ total_ms=\d+ nodes=1 expanded_dirs=0$/,
    );
  });

  it('A then B: B commits, A is superseded, and the file names B even when A saved last', async () => {
    const { state, runtime, saveDelays } = fakeRuntime({ committed: '/X', stored: '/X' });
    const slowSave = gate();
    saveDelays.set('/A', slowSave.promise);
    const saving = gate();
    const save = runtime.savePath;
    runtime.savePath = (path) => {
      if (path === '/A') saving.open();
      return save(path);
    };
    const a = executeVaultSwitch({ requestId: beginVaultSwitchRequest(), vaultPath: '/A', runtime, settingsParticipant: null });
    await saving.promise;
    const b = executeVaultSwitch({ requestId: beginVaultSwitchRequest(), vaultPath: '/B', runtime, settingsParticipant: null });
    slowSave.open();
    expect((await a).outcome).toBe('superseded');
    expect((await b).outcome).toBe('success');
    expect(state.committed).toBe('/B');
    expect(state.stored).toBe('/B');
    expect(state.saves).toEqual(['/A', '/X', '/B']);
  });

  it('a slow tree for A lets B finish first; A then writes nothing', async () => {
    const { state, runtime, treeDelays } = fakeRuntime({ committed: null, stored: null });
    const slowTree = gate();
    treeDelays.set('/A', slowTree.promise);
    const a = executeVaultSwitch({ requestId: beginVaultSwitchRequest(), vaultPath: '/A', runtime, settingsParticipant: null });
    const b = await executeVaultSwitch({ requestId: beginVaultSwitchRequest(), vaultPath: '/B', runtime, settingsParticipant: null });
    slowTree.open();
    expect([b.outcome, (await a).outcome]).toEqual(['success', 'superseded']);
    expect(state.saves).toEqual(['/B']);
  });

  it.each([
    ['a failing tree fails the switch', false, 'failed'],
    ['a failing tree with an empty tree allowed still commits', true, 'success'],
  ] as const)('%s', async (_name, allowEmpty, expected) => {
    const { state, runtime } = fakeRuntime({ committed: '/X', stored: '/X' });
    runtime.buildTree = () => Promise.reject(new Error('unreadable'));
    const onTreeRestoreError = vi.fn();
    const outcome = await executeVaultSwitch({
      requestId: beginVaultSwitchRequest(),
      vaultPath: '/A',
      runtime,
      settingsParticipant: null,
      allowEmptyTreeOnError: allowEmpty,
      onTreeRestoreError,
    });
    expect(outcome.outcome).toBe(expected);
    expect(state.committed).toBe(allowEmpty ? '/A' : '/X');
    expect(onTreeRestoreError).toHaveBeenCalledTimes(allowEmpty ? 1 : 0);
  });

  it('cancelling while authorising ends superseded and keeps the store', async () => {
    const { state, runtime } = fakeRuntime({ committed: '/X', stored: '/X' });
    const outcome = await executeVaultSwitch({
      requestId: beginVaultSwitchRequest(),
      vaultPath: '/A',
      runtime,
      settingsParticipant: null,
      authorize: async () => cancelActiveVaultSwitch(),
    });
    expect(outcome.outcome).toBe('superseded');
    expect(state).toMatchObject({ committed: '/X', stored: '/X' });
  });
});

function fakeParticipant(overrides: Partial<SettingsParticipant> = {}) {
  const calls: string[] = [];
  const participant: SettingsParticipant = {
    prepare: async () => (calls.push('prepare'), { ok: true, status: 'prepared', token: 'tok' }),
    commit: async (_token, apply) => {
      calls.push('commit');
      apply({ activePrompt: 'Vault B persona' });
      return { ok: true, status: 'committed' };
    },
    abort: async () => (calls.push('abort'), { ok: true, status: 'restored-awaiting-finalize' }),
    finalizeAbort: async (_token, result) => (calls.push(`finalize:${result}`), { ok: true, status: 'aborted' }),
    ...overrides,
  };
  return { participant, calls };
}

describe('with a participant', () => {
  it('applies the settings patch inside the participant commit', async () => {
    const { state, runtime } = fakeRuntime({ committed: '/X', stored: '/X' });
    const { participant, calls } = fakeParticipant();
    const outcome = await executeVaultSwitch({ requestId: beginVaultSwitchRequest(), vaultPath: '/B', runtime, settingsParticipant: participant });
    expect(outcome.outcome).toBe('success');
    expect(calls).toEqual(['prepare', 'commit']);
    expect(state).toMatchObject({ committed: '/B', stored: '/B', settings: { activePrompt: 'Vault B persona' } });
  });

  it('"inactive" during prepare fails the switch with its message and changes nothing', async () => {
    const { state, runtime } = fakeRuntime({ committed: '/X', stored: '/X' });
    const { participant } = fakeParticipant({ prepare: async () => ({ ok: true, status: 'inactive' }) });
    const outcome = await executeVaultSwitch({ requestId: beginVaultSwitchRequest(), vaultPath: '/B', runtime, settingsParticipant: participant });
    expect(outcome).toMatchObject({ outcome: 'failed', error: new Error(switch_messages.participant_inactive) });
    expect(state).toMatchObject({ committed: '/X', stored: '/X' });
  });

  it.each([
    ['answers not committed', async () => ({ ok: false, status: 'rejected' })],
    ['throws', async () => Promise.reject(new Error('commit broke'))],
  ])('a commit that %s leaves store, file and participant as before', async (_name, commit) => {
    const { state, runtime } = fakeRuntime({ committed: '/X', stored: '/X' });
    const before = runtime.captureAtomicState();
    const { participant, calls } = fakeParticipant({
      commit: async (_token, apply) => {
        apply({ activePrompt: 'half applied' });
        return commit();
      },
    });
    const outcome = await executeVaultSwitch({ requestId: beginVaultSwitchRequest(), vaultPath: '/B', runtime, settingsParticipant: participant });
    expect(outcome.outcome).toBe('failed');
    expect(runtime.captureAtomicState()).toEqual(before);
    expect(state.stored).toBe('/X');
    expect(calls).toEqual(['prepare', 'abort', 'finalize:clean']);
  });

  it('a poisoned compensation after a failed commit says so', async () => {
    const { runtime } = fakeRuntime({ committed: '/X', stored: '/X' });
    const { participant, calls } = fakeParticipant({
      commit: async () => ({ ok: false }),
      abort: async () => ({ ok: false }),
    });
    const outcome = await executeVaultSwitch({ requestId: beginVaultSwitchRequest(), vaultPath: '/B', runtime, settingsParticipant: participant });
    expect(outcome).toMatchObject({ outcome: 'failed', error: new Error(switch_messages.commit_poisoned) });
    expect(calls).toEqual(['prepare', 'finalize:failed']);
  });

  it('superseded after prepare compensates and ends superseded', async () => {
    const { state, runtime } = fakeRuntime({ committed: '/X', stored: '/X' });
    const { participant, calls } = fakeParticipant({
      prepare: async () => {
        cancelActiveVaultSwitch();
        return { ok: true, status: 'prepared', token: 't' };
      },
    });
    const outcome = await executeVaultSwitch({ requestId: beginVaultSwitchRequest(), vaultPath: '/B', runtime, settingsParticipant: participant });
    expect(outcome.outcome).toBe('superseded');
    expect(calls).toEqual(['abort', 'finalize:clean']);
    expect(state).toMatchObject({ committed: '/X', stored: '/X' });
  });

  it('an unreadable path anchor fails before the participant is asked', async () => {
    const { runtime } = fakeRuntime({ committed: '/X', stored: '/X' });
    runtime.readPathAnchor = async () => ({ ok: false });
    const { participant, calls } = fakeParticipant();
    const outcome = await executeVaultSwitch({ requestId: beginVaultSwitchRequest(), vaultPath: '/B', runtime, settingsParticipant: participant });
    expect(outcome).toMatchObject({ outcome: 'failed', error: new Error(switch_messages.anchor_unavailable) });
    expect(calls).toEqual([]);
  });
});
