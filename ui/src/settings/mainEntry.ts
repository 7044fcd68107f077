// The settings main entry: the one place where the main window switches the settings verticals
// on or off, creates the settings gateway, and offers the rest of the UI the theme and
// typography write entry points, the ownership queries of the start-up code, the four vault
// rebind steps and the embedding store's opening after a vault switch.
//
// The switches are fixed when the UI is built; each is on only for the value "1". In the shipped
// configuration all are off: the gateway is installed over an inactive host, the writes route
// through it, every ownership answers "legacy", the rebind steps answer "inactive" and the
// embedding store opens without a maintenance token. A switched-on vertical that cannot start
// fails open: it reports its diagnostic and the legacy roads stay in force.

import { EmbeddingMaintenanceNativePortImpl, type EmbeddingMaintenanceNativePort } from './maintenance/embeddingMaintenancePort';
import { EMPTY_MAINTENANCE_COMMAND_CATALOG, type MaintenanceCommandCatalog } from './maintenance/MaintenanceCommandCatalog';
import { MaintenanceOperationCoordinator } from './maintenance/MaintenanceOperationCoordinator';
import { NativeMaintenanceOperationPort } from './maintenance/NativeMaintenanceOperationPort';
import { createMaintenanceAdoptionGate, createMaintenanceProductCatalog } from './maintenance/productCatalog';
import { VaultRebindEntry, type RebindMaintenance, type VaultContextResult } from './vaultRebind';
import { createSettingsDomainVerticalGateway, type GatewayStartResult, type GatewayWriteResult, type SettingsDomainVerticalGateway } from './host';
import { openSettingsDocument, type SettingPlatform, type SettingValue } from './typed';
import type { MainOutputAccountPort } from './domains';
import { invoke } from '../shell';
import type { EmbeddingMaintenanceToken } from '../shell';
import { createPersonaSession, memoryPersonaFailure, type MemoryPersonaResult } from './memoryPersona';

export const settings_switch_names = [
  'SETTINGS_APPEARANCE_THEME_VERTICAL',
  'SETTINGS_EDITOR_TYPOGRAPHY_VERTICAL',
  'SETTINGS_EDITOR_IOS_TITLE_SYNC_VERTICAL',
  'SETTINGS_LANGUAGE_OUTPUT_VERTICAL',
  'SETTINGS_VAULT_CONTEXT_REBIND',
  'SETTINGS_MEMORY_PERSONA_VERTICAL',
  'SETTINGS_MAINTENANCE_KERNEL',
  'SETTINGS_SAFE_MAINTENANCE_ADOPTION',
] as const;
export type SettingsSwitchName = (typeof settings_switch_names)[number];
export type SettingsBuildSwitches = Readonly<Record<SettingsSwitchName, boolean>>;

/** Each switch is on only for exactly the text "1". */
export function readSettingsBuildSwitches(env: Readonly<Record<string, unknown>>): SettingsBuildSwitches {
  return Object.freeze(Object.fromEntries(settings_switch_names.map((name) => [name, env[name] === '1']))) as SettingsBuildSwitches;
}

const build_switches = readSettingsBuildSwitches((import.meta as { env?: Record<string, unknown> }).env ?? {});

export type HydrationOwner = 'gateway' | 'legacy' | 'unavailable' | 'discard';

export interface HydrationOwnership {
  readonly appearance: HydrationOwner;
  readonly typography: HydrationOwner;
  readonly titleSync: HydrationOwner;
  readonly memoryPersona: HydrationOwner;
}

const desktop_fallback_ownership: HydrationOwnership = Object.freeze({
  appearance: 'legacy',
  typography: 'legacy',
  titleSync: 'unavailable',
  memoryPersona: 'legacy',
});

const discarded_ownership: HydrationOwnership = Object.freeze({
  appearance: 'discard',
  typography: 'discard',
  titleSync: 'discard',
  memoryPersona: 'discard',
});

/** A value the core keeps for the windows (the interface language, the deck language). */
export interface NativePort<T> {
  read(): Promise<T | null>;
  write(value: T): Promise<void>;
  remove(value?: T): Promise<void>;
}

