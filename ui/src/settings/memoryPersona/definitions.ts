// The memory and persona vertical's typed settings of one vault: the memory retrieval mode, the
// active persona (a pointer to a persona file) and the persona's text (derived from that file,
// never stored), with the storage adapter that keeps the first two as typed records only. The
// legacy global keys "memoryMode" and "activePrompt" are read by the promotion alone, so a vault
// never picks up another vault's persona through them after its adoption.

import { default_system_prompt } from '../../shell';
import { validatePersonaName } from './personaName';
import {
  SETTING_IDS,
  ShellStoreCompatibilityAdapter,
  shell_store_compatibility_adapter_id,
  type AdapterCall,
  type SettingDefinition,
  type SettingPlatform,
  type SettingsDocument,
  type SettingStorageAdapter,
  type SettingValue,
} from '../typed';

export const MEMORY_PERSONA_ADAPTER_ID = 'settings.memory-persona.vault-adapter';

export const memory_modes = ['always', 'smart', 'off'] as const;
export type MemoryRetrievalMode = (typeof memory_modes)[number];

export function validateMemoryRetrievalMode(value: unknown): MemoryRetrievalMode {
  if (typeof value !== 'string' || !(memory_modes as readonly string[]).includes(value)) throw new TypeError('Invalid memory retrieval mode.');
  return value as MemoryRetrievalMode;
}

export const isMemoryRetrievalMode = (value: unknown): value is MemoryRetrievalMode => (memory_modes as readonly unknown[]).includes(value);

export const DEFAULT_PERSONA_NAME = 'The Architect';
export const DEFAULT_PERSONA_CONTENT = default_system_prompt;

// Typed keys hold no platform, so "linux" joins the platforms records of other builds list.
const vault_platforms: readonly SettingPlatform[] = ['macos', 'windows', 'ios', 'linux'];

const common = {
  scope: 'vault',
  platforms: vault_platforms,
  sensitivity: 'normal',
  introducedIn: '1.1.0',
} as const;

export const MEMORY_RETRIEVAL_DEFINITION: SettingDefinition = Object.freeze({
  ...common,
  id: SETTING_IDS.memoryRetrievalMode,
  owner: 'memory',
  domain: 'memory-retrieval',
  kind: 'preference',
  defaultValue: 'smart',
  storageAdapter: MEMORY_PERSONA_ADAPTER_ID,
  applyMode: 'preview-commit',
  visibility: 'public',
  syncPolicy: 'local-only',
  searchKeywords: ['memory', 'retrieval', 'recall'],
  resetPolicy: 'resettable',
  validate: (value: SettingValue) => validateMemoryRetrievalMode(value),
});

export const PERSONA_ACTIVE_DEFINITION: SettingDefinition = Object.freeze({
  ...common,
  id: SETTING_IDS.personaActive,
  owner: 'persona',
  domain: 'persona',
  kind: 'resource-pointer',
  storageAdapter: MEMORY_PERSONA_ADAPTER_ID,
  applyMode: 'explicit',
  visibility: 'public',
  syncPolicy: 'local-only',
  searchKeywords: ['persona', 'system prompt', 'role'],
  resetPolicy: 'resettable',
  validate: (value: SettingValue) => validatePersonaName(value),
});

export const PERSONA_SYSTEM_PROMPT_DEFINITION: SettingDefinition = Object.freeze({
  ...common,
  id: SETTING_IDS.personaSystemPrompt,
  owner: 'persona',
  domain: 'persona',
  kind: 'derived-resource',
  applyMode: 'explicit',
  visibility: 'internal',
  syncPolicy: 'not-applicable',
  searchKeywords: ['persona', 'prompt'],
  resetPolicy: 'not-applicable',
});

export const MEMORY_PERSONA_DEFINITIONS: readonly SettingDefinition[] = Object.freeze([
  MEMORY_RETRIEVAL_DEFINITION,
  PERSONA_ACTIVE_DEFINITION,
  PERSONA_SYSTEM_PROMPT_DEFINITION,
]);
export const MEMORY_PERSONA_STORAGE_DEFINITIONS: readonly SettingDefinition[] = Object.freeze([MEMORY_RETRIEVAL_DEFINITION, PERSONA_ACTIVE_DEFINITION]);

