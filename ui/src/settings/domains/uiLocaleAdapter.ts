// The interface-language adapter: the typed UI-locale setting kept in the shell's own locale
// preference rather than in the settings file, so the shell's start-up reads the same value
// the settings runtime writes.

import {
  adapterFailure,
  missing_read,
  persisted,
  valueRead,
  type AdapterCall,
  type AdapterFailure,
  type AdapterReadResult,
  type AdapterWriteResult,
  type SettingStorageAdapter,
  type SettingValue,
} from '../typed';
import { system_ui_locale_definition, ui_locale_adapter_id } from './definitions';
import { isSystemUiLocale } from './languageOptions';

export interface UiLocalePersistencePort {
  read(): Promise<string | null | undefined>;
  write(locale: string): Promise<void>;
  remove(): Promise<void>;
}

const message = 'The interface language could not be stored.';

export class SystemUiLocaleCompatibilityAdapter implements SettingStorageAdapter {
  readonly id = ui_locale_adapter_id;
  readonly scopes = Object.freeze(['device'] as const);

  constructor(private readonly port: UiLocalePersistencePort) {}

  private admit({ definition, context }: AdapterCall): AdapterFailure | null {
    const served =
      definition?.id === system_ui_locale_definition.id &&
      definition.storageAdapter === this.id &&
      definition.scope === 'device' &&
      definition.platforms.includes(context?.platform) &&
      typeof context.deviceId === 'string' &&
      context.deviceId.trim() !== '';
    return served ? null : adapterFailure('invalid-context', message, false);
  }

  async read(call: AdapterCall): Promise<AdapterReadResult> {
    const refused = this.admit(call);
    if (refused) return refused;
    let stored: unknown;
    try {
      stored = await this.port.read();
    } catch {
      return adapterFailure('read-failed', message, true);
    }
    if (stored === null || stored === undefined) return missing_read;
    return isSystemUiLocale(stored) ? valueRead(stored, 1) : adapterFailure('corrupt-data', message, false);
  }

  async write(call: AdapterCall & { readonly value: SettingValue }): Promise<AdapterWriteResult> {
    const refused = this.admit(call);
    if (refused) return refused;
    if (!isSystemUiLocale(call.value)) return adapterFailure('corrupt-data', message, false);
    try {
      await this.port.write(call.value);
      return persisted(system_ui_locale_definition.id);
    } catch {
      return adapterFailure('write-failed', message, true);
    }
  }

  async remove(call: AdapterCall): Promise<AdapterWriteResult> {
    const refused = this.admit(call);
    if (refused) return refused;
    try {
      await this.port.remove();
      return persisted(system_ui_locale_definition.id);
    } catch {
      return adapterFailure('remove-failed', message, true);
    }
  }
}