export interface SettingsMainEntryOptions {
  readonly platform: SettingPlatform;
  readonly applyAppearancePreference: (value: { mode: string }) => void;
  readonly applyTypographyPreferences: (values: Record<string, SettingValue>) => void;
  readonly applyEditorIosTitleSyncPreference?: (value: unknown) => void;
  readonly applyMemoryPersonaBundle?: (bundle: Record<string, unknown>) => void;
  readonly languageOutput?: {
    readonly uiLocalePort: NativePort<string>;
    readonly prismStatePort: NativePort<{ deckLang: string; userOverride: boolean; syncDismissed: boolean }>;
    readonly applyUiLocale: (value: { locale: string }) => void;
    readonly applyPrismState: (state: { deckLang: string; userOverride: boolean; syncDismissed: boolean }) => void;
    /** The desktop has no account; a window that has one passes its ports here. */
    readonly account?: {
      readonly accountId: string;
      readonly port: MainOutputAccountPort;
      readonly cache: MainOutputAccountPort;
      readonly applyMainOutput: (value: { language: string }) => void;
    };
  };
  readonly onDiagnostic: (code: string) => void;
  /** Tests pass their own; the build's values otherwise. */
  readonly switches?: SettingsBuildSwitches;
  /** Tests pass fakes of the maintenance journal's and the embedding fence's native commands. */
  readonly maintenancePort?: ConstructorParameters<typeof MaintenanceOperationCoordinator>[0]['nativePort'];
  readonly fencePort?: EmbeddingMaintenanceNativePort;
  readonly identityPort?: { resolve(vaultPath: string): Promise<VaultIdentityResult> };
}

export type InstallOutcome = { readonly ok: true } | { readonly ok: false; readonly error: 'already-installed' | 'gateway-creation-failed' };

const creation_failure: GatewayStartResult = Object.freeze({ ok: false, error: 'gateway-creation-failed', cleanup: 'clean' });

interface Installation {
  readonly platform: SettingPlatform;
  readonly switches: SettingsBuildSwitches;
  readonly memoryPersona: boolean;
  gateway: SettingsDomainVerticalGateway | null;
  started: Promise<GatewayStartResult>;
  ownership: HydrationOwnership;
  languageHydrated: boolean;
  closed: boolean;
  closing: Promise<{ ok: true } | { ok: false; error: 'cleanup-failed' }> | null;
  legacyInFlight: boolean;
  maintenance: (RebindMaintenance & { readonly coordinator: MaintenanceOperationCoordinator; readonly catalog: MaintenanceCommandCatalog }) | null;
  readonly safeAdoption: boolean;
  rebind: VaultRebindEntry | null;
  readonly identityPort: { resolve(vaultPath: string): Promise<VaultIdentityResult> };
  /** Set once the gateway's start settled without becoming ready. */
  startFailed: boolean;
}

let installation: Installation | null = null;

export const main_settings_context = Object.freeze({ deviceId: 'local-device', sessionId: 'settings-main-session' });

