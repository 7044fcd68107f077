import { beforeEach, describe, expect, it } from 'vitest';
import { useNavRequestStore } from './navRequestStore';

beforeEach(() => useNavRequestStore.setState({ target: null, sessionToOpen: null, flowRunToOpen: null }));

describe('useNavRequestStore', () => {
  it('normalises the vault path of a flow run request', () => {
    useNavRequestStore.getState().requestOpenFlowRun('C:\\Vaults\\Notes\\', 'run-1');
    expect(useNavRequestStore.getState().flowRunToOpen).toEqual({ vaultPath: 'C:/Vaults/Notes', runId: 'run-1' });
  });

  it.each([
    ['another run id keeps the request', 'run-2', true],
    ['the pending run id clears it', 'run-1', false],
    ['no run id clears it', undefined, false],
  ])('%s', (_name, runId, kept) => {
    useNavRequestStore.getState().requestOpenFlowRun('/v', 'run-1');
    useNavRequestStore.getState().clearFlowRun(runId);
    expect(useNavRequestStore.getState().flowRunToOpen !== null).toBe(kept);
  });

  it('target and session requests are taken over and cleared on their own', () => {
    const store = useNavRequestStore.getState();
    store.requestMemoryProjects();
    store.requestOpenSession('/v/.quorvantis/chat/1.json');
    useNavRequestStore.getState().clear();
    expect(useNavRequestStore.getState()).toMatchObject({ target: null, sessionToOpen: '/v/.quorvantis/chat/1.json' });
    useNavRequestStore.getState().clearSession();
    expect(useNavRequestStore.getState().sessionToOpen).toBeNull();
  });
});
