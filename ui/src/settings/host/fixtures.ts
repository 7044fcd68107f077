// Test-only: a gateway over an in-memory settings file with chosen verticals switched on, and
// the ports and projections it used, so each case names only what it changes.

import type { PrismLanguageState } from '../domains';
import { createMemoryStoreHandle } from '../typed/fixtures';
import { ShellSettingsDocumentStore } from '../typed';
import { createSettingsDomainVerticalGateway, type SettingsDomainVerticalGateway } from './SettingsDomainGateway';
import type { LanguageOutputHostOptions, SettingsDomainHostFactories } from './hostParts';

let open: SettingsDomainVerticalGateway[] = [];
/** Closes every gateway a test made, so no language bridge outlives its test. */
export async function closeOpenGateways(): Promise<void> {
  for (const gateway of open) await gateway.close();
  open = [];
}

export interface Setup {
  initial?: Record<string, unknown>;
  appearance?: boolean;
  typography?: boolean;
  language?: boolean;
  rebind?: boolean;
  memoryPersona?: boolean;
  /** Receives each memory and persona bundle the host shows; a throw reaches the controller. */
  applyMemoryPersonaBundle?: (bundle: unknown) => void;
  accountId?: string;
  account?: Partial<Pick<LanguageOutputHostOptions, 'mainOutputAccountPort' | 'mainOutputCachePort' | 'applyMainOutput'>>;
  factories?: Partial<SettingsDomainHostFactories>;
}

export function switchedOn(setup: Setup = {}) {
  const handle = createMemoryStoreHandle(setup.initial ?? {});
  const document = new ShellSettingsDocumentStore(handle);
  const applied: unknown[] = [];
  const diagnostics: string[] = [];
  const locale = { stored: null as string | null, writes: [] as string[] };
  const prism = { stored: null as PrismLanguageState | null, applied: [] as PrismLanguageState[] };
  const created = createSettingsDomainVerticalGateway({
    context: { platform: 'linux', deviceId: 'local-device', sessionId: 'settings-main-session', ...(setup.accountId ? { accountId: setup.accountId } : {}) },
    appearance: { enabled: setup.appearance ?? true, applyPreference: (value) => applied.push(value) },
    typography: { enabled: setup.typography ?? true, applyPreferences: (value) => applied.push(value) },
    ...(setup.language
      ? {
          languageOutput: {
            enabled: true,
            uiLocalePort: {
              read: async () => locale.stored,
              write: async (value: string) => void (locale.writes.push(value), (locale.stored = value)),
              remove: async () => void (locale.stored = 'en'),
            },
            prismStatePort: {
              read: async () => prism.stored,
              write: async (state: PrismLanguageState) => void (prism.stored = state),
              remove: async () => void (prism.stored = null),
            },
            applyUiLocale: (value: { locale: string }) => applied.push(value),
            applyPrismState: (state: PrismLanguageState) => prism.applied.push(state),
            ...setup.account,
          },
        }
      : {}),
    vaultContextRebindEnabled: setup.rebind ?? false,
    memoryPersonaEnabled: setup.memoryPersona ?? false,
    ...(setup.applyMemoryPersonaBundle ? { applyMemoryPersonaBundle: setup.applyMemoryPersonaBundle } : {}),
    acquireDocument: () => ({ document, release: () => {} }),
    onDiagnostic: ({ code, stage }) => diagnostics.push(`${code}@${stage}`),
    factories: setup.factories,
  });
  if (!created.ok) throw new Error('gateway not created');
  open.push(created.gateway);
  return { gateway: created.gateway, host: created.gateway.host, handle, applied, diagnostics, locale, prism };
}
