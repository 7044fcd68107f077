// The main output language of an account: the account's own store answers first, and a local
// cache keeps the last value seen so the language survives while the account cannot be reached.
// The cache never decides a write: a write or removal counts once the account took it.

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
import { main_output_language_definition } from './definitions';
import { isSystemAiOutputLanguage } from './languageOptions';

export interface MainOutputAccountPort {
  read(accountId: string): Promise<unknown>;
  write(accountId: string, language: string): Promise<void>;
  remove(accountId: string): Promise<void>;
}

const message = 'The main output language could not be stored.';
const ignore = (work: () => Promise<unknown>) => work().catch(() => undefined);

export class MainOutputLanguageAccountAdapter implements SettingStorageAdapter {
  readonly id = 'settings.shell-store.compatibility';
  readonly scopes = Object.freeze(['account'] as const);

  constructor(
    private readonly account: MainOutputAccountPort,
    private readonly cache: MainOutputAccountPort,
  ) {}

  private admit({ definition, context }: AdapterCall): AdapterFailure | string {
    const served =
      definition?.id === main_output_language_definition.id &&
      definition.storageAdapter === this.id &&
      definition.scope === 'account' &&
      definition.platforms.includes(context?.platform) &&
      typeof context.accountId === 'string' &&
      context.accountId.trim() !== '';
    return served ? context.accountId! : adapterFailure('invalid-context', message, false);
  }

  async read(call: AdapterCall): Promise<AdapterReadResult> {
    const accountId = this.admit(call);
    if (typeof accountId !== 'string') return accountId;
    let remote: unknown;
    try {
      remote = await this.account.read(accountId);
    } catch {
      return this.readCache(accountId);
    }
    if (remote === null || remote === undefined) {
      await ignore(() => this.cache.remove(accountId));
      return missing_read;
    }
    if (!isSystemAiOutputLanguage(remote)) return adapterFailure('corrupt-data', message, false);
    await ignore(() => this.cache.write(accountId, remote));
    return valueRead(remote, 1);
  }

  private async readCache(accountId: string): Promise<AdapterReadResult> {
    let cached: unknown;
    try {
      cached = await this.cache.read(accountId);
    } catch {
      return adapterFailure('read-failed', message, true);
    }
    if (cached === null || cached === undefined) return adapterFailure('read-failed', message, true);
    return isSystemAiOutputLanguage(cached) ? valueRead(cached, 1) : adapterFailure('corrupt-data', message, false);
  }

  async write(call: AdapterCall & { readonly value: SettingValue }): Promise<AdapterWriteResult> {
    const accountId = this.admit(call);
    if (typeof accountId !== 'string') return accountId;
    const language = call.value;
    if (!isSystemAiOutputLanguage(language)) return adapterFailure('corrupt-data', message, false);
    try {
      await this.account.write(accountId, language);
    } catch {
      return adapterFailure('write-failed', message, true);
    }
    await ignore(() => this.cache.write(accountId, language));
    return persisted(main_output_language_definition.id);
  }

  async remove(call: AdapterCall): Promise<AdapterWriteResult> {
    const accountId = this.admit(call);
    if (typeof accountId !== 'string') return accountId;
    try {
      await this.account.remove(accountId);
    } catch {
      return adapterFailure('remove-failed', message, true);
    }
    await ignore(() => this.cache.remove(accountId));
    return persisted(main_output_language_definition.id);
  }
}
