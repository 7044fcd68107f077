// The storage adapter interface: how a runtime reads, writes and removes one setting's value.
// Every answer is a frozen result record; nothing here throws.

import type { SettingDefinition, SettingScope } from './settingDefinition';
import type { SettingsContext } from './settingScope';
import type { SettingValue } from './settingValue';

export type AdapterFailureCode =
  | 'adapter-unavailable'
  | 'invalid-context'
  | 'permission-denied'
  | 'storage-full'
  | 'corrupt-data'
  | 'version-unsupported'
  | 'read-failed'
  | 'write-failed'
  | 'remove-failed';

export interface AdapterFailure {
  readonly ok: false;
  readonly error: { readonly code: AdapterFailureCode; readonly message: string; readonly retryable: boolean };
}

export type AdapterReadValue = { readonly status: 'missing' } | { readonly status: 'value'; readonly value: SettingValue; readonly schemaVersion: number };

export type AdapterReadResult = { readonly ok: true; readonly value: AdapterReadValue } | AdapterFailure;
export type AdapterWriteResult = { readonly ok: true; readonly value: { readonly settingId: string; readonly persisted: true } } | AdapterFailure;

export interface AdapterCall {
  readonly definition: SettingDefinition;
  readonly context: SettingsContext;
}

export interface SettingStorageAdapter {
  readonly id: string;
  readonly scopes: readonly SettingScope[];
  read(call: AdapterCall): Promise<AdapterReadResult>;
  write(call: AdapterCall & { readonly value: SettingValue }): Promise<AdapterWriteResult>;
  remove(call: AdapterCall): Promise<AdapterWriteResult>;
}

export function adapterFailure(code: AdapterFailureCode, message: string, retryable: boolean): AdapterFailure {
  return Object.freeze({ ok: false as const, error: Object.freeze({ code, message, retryable }) });
}

export const missing_read: AdapterReadResult = Object.freeze({ ok: true as const, value: Object.freeze({ status: 'missing' as const }) });

export function valueRead(value: SettingValue, schemaVersion: number): AdapterReadResult {
  return Object.freeze({ ok: true as const, value: Object.freeze({ status: 'value' as const, value, schemaVersion }) });
}

export function persisted(settingId: string): AdapterWriteResult {
  return Object.freeze({ ok: true as const, value: Object.freeze({ settingId, persisted: true as const }) });
}

/** An adapter read answer for content already read as missing or a value. */
export function readAnswer(content: AdapterReadValue): AdapterReadResult {
  return content.status === 'missing' ? missing_read : valueRead(content.value, content.schemaVersion);
}