export function installSettingsDomainMainEntry(options: SettingsMainEntryOptions): InstallOutcome {
  if (installation && !installation.closed) return { ok: false, error: 'already-installed' };
  const switches = options.switches ?? build_switches;
  const report = (code: string) => {
    try {
      options.onDiagnostic(code);
    } catch {
      // a throwing diagnostic callback is ignored
    }
  };
  const rebind = switches.SETTINGS_VAULT_CONTEXT_REBIND;
  if (switches.SETTINGS_MEMORY_PERSONA_VERTICAL && !rebind) report('memory-persona-requires-vault-rebind');
  const memoryPersona = switches.SETTINGS_MEMORY_PERSONA_VERTICAL && rebind;
  const language = options.languageOutput;
  const languageOn = switches.SETTINGS_LANGUAGE_OUTPUT_VERTICAL && language !== undefined;

  const safeAdoption = switches.SETTINGS_SAFE_MAINTENANCE_ADOPTION && switches.SETTINGS_MAINTENANCE_KERNEL && rebind;
  const entry: Installation = {
    platform: options.platform,
    switches,
    memoryPersona,
    gateway: null,
    started: Promise.resolve(creation_failure),
    ownership: desktop_fallback_ownership,
    languageHydrated: false,
    closed: false,
    closing: null,
    legacyInFlight: false,
    maintenance: null,
    safeAdoption,
    rebind: null,
    identityPort: options.identityPort ?? SETTINGS_VAULT_IDENTITY_PORT,
    startFailed: false,
  };
  installation = entry;
  if (switches.SETTINGS_MAINTENANCE_KERNEL) entry.maintenance = startMaintenance(entry, options);
  const created = createSettingsDomainVerticalGateway({
    context: { platform: options.platform, ...main_settings_context, ...(language?.account ? { accountId: language.account.accountId } : {}) },
    appearance: { enabled: switches.SETTINGS_APPEARANCE_THEME_VERTICAL, applyPreference: options.applyAppearancePreference },
    typography: { enabled: switches.SETTINGS_EDITOR_TYPOGRAPHY_VERTICAL, applyPreferences: options.applyTypographyPreferences },
    ...(language
      ? {
          languageOutput: {
            enabled: languageOn,
            uiLocalePort: language.uiLocalePort,
            prismStatePort: language.prismStatePort,
            applyUiLocale: language.applyUiLocale,
            applyPrismState: language.applyPrismState,
            ...(language.account
              ? { mainOutputAccountPort: language.account.port, mainOutputCachePort: language.account.cache, applyMainOutput: language.account.applyMainOutput }
              : {}),
          },
        }
      : {}),
    memoryPersonaEnabled: memoryPersona,
    ...(options.applyMemoryPersonaBundle ? { applyMemoryPersonaBundle: (bundle) => options.applyMemoryPersonaBundle!({ ...bundle }) } : {}),
    vaultContextRebindEnabled: rebind,
    // The page keeps one settings document for its whole life, so a lease has nothing to free.
    acquireDocument: async () => ({ document: await openSettingsDocument(), release: () => {} }),
    onDiagnostic: (diagnostic) => report(diagnostic.code),
    ...(entry.maintenance ? { commandBundle: { definitions: entry.maintenance.catalog.settingDefinitions(), binder: entry.maintenance.coordinator } } : {}),
  });
  const gateway = created.ok ? created.gateway : null;
  entry.gateway = gateway;

  if (rebind) {
    entry.rebind = new VaultRebindEntry({
      gateway,
      gatewayStarted: () => entry.started,
      resolveIdentity: (vaultPath) => entry.identityPort.resolve(vaultPath),
      ...(memoryPersona ? { personaSession: createPersonaSession } : {}),
      maintenance: entry.maintenance,
      safeAdoption: safeAdoption && entry.maintenance !== null,
      isOpen: () => installation === entry && !entry.closed,
    });
  }
  if (!gateway) {
    void entry.maintenance?.coordinator.close().catch(() => undefined);
    entry.maintenance = null;
    report('gateway-creation-failed');
    return { ok: false, error: 'gateway-creation-failed' };
  }
  entry.started = gateway.start().then((result) => {
    entry.startFailed = !result.ok;
    settleOwnership(entry, gateway, result, languageOn, report);
    return result;
  });
  return { ok: true };
}

/**
 * The maintenance coordinator of this start, under a new runtime epoch; with the safe adoption
 * also the product catalog and the embedding fence's runtime. Any failure leaves the entry
 * without maintenance.
 */
function startMaintenance(entry: Installation, options: SettingsMainEntryOptions): Installation['maintenance'] {
  try {
    const runtimeEpoch = crypto.randomUUID();
    const gate = createMaintenanceAdoptionGate();
    const fence = entry.safeAdoption ? (options.fencePort ?? EMBEDDING_MAINTENANCE_NATIVE_PORT) : null;
    const disable = () => entry.rebind?.disableAdoption() ?? gate.disable();
    const catalog = entry.safeAdoption ? createMaintenanceProductCatalog({ gate, onDeterministicFailure: disable }) : EMPTY_MAINTENANCE_COMMAND_CATALOG;
    const coordinator = new MaintenanceOperationCoordinator({
      nativePort: options.maintenancePort ?? new NativeMaintenanceOperationPort(),
      catalog,
      runtimeEpoch,
    });
    const fenceStarted = fence
      ? fence.startRuntime(runtimeEpoch).then(
          () => true,
          () => {
            gate.disable();
            return false;
          },
        )
      : Promise.resolve(false);
    void coordinator.start().catch(() => undefined);
    return { coordinator, catalog, runtimeEpoch, gate, fence, fenceStarted };
  } catch {
    return null;
  }
}

