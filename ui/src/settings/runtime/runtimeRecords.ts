// The records a settings runtime answers and the wire events that carry them to the windows:
// the runtime, its snapshot decoders and the coordinator all speak them.

import type { SettingsContext, SettingValue } from '../typed';

export type RuntimeStatus = 'cold' | 'bootstrapping' | 'ready' | 'ready-offline' | 'degraded' | 'recovery-required';

export type StateSource = 'default' | 'device' | 'vault' | 'account-cache' | 'account-remote' | 'session';
export interface RuntimeState {
  readonly source: StateSource;
  readonly saveState: 'idle' | 'saving' | 'pending-sync' | 'error';
  readonly errorCode?: string;
}

export type Projection =
  | { readonly type: 'value'; readonly kind: string; readonly sensitivity: 'normal' | 'secret'; readonly value: SettingValue }
  | {
      readonly type: 'credential-availability';
      readonly kind: 'credential';
      readonly sensitivity: 'secret';
      readonly availability: 'configured' | 'missing' | 'invalid' | 'checking';
    };

export interface RuntimeSnapshot {
  readonly schemaVersion: number;
  readonly revision: number;
  readonly status: RuntimeStatus;
  readonly context: SettingsContext;
  readonly values: Readonly<Record<string, Projection>>;
  readonly states: Readonly<Record<string, RuntimeState>>;
}

export type RuntimeEvent =
  | { readonly type: 'status-changed'; readonly baseRevision: number; readonly revision: number; readonly status: RuntimeStatus }
  | { readonly type: 'snapshot-replaced'; readonly snapshot: RuntimeSnapshot }
  | {
      readonly type: 'settings-changed';
      readonly baseRevision: number;
      readonly revision: number;
      readonly changedIds: readonly string[];
      readonly scope: string;
      readonly accountId?: string;
      readonly vaultId?: string;
    };

export type WriteResult =
  | { readonly ok: true; readonly id: string; readonly revision: number; readonly state: RuntimeState }
  | { readonly ok: false; readonly id: string; readonly code: string; readonly message: 'The setting could not be saved.'; readonly retryable: boolean };

export type WireEvent =
  | { readonly type: 'snapshot-replaced'; readonly streamId: string; readonly snapshot: RuntimeSnapshot }
  | {
      readonly type: 'status-delta';
      readonly streamId: string;
      readonly baseRevision: number;
      readonly revision: number;
      readonly status: RuntimeSnapshot['status'];
    }
  | {
      readonly type: 'settings-delta';
      readonly streamId: string;
      readonly baseRevision: number;
      readonly revision: number;
      readonly changedIds: readonly string[];
      readonly values: Readonly<Record<string, Projection | null>>;
      readonly states: Readonly<Record<string, RuntimeState | null>>;
      readonly scope: string;
      readonly accountId?: string;
      readonly vaultId?: string;
    };