/** Reads and writes the vertical's two typed records, and nothing but them. */
export class MemoryPersonaVaultAdapter implements SettingStorageAdapter {
  readonly id = MEMORY_PERSONA_ADAPTER_ID;
  readonly scopes = Object.freeze(['vault'] as const);
  private readonly inner: ShellStoreCompatibilityAdapter;

  constructor(document: SettingsDocument) {
    this.inner = new ShellStoreCompatibilityAdapter({ document, scopes: ['vault'], legacyKeys: {} });
  }

  private forward(call: AdapterCall): AdapterCall {
    return { ...call, definition: { ...call.definition, storageAdapter: shell_store_compatibility_adapter_id } };
  }

  read(call: AdapterCall) {
    return this.inner.read(this.forward(call));
  }

  write(call: AdapterCall & { readonly value: SettingValue }) {
    return this.inner.write({ ...this.forward(call), value: call.value });
  }

  remove(call: AdapterCall) {
    return this.inner.remove(this.forward(call));
  }
}

const marker_prefix = 'quorvantis.settings.migration.memory-persona';
export const MEMORY_PERSONA_MEMORY_MARKER = `${marker_prefix}.memory.v1`;
export const MEMORY_PERSONA_PERSONA_MARKER = `${marker_prefix}.persona.v1`;
export const MEMORY_PERSONA_CLAIM_RECORD = `${marker_prefix}.claim.v1`;

export const memoryMarkerKey = (vaultId: string) => `${MEMORY_PERSONA_MEMORY_MARKER}:${encodeURIComponent(vaultId)}`;
export const personaMarkerKey = (vaultId: string) => `${MEMORY_PERSONA_PERSONA_MARKER}:${encodeURIComponent(vaultId)}`;

export const adopted_marker: SettingValue = Object.freeze({ schemaVersion: 1, migrated: true });
export const claim_established: SettingValue = Object.freeze({ schemaVersion: 1, status: 'claim-established' });

export type MarkerState = 'missing' | 'valid' | 'invalid';

export function readMarkerState(raw: unknown): MarkerState {
  if (raw === undefined) return 'missing';
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return 'invalid';
  const keys = Object.keys(raw);
  const record = raw as Record<string, unknown>;
  return keys.length === 2 && record.schemaVersion === 1 && record.migrated === true ? 'valid' : 'invalid';
}

/**
 * The bundle the UI store shows: "legacy" (the legacy route owns the values), "ready", "recovering"
 * (a persona change is under way), "poisoned" (a change failed and could not be reconciled) or
 * "unbound" (no vault).
 */
export type PersonaAuthorityState = 'legacy' | 'ready' | 'recovering' | 'poisoned' | 'unbound';

export interface MemoryPersonaBundle {
  readonly memoryMode: MemoryRetrievalMode;
  readonly activePrompt: string;
  readonly systemPrompt: string;
  readonly personaAuthorityState: PersonaAuthorityState;
}

export const bundleOf = (memoryMode: MemoryRetrievalMode, activePrompt: string, systemPrompt: string, state: PersonaAuthorityState): MemoryPersonaBundle =>
  Object.freeze({ memoryMode, activePrompt, systemPrompt, personaAuthorityState: state });

export type Durability = 'unchanged' | 'partial-cleanup' | 'changed-projection-stale';

export type MemoryPersonaResult =
  | { readonly ok: true; readonly status: 'committed' | 'persisted-reloaded' | 'persisted-reconciled-external' | 'committed-cleanup-pending' }
  | { readonly ok: false; readonly error: string; readonly retryable: boolean; readonly durable: Durability };

export const memoryPersonaSuccess = (status: Extract<MemoryPersonaResult, { ok: true }>['status']): MemoryPersonaResult => Object.freeze({ ok: true, status });

export const memoryPersonaFailure = (error: string, retryable = false, durable: Durability = 'unchanged'): MemoryPersonaResult =>
  Object.freeze({ ok: false, error, retryable, durable });