/** Who hydrates which setting, once the gateway's start settled. */
function settleOwnership(
  entry: Installation,
  gateway: SettingsDomainVerticalGateway,
  result: GatewayStartResult,
  languageOn: boolean,
  report: (code: string) => void,
): void {
  if (entry.closed) {
    entry.ownership = discarded_ownership;
    return;
  }
  if (!result.ok || result.status !== 'ready') return;
  const snapshot = gateway.getSnapshot();
  if (snapshot.lifecycle !== 'ready') {
    report('ready-snapshot-mismatch');
    return;
  }
  const appearance = snapshot.domains['appearance-theme'].controller === 'present';
  const typography = snapshot.domains['editor-typography'].controller === 'present';
  if (appearance !== entry.switches.SETTINGS_APPEARANCE_THEME_VERTICAL || typography !== entry.switches.SETTINGS_EDITOR_TYPOGRAPHY_VERTICAL) {
    report('controller-flag-mismatch');
  }
  entry.ownership = Object.freeze({
    appearance: appearance ? 'gateway' : 'legacy',
    typography: typography ? 'gateway' : 'legacy',
    titleSync: 'unavailable',
    memoryPersona: entry.memoryPersona ? 'gateway' : 'legacy',
  });
  entry.languageHydrated = languageOn;
}

export function awaitSettingsDomainMainEntryStartup(): Promise<GatewayStartResult> {
  return installation ? installation.started : Promise.resolve(creation_failure);
}

export function isSettingsDomainMainEntryInstalled(): boolean {
  return installation !== null && !installation.closed;
}

export function getSettingsDomainHydrationOwnership(): HydrationOwnership {
  if (installation?.closed) return discarded_ownership;
  return installation?.ownership ?? desktop_fallback_ownership;
}

export function isLanguageOutputHydratedBySettingsHost(): boolean {
  return !!installation && !installation.closed && installation.languageHydrated;
}

const open = () => installation !== null && !installation.closed;

export function isSettingsVaultContextRebindActive(): boolean {
  // A settings runtime that failed to start has nothing to rebind; the vault switch then runs
  // without it instead of being refused for good.
  return open() && installation!.rebind !== null && installation!.gateway !== null && !installation!.startFailed;
}

export function isMemoryPersonaVerticalActive(): boolean {
  return open() && installation!.memoryPersona && isSettingsVaultContextRebindActive();
}

export function isSafeMaintenanceAdoptionActive(): boolean {
  return open() && installation!.safeAdoption && installation!.maintenance !== null;
}

const refusal = (error: string, retryable: boolean): GatewayWriteResult => ({ ok: false, error, retryable });

/** Without a gateway the legacy write still runs, one at a time. */
async function runLegacyWithoutGateway(entry: Installation | null, legacy: () => unknown): Promise<GatewayWriteResult> {
  if (entry?.legacyInFlight) return refusal('legacy-callback-in-flight', true);
  if (entry) entry.legacyInFlight = true;
  try {
    await legacy();
    return { ok: true, route: 'plain-legacy' };
  } catch {
    return refusal('write-failed', true);
  } finally {
    if (entry) entry.legacyInFlight = false;
  }
}

export function writeAppearanceThemePreference(mode: string, legacy: () => unknown): Promise<GatewayWriteResult> {
  if (installation?.closed) return Promise.resolve(refusal('host-closed', false));
  const gateway = installation?.gateway;
  if (!gateway) return runLegacyWithoutGateway(installation, legacy);
  return gateway.writeAppearanceThemePreference(mode, legacy);
}

export function writeEditorTypographyPreference(field: string, value: SettingValue, legacy: () => unknown): Promise<GatewayWriteResult> {
  if (installation?.closed) return Promise.resolve(refusal('host-closed', false));
  const gateway = installation?.gateway;
  if (!gateway) return runLegacyWithoutGateway(installation, legacy);
  return gateway.writeEditorTypographyPreference(field, value, legacy);
}

export type { VaultContextResult };

const inactive: VaultContextResult = Object.freeze({ ok: true, status: 'inactive' });

/** The entry's rebind, or the answer when there is none to run. */
function rebindStep(needsGateway: boolean): VaultRebindEntry | VaultContextResult {
  const entry = installation;
  if (!entry?.rebind) return inactive;
  if (entry.closed) return { ok: false, error: 'host-closed', retryable: false };
  if (needsGateway && !entry.gateway) return { ok: false, error: 'host-unavailable', retryable: true };
  return entry.rebind;
}

