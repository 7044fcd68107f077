// Scopes, namespaces, the typed key format inside the settings file and the value and deletion
// records stored under those keys. A typed key is the prefix, the percent-encoded namespace and
// the setting id joined by colons; session-scoped settings have no key and are never stored.

import type { SettingDefinition, SettingPlatform, SettingScope } from './settingDefinition';
import { createImmutableSettingValue, inspectSettingValueContract, type SettingValue } from './settingValue';

export interface SettingsContext {
  readonly platform: SettingPlatform;
  readonly deviceId: string;
  readonly accountId?: string;
  readonly vaultId?: string;
  readonly sessionId?: string;
}

export const settings_value_key_prefix = 'quorvantis.settings.value.v1';
export const settings_meta_schema_version_key = 'quorvantis.settings.meta.schemaVersion';

export type ScopeResolution =
  | { readonly ok: true; readonly value: { readonly scope: SettingScope; readonly namespace: string } }
  | { readonly ok: false; readonly code: 'invalid-context' | 'scope-unavailable'; readonly field: keyof SettingsContext };

const present = (id: string | undefined): id is string => typeof id === 'string' && id !== '';

export function resolveSettingScope(definition: SettingDefinition, context: SettingsContext): ScopeResolution {
  const found = (namespace: string): ScopeResolution => ({ ok: true, value: { scope: definition.scope, namespace } });
  switch (definition.scope) {
    case 'device':
      return present(context.deviceId) ? found(`device:${context.deviceId}`) : { ok: false, code: 'invalid-context', field: 'deviceId' };
    case 'vault':
      return present(context.vaultId) ? found(`vault:${context.vaultId}`) : { ok: false, code: 'scope-unavailable', field: 'vaultId' };
    case 'account':
      return present(context.accountId) ? found(`account:${context.accountId}`) : { ok: false, code: 'scope-unavailable', field: 'accountId' };
    case 'session':
      return present(context.sessionId) ? found(`session:${context.sessionId}`) : { ok: false, code: 'scope-unavailable', field: 'sessionId' };
  }
}

export function settingsDocumentValueKey(definition: SettingDefinition, context: SettingsContext): string | undefined {
  if (definition.scope === 'session') return undefined;
  const scope = resolveSettingScope(definition, context);
  if (!scope.ok) return undefined;
  return `${settings_value_key_prefix}:${encodeURIComponent(scope.value.namespace)}:${definition.id}`;
}

export interface SettingsValueEnvelope {
  readonly schemaVersion: number;
  readonly value: SettingValue;
}

export interface SettingsDeletionEnvelope {
  readonly schemaVersion: number;
  readonly deleted: true;
}

const isEnvelopeVersion = (version: unknown): version is number => typeof version === 'number' && Number.isSafeInteger(version) && version >= 1;

export function createSettingsValueEnvelope(value: SettingValue, version = 1): SettingsValueEnvelope {
  if (!isEnvelopeVersion(version)) throw new TypeError('Invalid settings value envelope version.');
  return Object.freeze({ schemaVersion: version, value: createImmutableSettingValue(value) });
}

export function createSettingsDeletionEnvelope(version = 1): SettingsDeletionEnvelope {
  if (!isEnvelopeVersion(version)) throw new TypeError('Invalid settings deletion envelope version.');
  return Object.freeze({ schemaVersion: version, deleted: true as const });
}

function plainRecordWithKeys(raw: unknown, keys: readonly string[]): Record<string, unknown> | undefined {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return undefined;
  const prototype = Object.getPrototypeOf(raw);
  if (prototype !== Object.prototype && prototype !== null) return undefined;
  const own = Reflect.ownKeys(raw);
  if (own.length !== keys.length || !keys.every((key) => own.includes(key))) return undefined;
  return raw as Record<string, unknown>;
}

export function decodeSettingsValueEnvelope(raw: unknown, version = 1): SettingsValueEnvelope | undefined {
  const record = plainRecordWithKeys(raw, ['schemaVersion', 'value']);
  if (!record || record.schemaVersion !== version) return undefined;
  if (inspectSettingValueContract(record.value) !== undefined) return undefined;
  return Object.freeze({ schemaVersion: version, value: createImmutableSettingValue(record.value) });
}

export function decodeSettingsDeletionEnvelope(raw: unknown, version = 1): SettingsDeletionEnvelope | undefined {
  const record = plainRecordWithKeys(raw, ['schemaVersion', 'deleted']);
  if (!record || record.schemaVersion !== version || record.deleted !== true) return undefined;
  return Object.freeze({ schemaVersion: version, deleted: true as const });
}

/**
 * What a typed key's content reads as: missing for a tombstone, the value of a value record that
 * `accepts`, or undefined for anything else (the caller's corrupt-data failure).
 */
export function readTypedRecordContent(
  raw: unknown,
  version: number,
  accepts: (value: SettingValue) => boolean = () => true,
): { readonly status: 'missing' } | { readonly status: 'value'; readonly value: SettingValue; readonly schemaVersion: number } | undefined {
  if (decodeSettingsDeletionEnvelope(raw, version)) return { status: 'missing' };
  const envelope = decodeSettingsValueEnvelope(raw, version);
  if (!envelope || !accepts(envelope.value)) return undefined;
  return { status: 'value', value: envelope.value, schemaVersion: envelope.schemaVersion };
}
