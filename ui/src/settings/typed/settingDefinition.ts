// The definition record that describes one setting, and its contract: the checks a definition
// must pass before a registry accepts it. Issues are collected in a fixed order so a caller sees
// every fault of a definition at once.

import { isSettingId, type SettingId } from './settingIds';
import { inspectSettingValueContract, type SettingValue } from './settingValue';

export type SettingPlatform = 'macos' | 'windows' | 'ios' | 'linux';
export const setting_platforms: readonly SettingPlatform[] = ['macos', 'windows', 'ios', 'linux'];

export type SettingKind =
  'preference' | 'resource-pointer' | 'platform-override' | 'credential' | 'read-model' | 'derived-resource' | 'command' | 'session-override';

export type SettingScope = 'device' | 'vault' | 'account' | 'session';

export interface SettingDefinition {
  readonly id: SettingId;
  readonly owner: string;
  readonly domain: string;
  readonly kind: SettingKind;
  readonly scope: SettingScope;
  readonly platforms: readonly SettingPlatform[];
  readonly defaultValue?: SettingValue;
  readonly storageAdapter?: string;
  readonly sensitivity?: 'normal' | 'secret';
  readonly applyMode: 'instant' | 'preview-commit' | 'explicit';
  readonly visibility: 'public' | 'internal';
  readonly syncPolicy: 'local-only' | 'account-sync' | 'not-applicable';
  readonly searchKeywords: readonly string[];
  readonly resetPolicy: 'resettable' | 'not-applicable';
  readonly introducedIn: string;
  readonly validate?: (value: SettingValue) => SettingValue;
}

export type DefinitionIssueCode =
  | 'invalid-id'
  | 'missing-owner'
  | 'missing-domain'
  | 'missing-introduced-version'
  | 'missing-platform'
  | 'duplicate-platform'
  | 'invalid-search-keyword'
  | 'duplicate-search-keyword'
  | 'missing-default'
  | 'invalid-default-value'
  | 'secret-default-forbidden'
  | 'secret-kind-mismatch'
  | 'credential-must-be-secret'
  | 'storage-adapter-required'
  | 'storage-adapter-forbidden'
  | 'secret-storage-adapter-forbidden'
  | 'session-override-scope'
  | 'session-override-persistence'
  | 'account-sync-scope';

export interface DefinitionIssue {
  readonly code: DefinitionIssueCode;
  readonly field: keyof SettingDefinition;
}

const storage_backed_kinds: ReadonlySet<SettingKind> = new Set(['preference', 'resource-pointer', 'platform-override']);
const adapterless_kinds: ReadonlySet<SettingKind> = new Set(['credential', 'read-model', 'derived-resource', 'command', 'session-override']);
const defaulted_kinds: ReadonlySet<SettingKind> = new Set(['preference', 'platform-override', 'session-override']);

const isBlank = (text: unknown): boolean => typeof text !== 'string' || text.trim() === '';

/** Whether the definition names a default of its own; an own default holding undefined is none. */
export function hasOwnDefault(definition: SettingDefinition): boolean {
  return Object.prototype.hasOwnProperty.call(definition, 'defaultValue') && definition.defaultValue !== undefined;
}

export function isStorageBackedDefinition(definition: SettingDefinition): boolean {
  return storage_backed_kinds.has(definition.kind) && definition.sensitivity !== 'secret' && !isBlank(definition.storageAdapter);
}

export function inspectSettingDefinitionContract(definition: SettingDefinition): DefinitionIssue[] {
  const issues: DefinitionIssue[] = [];
  const add = (code: DefinitionIssueCode, field: keyof SettingDefinition) => issues.push({ code, field });

  if (!isSettingId(definition.id)) add('invalid-id', 'id');
  if (isBlank(definition.owner)) add('missing-owner', 'owner');
  if (isBlank(definition.domain)) add('missing-domain', 'domain');
  if (isBlank(definition.introducedIn)) add('missing-introduced-version', 'introducedIn');
  const platforms = Array.isArray(definition.platforms) ? definition.platforms : [];
  if (platforms.length === 0) add('missing-platform', 'platforms');
  else if (new Set(platforms).size !== platforms.length) add('duplicate-platform', 'platforms');

  const keywords = Array.isArray(definition.searchKeywords) ? definition.searchKeywords : [];
  if (keywords.some(isBlank)) add('invalid-search-keyword', 'searchKeywords');
  const trimmed = keywords.filter((keyword) => !isBlank(keyword)).map((keyword) => keyword.trim());
  if (new Set(trimmed).size !== trimmed.length) add('duplicate-search-keyword', 'searchKeywords');

  const secret = definition.sensitivity === 'secret';
  const ownDefault = hasOwnDefault(definition);
  if (defaulted_kinds.has(definition.kind) && !ownDefault) add('missing-default', 'defaultValue');
  if (ownDefault && inspectSettingValueContract(definition.defaultValue) !== undefined) add('invalid-default-value', 'defaultValue');
  if (secret && ownDefault) add('secret-default-forbidden', 'defaultValue');

  if (secret && definition.kind !== 'credential') add('secret-kind-mismatch', 'sensitivity');
  if (definition.kind === 'credential' && !secret) add('credential-must-be-secret', 'sensitivity');

  const namesAdapter = !isBlank(definition.storageAdapter);
  if (storage_backed_kinds.has(definition.kind) && !namesAdapter) add('storage-adapter-required', 'storageAdapter');
  if (adapterless_kinds.has(definition.kind) && namesAdapter) add('storage-adapter-forbidden', 'storageAdapter');
  if (secret && namesAdapter) add('secret-storage-adapter-forbidden', 'storageAdapter');

  if (definition.kind === 'session-override') {
    if (definition.scope !== 'session') add('session-override-scope', 'scope');
    if (namesAdapter) add('session-override-persistence', 'storageAdapter');
  }
  if (definition.syncPolicy === 'account-sync' && definition.scope !== 'account') add('account-sync-scope', 'syncPolicy');
  return issues;
}
