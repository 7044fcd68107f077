// The generic compatibility adapter: typed value and deletion records in the settings file, with
// a read-only fall-back to a setting's legacy key while the file's schema version is below 1.
// It never writes a legacy key, and leaves a definition's own value rule to the runtime.

import type { SettingScope } from './settingDefinition';
import {
  createSettingsDeletionEnvelope,
  createSettingsValueEnvelope,
  readTypedRecordContent,
  settings_meta_schema_version_key,
  settingsDocumentValueKey,
} from './settingScope';
import type { SettingsDocument } from './ShellSettingsDocumentStore';
import {
  adapterFailure,
  missing_read,
  persisted,
  readAnswer,
  valueRead,
  type AdapterCall,
  type AdapterFailure,
  type AdapterReadResult,
  type AdapterWriteResult,
  type SettingStorageAdapter,
} from './storageAdapter';
import { createImmutableSettingValue, inspectSettingValueContract, type SettingValue } from './settingValue';

export const shell_store_compatibility_adapter_id = 'settings.shell-store.compatibility';

export interface ShellStoreCompatibilityAdapterOptions {
  readonly document: SettingsDocument;
  readonly scopes?: readonly SettingScope[];
  readonly legacyKeys?: Readonly<Record<string, string>>;
  readonly envelopeVersion?: number;
}

const corrupt = () => adapterFailure('corrupt-data', 'The stored setting is invalid.', false);

export class ShellStoreCompatibilityAdapter implements SettingStorageAdapter {
  readonly id = shell_store_compatibility_adapter_id;
  readonly scopes: readonly SettingScope[];
  private readonly document: SettingsDocument;
  private readonly legacyKeys: Readonly<Record<string, string>>;
  private readonly version: number;

  constructor(options: ShellStoreCompatibilityAdapterOptions) {
    const version = options.envelopeVersion ?? 1;
    if (!Number.isSafeInteger(version) || version < 1) throw new TypeError('Invalid compatibility adapter envelope version.');
    this.document = options.document;
    this.scopes = Object.freeze([...(options.scopes ?? ['device', 'vault', 'account'])]);
    this.legacyKeys = Object.freeze({ ...(options.legacyKeys ?? {}) });
    this.version = version;
  }

  /** The typed key of an admitted call, or the failure that refuses it. */
  private admit({ definition, context }: AdapterCall): { readonly key: string } | AdapterFailure {
    if (definition.storageAdapter !== this.id) {
      return adapterFailure('adapter-unavailable', 'The requested settings adapter is unavailable.', false);
    }
    if (!definition.platforms.includes(context.platform)) {
      return adapterFailure('invalid-context', 'The setting is unavailable on this platform.', false);
    }
    const key = definition.scope === 'session' || !this.scopes.includes(definition.scope) ? undefined : settingsDocumentValueKey(definition, context);
    if (key === undefined) return adapterFailure('invalid-context', 'The setting is unavailable in this context.', false);
    return { key };
  }

  async read(call: AdapterCall): Promise<AdapterReadResult> {
    const admitted = this.admit(call);
    if ('ok' in admitted) return admitted;
    try {
      const typed = await this.document.get(admitted.key);
      if (typed !== undefined) {
        const content = readTypedRecordContent(typed, this.version);
        return content ? readAnswer(content) : corrupt();
      }
      const legacyKey = this.legacyKeys[call.definition.id];
      if (legacyKey === undefined) return missing_read;
      const schemaVersion = await this.document.get(settings_meta_schema_version_key);
      if (schemaVersion !== undefined) {
        if (typeof schemaVersion !== 'number' || !Number.isSafeInteger(schemaVersion) || schemaVersion < 0) return corrupt();
        if (schemaVersion >= 1) return missing_read;
      }
      const legacy = await this.document.get(legacyKey);
      if (legacy === undefined) return missing_read;
      if (inspectSettingValueContract(legacy) !== undefined) return corrupt();
      return valueRead(createImmutableSettingValue(legacy), 0);
    } catch {
      return adapterFailure('read-failed', 'The setting could not be read.', true);
    }
  }

  async write(call: AdapterCall & { readonly value: SettingValue }): Promise<AdapterWriteResult> {
    const admitted = this.admit(call);
    if ('ok' in admitted) return admitted;
    let envelope;
    try {
      envelope = createSettingsValueEnvelope(call.value, this.version);
    } catch {
      return adapterFailure('write-failed', 'The setting value could not be stored.', false);
    }
    try {
      await this.document.commit([{ type: 'set', key: admitted.key, value: envelope as unknown as SettingValue }]);
      return persisted(call.definition.id);
    } catch {
      return adapterFailure('write-failed', 'The setting could not be stored.', true);
    }
  }

  async remove(call: AdapterCall): Promise<AdapterWriteResult> {
    const admitted = this.admit(call);
    if ('ok' in admitted) return admitted;
    try {
      const tombstone = createSettingsDeletionEnvelope(this.version);
      await this.document.commit([{ type: 'set', key: admitted.key, value: tombstone as unknown as SettingValue }]);
      return persisted(call.definition.id);
    } catch {
      return adapterFailure('remove-failed', 'The setting could not be removed.', true);
    }
  }
}