function runRebind(needsGateway: boolean, step: (rebind: VaultRebindEntry) => Promise<VaultContextResult>): Promise<VaultContextResult> {
  const rebind = rebindStep(needsGateway);
  return rebind instanceof VaultRebindEntry ? step(rebind) : Promise.resolve(rebind);
}

export function prepareSettingsVaultContext(vaultPath: string, requestId: number): Promise<VaultContextResult> {
  return runRebind(false, (rebind) => rebind.prepare(vaultPath, requestId));
}

export function commitSettingsVaultContext(token: unknown, publish: (projection: Record<string, unknown>) => void): Promise<VaultContextResult> {
  return runRebind(true, (rebind) => rebind.commit(token, publish));
}

export function abortSettingsVaultContext(token: unknown): Promise<VaultContextResult> {
  return runRebind(true, (rebind) => rebind.abort(token));
}

export function finalizeAbortSettingsVaultContext(token: unknown, outcome: 'clean' | 'failed'): Promise<VaultContextResult> {
  return runRebind(true, (rebind) => rebind.finalizeAbort(token, outcome));
}

/**
 * The settings side of a vault switch while the rebind is on: prepare, commit with the
 * switch's one synchronous store update, abort and finalize; null otherwise.
 */
export function mainSettingsVaultParticipant() {
  if (!isSettingsVaultContextRebindActive()) return null;
  return {
    prepare: async (vaultPath: string, requestId: number) => {
      const answer = await prepareSettingsVaultContext(vaultPath, requestId);
      if (answer.ok && answer.status === 'prepared') return { ok: true as const, status: 'prepared' as const, token: answer.token };
      if (answer.ok && (answer.status === 'inactive' || answer.status === 'superseded')) return { ok: true as const, status: answer.status };
      return { ok: false as const, error: answer };
    },
    commit: (token: unknown, apply: (patch: Record<string, unknown>) => void) => commitSettingsVaultContext(token, (projection) => apply({ ...projection })),
    abort: (token: unknown) => abortSettingsVaultContext(token),
    finalizeAbort: (token: unknown, outcome: 'clean' | 'failed') => finalizeAbortSettingsVaultContext(token, outcome),
  };
}

/**
 * Opens the embedding store of a newly selected vault: with the safe adoption, once the
 * embedding handoff for that vault allows it (with the maintenance token, or once without it);
 * otherwise at once without a token. A closed entry refuses.
 */
export async function openEmbeddingVaultAfterHandoff<T>(vaultPath: string, openStore: (token?: EmbeddingMaintenanceToken) => Promise<T>): Promise<T> {
  if (installation?.closed) throw new Error('embedding-handoff-unavailable');
  const rebind = installation?.rebind;
  if (!rebind) return openStore(undefined);
  return rebind.openAfterHandoff(vaultPath, openStore);
}

const identity_codes = ['invalid-vault-root', 'malformed-vault-identity', 'malformed-local-claim', 'identity-lock-failed', 'identity-io-failed'] as const;
export type VaultIdentityError = (typeof identity_codes)[number];
export type VaultIdentityResult =
  { readonly ok: true; readonly vaultId: string } | { readonly ok: false; readonly error: VaultIdentityError; readonly retryable: boolean };

const identityFailure = (error: VaultIdentityError): VaultIdentityResult => ({
  ok: false,
  error,
  retryable: error === 'identity-lock-failed' || error === 'identity-io-failed',
});

/** The UI's client of the vault identity command. */
export const SETTINGS_VAULT_IDENTITY_PORT = Object.freeze({
  async resolve(vaultPath: string): Promise<VaultIdentityResult> {
    let answer: unknown;
    try {
      answer = await invoke('settings_resolve_vault_identity', { vaultPath });
    } catch (error) {
      return identityFailure((identity_codes as readonly unknown[]).includes(error) ? (error as VaultIdentityError) : 'identity-io-failed');
    }
    if (typeof answer === 'object' && answer !== null && !Array.isArray(answer)) {
      const vaultId = (answer as Record<string, unknown>).vaultId;
      if (typeof vaultId === 'string' && vaultId !== '') return { ok: true, vaultId };
    }
    return identityFailure('identity-io-failed');
  },
});

