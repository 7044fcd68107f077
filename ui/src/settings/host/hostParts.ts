// The parts a host builds when a vertical is switched on, made through one record of factories
// so that a test (or another window) can replace any one of them, and the record of what one
// bootstrap built, torn down again in the reverse order of dependence.

import {
  AppearanceThemeCompatibilityAdapter,
  AppearanceThemeController,
  EditorTypographyCompatibilityAdapter,
  EditorTypographyController,
  MainOutputLanguageAccountAdapter,
  MainOutputLanguageController,
  PrismLanguageStateController,
  SystemUiLocaleCompatibilityAdapter,
  SystemUiLocaleController,
  installLanguageOutputSettingsBridge,
  promoteAppearanceThemePreference,
  promoteEditorTypographyPreferences,
  type LanguageOutputSettingsBridge,
  type MainOutputAccountPort,
  type SystemAiOutputLanguage,
  type PrismLanguagePort,
  type PrismLanguageState,
  type SystemUiLocale,
  type UiLocalePersistencePort,
} from '../domains';
import { MemorySettingsRuntime, type MemorySettingsRuntimeOptions } from '../runtime/MemorySettingsRuntime';
import { SettingsCoordinator, SettingsWindowRuntimeClient, type SettingsSession } from '../runtime/SettingsCoordinator';
import { SettingsRegistry, type SettingDefinition, type SettingsContext, type SettingsDocument } from '../typed';

export const host_stream_id = 'settings-domain-host';
export const host_client_identity = Object.freeze({ clientId: 'settings-domain-host-main', kind: 'main' as const });

type ProjectionErrors = (error: unknown) => void;

export interface SettingsDomainHostFactories {
  registry(definitions: readonly SettingDefinition[]): SettingsRegistry;
  appearanceAdapter(document: SettingsDocument): AppearanceThemeCompatibilityAdapter;
  typographyAdapter(document: SettingsDocument): EditorTypographyCompatibilityAdapter;
  uiLocaleAdapter(port: UiLocalePersistencePort): SystemUiLocaleCompatibilityAdapter;
  mainOutputAdapter(account: MainOutputAccountPort, cache: MainOutputAccountPort): MainOutputLanguageAccountAdapter;
  runtime(options: MemorySettingsRuntimeOptions): MemorySettingsRuntime;
  coordinator(runtime: MemorySettingsRuntime, streamId: string, onListenerError: (code: string) => void): SettingsCoordinator;
  session(coordinator: SettingsCoordinator): SettingsSession;
  client(
    session: SettingsSession,
    onEventError: (code: string) => void,
    resolveDefinition: (id: string) => SettingDefinition | undefined,
  ): SettingsWindowRuntimeClient;
  appearanceController(options: ConstructorParameters<typeof AppearanceThemeController>[0]): AppearanceThemeController;
  typographyController(options: ConstructorParameters<typeof EditorTypographyController>[0]): EditorTypographyController;
  uiLocaleController(options: ConstructorParameters<typeof SystemUiLocaleController>[0]): SystemUiLocaleController;
  mainOutputController(options: ConstructorParameters<typeof MainOutputLanguageController>[0]): MainOutputLanguageController;
  prismController(options: ConstructorParameters<typeof PrismLanguageStateController>[0]): PrismLanguageStateController;
  languageBridge(bridge: LanguageOutputSettingsBridge): { close(): void } | undefined;
  promoteAppearance(document: SettingsDocument, context: SettingsContext): Promise<void>;
  promoteTypography(document: SettingsDocument, context: SettingsContext): Promise<void>;
}

const built_in_factories: SettingsDomainHostFactories = {
  registry: (definitions) => new SettingsRegistry(definitions),
  appearanceAdapter: (document) => new AppearanceThemeCompatibilityAdapter(document),
  typographyAdapter: (document) => new EditorTypographyCompatibilityAdapter(document),
  uiLocaleAdapter: (port) => new SystemUiLocaleCompatibilityAdapter(port),
  mainOutputAdapter: (account, cache) => new MainOutputLanguageAccountAdapter(account, cache),
  runtime: (options) => new MemorySettingsRuntime(options),
  coordinator: (runtime, streamId, onListenerError) => new SettingsCoordinator(runtime, streamId, onListenerError),
  session: (coordinator) => coordinator.openSession({ ...host_client_identity }),
  client: (session, onEventError, resolveDefinition) => new SettingsWindowRuntimeClient(session, onEventError, resolveDefinition),
  appearanceController: (options) => new AppearanceThemeController(options),
  typographyController: (options) => new EditorTypographyController(options),
  uiLocaleController: (options) => new SystemUiLocaleController(options),
  mainOutputController: (options) => new MainOutputLanguageController(options),
  prismController: (options) => new PrismLanguageStateController(options),
  languageBridge: (bridge) => installLanguageOutputSettingsBridge(bridge),
  promoteAppearance: promoteAppearanceThemePreference,
  promoteTypography: promoteEditorTypographyPreferences,
};
export const default_host_factories: SettingsDomainHostFactories = Object.freeze(built_in_factories);

/** What one bootstrap built; each field is set once its part exists. */
export interface BootstrapRecord {
  runtime?: MemorySettingsRuntime;
  coordinator?: SettingsCoordinator;
  session?: SettingsSession;
  client?: SettingsWindowRuntimeClient;
  clientOwnsSession: boolean;
  appearance?: AppearanceThemeController;
  typography?: EditorTypographyController;
  uiLocale?: SystemUiLocaleController;
  mainOutput?: MainOutputLanguageController;
  prism?: PrismLanguageStateController;
  bridge?: { close(): void };
}

/**
 * Closes what a bootstrap built, each step awaited, in the order bridge, deck language, UI
 * locale, main output, typography, appearance, client, session (unless the client owns it),
 * coordinator.
 * Answers whether every step succeeded; a failing step does not stop the later ones.
 */
export async function cleanUpBootstrap(record: BootstrapRecord, onFailure: () => void): Promise<boolean> {
  const steps: (() => unknown)[] = [
    () => record.bridge?.close(),
    () => record.prism?.close(),
    () => record.uiLocale?.close(),
    () => record.mainOutput?.close(),
    () => record.typography?.close(),
    () => record.appearance?.close(),
    () => record.client?.close(),
    () => (record.clientOwnsSession ? undefined : record.session?.close()),
    () => record.coordinator?.close(),
  ];
  let clean = true;
  for (const step of steps) {
    try {
      await step();
    } catch {
      clean = false;
      onFailure();
    }
  }
  for (const key of Object.keys(record) as (keyof BootstrapRecord)[]) if (key !== 'clientOwnsSession') delete record[key];
  record.clientOwnsSession = false;
  return clean;
}

export interface LanguageOutputHostOptions {
  readonly enabled: boolean;
  readonly uiLocalePort: UiLocalePersistencePort;
  readonly prismStatePort: PrismLanguagePort;
  readonly applyUiLocale?: (value: { locale: SystemUiLocale }) => void;
  readonly applyPrismState?: (state: PrismLanguageState) => void;
  /** The account's main output language; the two ports come together, with the apply function. */
  readonly mainOutputAccountPort?: MainOutputAccountPort;
  readonly mainOutputCachePort?: MainOutputAccountPort;
  readonly applyMainOutput?: (value: { language: SystemAiOutputLanguage }) => void;
}

export type { ProjectionErrors };
