// The server's capability manifest and policy subset as this window last pulled them. Both pulls
// fail soft: a failed pull keeps the previous values and only records its error.

import { create } from 'zustand';

export type PullStatus = 'idle' | 'pulling' | 'ok' | 'error';

export interface FoundryManifest {
  readonly capabilities: readonly Record<string, unknown>[];
  readonly count: number;
  readonly protocolVersion: string | null;
  readonly generatedAt: string | null;
  readonly lastPullAt: number | null;
  readonly lastError: string | null;
  readonly status: PullStatus;
}

export interface FoundryOrchestration {
  readonly max_steps_hard?: unknown;
  readonly max_steps_default?: unknown;
  readonly model_allowlist?: unknown;
}

export interface FoundryPolicy {
  readonly timeoutUnit: string | null;
  readonly timeout: Record<string, unknown>;
  readonly whitelistExtensions: readonly string[];
  readonly embedding: unknown;
  readonly orchestration: FoundryOrchestration | null;
  readonly lastPullAt: number | null;
  readonly lastError: string | null;
  readonly status: PullStatus;
}

export interface FoundryState {
  readonly manifest: FoundryManifest;
  readonly policy: FoundryPolicy;
  setManifest(patch: Partial<FoundryManifest>): void;
  setPolicy(patch: Partial<FoundryPolicy>): void;
  reset(): void;
}

export function initialFoundryData(): Pick<FoundryState, 'manifest' | 'policy'> {
  return {
    manifest: { capabilities: [], count: 0, protocolVersion: null, generatedAt: null, lastPullAt: null, lastError: null, status: 'idle' },
    policy: {
      timeoutUnit: null,
      timeout: {},
      whitelistExtensions: [],
      embedding: null,
      orchestration: null,
      lastPullAt: null,
      lastError: null,
      status: 'idle',
    },
  };
}

export const useFoundryStore = create<FoundryState>()((set) => ({
  ...initialFoundryData(),
  setManifest: (patch) => set((state) => ({ manifest: { ...state.manifest, ...patch } })),
  setPolicy: (patch) => set((state) => ({ policy: { ...state.policy, ...patch } })),
  reset: () => set(initialFoundryData()),
}));

/** The recall time-out of the policy in seconds; absent when the policy has none. */
export function recallTimeoutSecs(policy: FoundryPolicy): number | undefined {
  const value = policy.timeout.recall_intensive;
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : undefined;
}