/**
 * Runs a maintenance command from the settings centre through the settings runtime, which hands
 * it to the maintenance coordinator; refused without a coordinator, a gateway or an open entry,
 * and once the safe adoption was disabled.
 */
export function executeMaintenanceCommand(settingId: string, input: SettingValue): Promise<SettingValue> {
  const entry = installation;
  if (!entry || entry.closed || !entry.maintenance || !entry.gateway) return Promise.reject(new Error('Maintenance kernel is unavailable.'));
  if (!entry.maintenance.gate.isAvailable()) return Promise.reject(new Error('maintenance-adoption-unavailable'));
  return entry.gateway.executeCommand(settingId, input);
}

export type { MemoryPersonaResult };

/**
 * Runs one memory or persona operation on the committed vault, after proving that `vaultPath`
 * still is that vault: a vault switched or replaced meanwhile answers "vault-context-stale"
 * instead of changing the other vault's persona.
 */
async function withMemoryPersonaGateway(
  vaultPath: string,
  operation: (gateway: SettingsDomainVerticalGateway, vaultId: string) => Promise<MemoryPersonaResult>,
): Promise<MemoryPersonaResult> {
  const entry = installation;
  const gateway = entry?.gateway;
  if (!entry || entry.closed || !entry.memoryPersona || !gateway) return memoryPersonaFailure('authority-poisoned');
  if (!vaultPath) return memoryPersonaFailure('vault-context-unbound');
  const current = () => installation === entry && !entry.closed;
  const started = await entry.started;
  if (!current() || !started.ok || started.status !== 'ready') return memoryPersonaFailure('authority-poisoned', true);
  const identity = await entry.identityPort.resolve(vaultPath);
  if (!identity.ok) return memoryPersonaFailure('vault-context-stale', identity.retryable);
  if (!current() || identity.vaultId !== entry.rebind?.committedVault?.id) return memoryPersonaFailure('vault-context-stale');
  return operation(gateway, identity.vaultId);
}

export const writeMemoryRetrievalMode = (vaultPath: string, mode: string) =>
  withMemoryPersonaGateway(vaultPath, (g, id) => g.writeMemoryRetrievalMode(id, mode));
export const selectPersona = (vaultPath: string, name: string) => withMemoryPersonaGateway(vaultPath, (g, id) => g.selectPersona(id, name));
export const createPersona = (vaultPath: string, name: string, content: string) =>
  withMemoryPersonaGateway(vaultPath, (g, id) => g.createPersona(id, name, content));
export const duplicatePersona = (vaultPath: string, source: string, target: string) =>
  withMemoryPersonaGateway(vaultPath, (g, id) => g.duplicatePersona(id, source, target));
export const writePersonaContent = (vaultPath: string, name: string, content: string) =>
  withMemoryPersonaGateway(vaultPath, (g, id) => g.editPersona(id, name, content));
export const deletePersona = (vaultPath: string, name: string) => withMemoryPersonaGateway(vaultPath, (g, id) => g.deletePersona(id, name));
export const renamePersona = (vaultPath: string, from: string, to: string) => withMemoryPersonaGateway(vaultPath, (g, id) => g.renamePersona(id, from, to));
export const resetMemoryPersona = (vaultPath: string) => withMemoryPersonaGateway(vaultPath, (g, id) => g.resetMemoryPersona(id));

export const EMBEDDING_MAINTENANCE_NATIVE_PORT: EmbeddingMaintenanceNativePort = new EmbeddingMaintenanceNativePortImpl();

export function closeSettingsDomainMainEntry(): Promise<{ ok: true } | { ok: false; error: 'cleanup-failed' }> {
  const entry = installation;
  if (!entry) return Promise.resolve({ ok: true });
  if (entry.closing) return entry.closing;
  entry.closed = true;
  entry.rebind?.close();
  entry.ownership = discarded_ownership;
  entry.languageHydrated = false;
  entry.closing = (async () => {
    let clean = true;
    try {
      await entry.maintenance?.coordinator.close();
    } catch {
      clean = false;
    }
    const closed = entry.gateway ? await entry.gateway.close() : { ok: true as const };
    return clean && closed.ok ? { ok: true as const } : { ok: false as const, error: 'cleanup-failed' as const };
  })();
  return entry.closing;
}

/** Test seam: forgets the installation so the next install starts afresh. */
export function resetSettingsDomainMainEntryForTests(): void {
  installation = null;
}
