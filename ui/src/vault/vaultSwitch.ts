// The vault switch transaction. A stand-in until vault switching lands: it commits at once.

import { useAppStore } from '../shell';

export interface VaultSwitchOutcome {
  readonly requestId: number;
  readonly outcome: 'success' | 'failed' | 'superseded';
  readonly error?: unknown;
}

let lastRequestId = 0;

export function beginVaultSwitchRequest(): number {
  lastRequestId += 1;
  return lastRequestId;
}

export async function executeVaultSwitch(options: { requestId: number; vaultPath: string }): Promise<VaultSwitchOutcome> {
  useAppStore.getState().setVaultPath(options.vaultPath);
  return { requestId: options.requestId, outcome: 'success' };
}

export function startDesktopVaultSwitch(path: string): { requestId: number; execution: Promise<VaultSwitchOutcome> } {
  const requestId = beginVaultSwitchRequest();
  return { requestId, execution: executeVaultSwitch({ requestId, vaultPath: path }) };
}
