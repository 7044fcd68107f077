// The settings domain host: decides, for every theme or typography change, which road it takes,
// brings up the typed settings runtime when a vertical is switched on, and owns the settings
// file lease the promotions and compatibility writes use.
//
// In the shipped configuration nothing is enabled and the host stays inactive: the first change
// reads the two migration markers and the four typed keys once; a file without typed records
// releases the lease again and every change runs the caller's legacy write, while a typed record
// that a build with the vertical on left behind makes its setting's changes write the record and
// the legacy key together.
//
// With a vertical on, the start promotes the legacy keys once, reconciles the legacy keys with
// the typed records, and builds the runtime, its coordinator, the window client and the domain
// controllers; a failing step closes everything built so far and leaves the host "failed", so
// the changes keep taking the legacy or compatibility road until a later start succeeds.

import {
  appearance_theme_definition,
  appearance_theme_marker,
  editor_typography_definitions,
  editor_typography_marker,
  main_output_language_definition,
  readSystemUiLocalePreference,
  system_ui_locale_definition,
  typography_definition_by_field,
  validVerticalValue,
  type AppearanceThemeCompatibilityAdapter,
  type EditorTypographyCompatibilityAdapter,
  type EditorTypographyField,
  type PrismLanguageState,
  type SystemUiLocale,
} from '../domains';
import type { SettingStorageAdapter } from '../typed';
import type { SettingsCommandBinder } from '../runtime/MemorySettingsRuntime';
import {
  decodeSettingsDeletionEnvelope,
  decodeSettingsValueEnvelope,
  settingsDocumentValueKey,
  type SettingsContext,
  type SettingsDocument,
  type SettingDefinition,
  type SettingValue,
} from '../typed';
import { isSettingsTransportIdentifier } from './transportIdentifier';
import {
  MEMORY_PERSONA_DEFINITIONS,
  MemoryPersonaVaultAdapter,
  MemoryRetrievalController,
  PersonaController,
  bundleOf,
  memoryPersonaFailure,
  promoteMemoryPersonaVault,
  type MemoryPersonaBundle,
  type MemoryPersonaResult,
  type MemoryRetrievalMode,
  type PersonaSession,
} from '../memoryPersona';
import {
  cleanUpBootstrap,
  default_host_factories,
  host_stream_id,
  type BootstrapRecord,
  type LanguageOutputHostOptions,
  type SettingsDomainHostFactories,
} from './hostParts';
import {
  classifySettingsDurableReadAuthority,
  createHostSnapshot,
  decideSettingsDomainCommandRoute,
  type DurableReadAuthority,
  type MarkerObservation,
  type RecordObservation,
  type SettingsCommandTarget,
  type SettingsDomainHostSnapshot,
  type SettingsDomainId,
  settings_command_targets,
  typography_targets,
} from './routeDecision';

/** The command target of each theme and typography setting id. */
const target_by_setting: Readonly<Record<string, SettingsCommandTarget>> = {
  [appearance_theme_definition.id]: 'appearance-theme-mode',
  ...Object.fromEntries(
    (Object.entries(typography_targets) as [EditorTypographyField, SettingsCommandTarget][]).map(([field, target]) => [
      typography_definition_by_field[field].id,
      target,
    ]),
  ),
};

export interface DocumentLease {
  readonly document: SettingsDocument;
  readonly release: () => void | Promise<void>;
}

export interface SettingsDomainHostOptions {
  readonly context: SettingsContext;
  readonly appearance: { readonly enabled: boolean; readonly applyPreference: (value: { mode: string }) => void };
  readonly typography: { readonly enabled: boolean; readonly applyPreferences: (value: Record<EditorTypographyField, SettingValue>) => void };
  readonly languageOutput?: LanguageOutputHostOptions;
  readonly memoryPersonaEnabled?: boolean;
  /** Shows a vault's memory mode and persona in the UI; a throw tells the controller the UI may be stale. */
  readonly applyMemoryPersonaBundle?: (bundle: MemoryPersonaBundle) => void;
  readonly vaultContextRebindEnabled?: boolean;
  readonly acquireDocument: () => DocumentLease | Promise<DocumentLease>;
  readonly onDiagnostic?: (diagnostic: { code: string; stage: string; generation: number }) => void;
  /** Command definitions (all of kind "command") and the binder that executes them. */
  readonly commandBundle?: { readonly definitions: readonly SettingDefinition[]; readonly binder: SettingsCommandBinder };
  /** Replaces single parts of the bootstrap; the built-in factory serves every part not named. */
  readonly factories?: Partial<SettingsDomainHostFactories>;
}

export interface SettingsDomainHostHandle {
  readonly domains: Readonly<Record<SettingsDomainId, 'absent' | 'present'>>;
  getSnapshot(): SettingsDomainHostSnapshot;
  close(): Promise<{ ok: true } | { ok: false; error: 'cleanup-failed' }>;
}

export type HostWriteResult = { readonly ok: true } | { readonly ok: false; readonly error: string; readonly retryable: boolean };
export type HostStartResult =
  | { readonly ok: true; readonly status: 'inactive' }
  | { readonly ok: true; readonly status: 'ready'; readonly handle: SettingsDomainHostHandle }
  | { readonly ok: false; readonly error: string; readonly cleanup: 'clean' | 'failed' };
export type RouteResolution =
  { readonly ok: true; readonly route: 'controller' | 'plain-legacy' | 'safe-compatibility' } | { readonly ok: false; readonly error: string };

class StageError {
  constructor(
    readonly code: string,
    readonly stage: string,
  ) {}
}

const failure = (error: string, retryable: boolean): HostWriteResult => ({ ok: false, error, retryable });

export interface VaultContextToken {
  readonly requestId: number;
  readonly nonce: string;
}

export type VaultContextAnswer =
  | { readonly ok: true; readonly status: 'superseded' | 'committed' | 'restored-awaiting-finalize' | 'aborted' }
  | { readonly ok: true; readonly status: 'prepared'; readonly token: VaultContextToken }
  | { readonly ok: false; readonly error: string; readonly retryable: boolean };

interface PendingVaultContext {
  readonly token: VaultContextToken;
  readonly anchor: SettingsContext;
  readonly next: SettingsContext;
  readonly generation: number;
}

/** The memory and persona controllers of one vault context. */
interface VaultControllers {
  readonly vaultId: string;
  readonly persona: PersonaController;
  readonly memory: MemoryRetrievalController;
}

type VaultContextPhase =
  | { readonly kind: 'idle' }
  | ({ readonly kind: 'preparing' } & PendingVaultContext)
  | ({
      readonly kind: 'prepared' | 'committing';
      readonly projection: Readonly<Record<string, unknown>>;
      readonly controllers: VaultControllers | null;
    } & PendingVaultContext)
  | ({
      readonly kind: 'aborting';
      readonly runtimeRestore: 'pending' | 'clean' | 'failed';
    } & PendingVaultContext);

const vault_failure = (error: string, retryable = false): VaultContextAnswer => ({ ok: false, error, retryable });
const operational_statuses: ReadonlySet<string> = new Set(['ready', 'ready-offline', 'degraded']);

type ProjectionKind = 'appearance' | 'typography' | 'ui-locale' | 'prism' | 'main-output';

interface Observation {
  readonly authorities: Partial<Record<SettingsCommandTarget, DurableReadAuthority>>;
  readonly markers: { readonly appearance: MarkerObservation; readonly typography: MarkerObservation };
}

/** Runs one bootstrap step; any throw becomes the stage error given. */
async function staged<T>(code: string, stage: string, step: () => T | Promise<T>): Promise<T> {
  try {
    return await step();
  } catch (error) {
    if (error instanceof StageError) throw error;
    throw new StageError(code, stage);
  }
}

export class SettingsDomainHost {
  private snapshot: SettingsDomainHostSnapshot = createHostSnapshot('inactive');
  private generation = 0;
  private lease: DocumentLease | null = null;
  private leaseAcquiring: Promise<DocumentLease> | null = null;
  private observation: { generation: number; promise: Promise<void> } | null = null;
  private exclusive: Promise<unknown> = Promise.resolve();
  private queued = 0;
  private poisoned = false;
  private closing: Promise<{ ok: true } | { ok: false; error: 'cleanup-failed' }> | null = null;
  private started: Promise<HostStartResult> | null = null;
  private drain: (() => Promise<unknown>) | null = null;
  private record: BootstrapRecord = { clientOwnsSession: false };
  private adapters: {
    lease: DocumentLease;
    document: SettingsDocument;
    appearance: AppearanceThemeCompatibilityAdapter;
    typography: EditorTypographyCompatibilityAdapter;
  } | null = null;
  private held = new Map<ProjectionKind, () => void>();
  private contextInForce: SettingsContext;
  private vaultPhase: VaultContextPhase = { kind: 'idle' };
  private vaultPoisoned = false;
  /** The committed vault's controllers and the last bundle they showed. */
  private vaultControllers: VaultControllers | null = null;
  private lastBundle: MemoryPersonaBundle | null = null;
  private lastVaultRequest = 0;
  private tokenCounter = 0;
  private readonly factories: SettingsDomainHostFactories;

  constructor(private readonly options: SettingsDomainHostOptions) {
    this.factories = { ...default_host_factories, ...options.factories };
    this.contextInForce = Object.freeze({ ...options.context });
  }

  /** The settings context in force: the start's, with the vault id of the last committed rebind. */
  get context(): SettingsContext {
    return this.contextInForce;
  }

  getSnapshot(): SettingsDomainHostSnapshot {
    return this.snapshot;
  }

  private get closed(): boolean {
    return this.closing !== null;
  }

  private report(code: string, stage: string): void {
    try {
      this.options.onDiagnostic?.({ code, stage, generation: this.generation });
    } catch {
      // a throwing diagnostic callback is ignored
    }
  }

  private get anythingEnabled(): boolean {
    const o = this.options;
    return (
      o.appearance.enabled ||
      o.typography.enabled ||
      this.languageEnabled ||
      !!o.memoryPersonaEnabled ||
      !!o.vaultContextRebindEnabled ||
      (o.commandBundle?.definitions.length ?? 0) > 0
    );
  }

  /** Only together with the vault-context rebind: its controllers belong to a vault. */
  private get memoryPersonaEnabled(): boolean {
    return !!this.options.memoryPersonaEnabled && !!this.options.vaultContextRebindEnabled;
  }

  private get languageEnabled(): boolean {
    return this.options.languageOutput?.enabled === true;
  }

  /** The main output language needs the language output vertical, both account ports and an account. */
  private get mainOutputEnabled(): boolean {
    const language = this.options.languageOutput;
    return this.languageEnabled && !!language?.mainOutputAccountPort && !!language.mainOutputCachePort && !!this.contextInForce.accountId;
  }

  registerCommandDrain(drain: () => Promise<unknown>): boolean {
    if (this.drain || this.snapshot.lifecycle !== 'inactive') return false;
    this.drain = drain;
    return true;
  }

  start(): Promise<HostStartResult> {
    if (this.closed) return Promise.resolve({ ok: false, error: 'host-closed', cleanup: this.poisoned ? 'failed' : 'clean' });
    if (this.poisoned) return Promise.resolve({ ok: false, error: 'cleanup-failed', cleanup: 'failed' });
    if (!this.anythingEnabled) {
      this.started ??= Promise.resolve({ ok: true, status: 'inactive' });
      return this.started;
    }
    if (this.started) return this.started;
    this.generation += 1;
    const generation = this.generation;
    const o = this.options;
    const participating = { controller: 'absent', participation: 'participating' } as const;
    this.snapshot = createHostSnapshot(
      'bootstrapping',
      {
        ...(o.appearance.enabled ? { 'appearance-theme': participating } : {}),
        ...(o.typography.enabled ? { 'editor-typography': participating } : {}),
        ...(this.memoryPersonaEnabled ? { 'memory-retrieval': participating, persona: participating } : {}),
      },
      this.snapshot.authorities,
    );
    const run = this.bootstrap(generation).then((result) => {
      if (!result.ok && !this.poisoned && this.started === run) this.started = null;
      return result;
    });
    this.started = run;
    return run;
  }

  private ensureBootstrapping(generation: number): void {
    if (this.closed) throw new StageError('host-closed', 'cleanup');
    if (generation !== this.generation || this.snapshot.lifecycle !== 'bootstrapping') throw new StageError('invalid-state-combination', 'runtime');
  }

  /** Reads the file inside the exclusive queue, publishes the authorities and checks the enabled verticals. */
  private async observeForBootstrap(lease: DocumentLease, generation: number): Promise<Observation> {
    const observed = await staged('authority-read-failed', 'authority-observation', () =>
      this.inExclusive(() => {
        this.ensureBootstrapping(generation);
        return this.readAuthorities(lease.document);
      }),
    );
    this.ensureBootstrapping(generation);
    this.publishAuthorities(observed.authorities);
    const checks: [boolean, MarkerObservation, readonly SettingsCommandTarget[]][] = [
      [this.options.appearance.enabled, observed.markers.appearance, ['appearance-theme-mode']],
      [this.options.typography.enabled, observed.markers.typography, Object.values(typography_targets)],
    ];
    for (const [enabled, marker, targets] of checks) {
      if (!enabled) continue;
      if (marker === 'invalid' || targets.some((target) => observed.authorities[target] === 'invalid'))
        throw new StageError('invalid-authority', 'authority-observation');
      if (targets.some((target) => observed.authorities[target] === 'unknown')) throw new StageError('authority-read-failed', 'authority-observation');
    }
    return observed;
  }

  private publishAuthorities(authorities: Partial<Record<SettingsCommandTarget, DurableReadAuthority>>): void {
    this.snapshot = createHostSnapshot(this.snapshot.lifecycle, this.snapshot.domains, { ...this.snapshot.authorities, ...authorities });
  }

  private async bootstrap(generation: number): Promise<HostStartResult> {
    const o = this.options;
    const f = this.factories;
    const record: BootstrapRecord = { clientOwnsSession: false };
    this.record = record;
    let promotedUnread = false;
    try {
      const ensure = () => this.ensureBootstrapping(generation);
      const lease = await this.acquireLease();
      ensure();
      const first = await this.observeForBootstrap(lease, generation);

      if (o.appearance.enabled && first.markers.appearance === 'absent') {
        promotedUnread = true;
        await staged('promotion-failed', 'appearance-promotion', () => this.inExclusive(() => f.promoteAppearance(lease.document, this.contextInForce)));
        ensure();
      }
      if (o.typography.enabled && first.markers.typography === 'absent') {
        promotedUnread = true;
        await staged('promotion-failed', 'typography-promotion', () => this.inExclusive(() => f.promoteTypography(lease.document, this.contextInForce)));
        ensure();
      }
      await this.observeForBootstrap(lease, generation);
      promotedUnread = false;

      const built = await this.buildAdapters(lease);
      const adapters: SettingStorageAdapter[] = [built.appearance, built.typography];
      if (this.languageEnabled) {
        adapters.push(await staged('runtime-initialize-failed', 'language-ui-adapter', () => f.uiLocaleAdapter(o.languageOutput!.uiLocalePort)));
      }
      if (this.mainOutputEnabled) {
        const { mainOutputAccountPort, mainOutputCachePort } = o.languageOutput!;
        adapters.push(
          await staged('runtime-initialize-failed', 'language-ui-adapter', () => f.mainOutputAdapter(mainOutputAccountPort!, mainOutputCachePort!)),
        );
      }
      if (this.memoryPersonaEnabled) {
        adapters.push(await staged('runtime-initialize-failed', 'memory-persona-adapter', () => new MemoryPersonaVaultAdapter(built.document)));
      }

      if (o.appearance.enabled) await this.reconcile(built.appearance, [appearance_theme_definition], 'appearance-reconciliation');
      ensure();
      if (o.typography.enabled) await this.reconcile(built.typography, editor_typography_definitions, 'typography-reconciliation');
      ensure();
      await this.observeForBootstrap(lease, generation);

      const definitions = [
        appearance_theme_definition,
        ...editor_typography_definitions,
        ...(this.languageEnabled ? [system_ui_locale_definition] : []),
        ...(this.mainOutputEnabled ? [main_output_language_definition] : []),
        ...(this.memoryPersonaEnabled ? MEMORY_PERSONA_DEFINITIONS : []),
        ...(o.commandBundle?.definitions ?? []),
      ];
      const registry = await staged('runtime-initialize-failed', 'registry', () => f.registry(definitions));
      const runtime = await staged('runtime-initialize-failed', 'runtime', () =>
        f.runtime({ registry, adapters, context: this.contextInForce, ...(o.commandBundle ? { commandBinder: o.commandBundle.binder } : {}) }),
      );
      record.runtime = runtime;
      await staged('runtime-initialize-failed', 'runtime-initialize', () => runtime.initialize());
      ensure();

      const coordinator = await staged('coordinator-start-failed', 'coordinator', () =>
        f.coordinator(runtime, host_stream_id, (code) => this.report(code, 'coordinator')),
      );
      record.coordinator = coordinator;
      const session = await staged('coordinator-start-failed', 'session', () => f.session(coordinator));
      record.session = session;
      const client = await staged('client-start-failed', 'client', () => f.client(session, (code) => this.report(code, 'client'), registry.resolveDefinition));
      record.client = client;
      record.clientOwnsSession = true;
      await staged('client-start-failed', 'client-start', () => client.start());
      ensure();

      await this.buildControllers(record, generation);
      ensure();
      await staged('controller-start-failed', 'appearance-controller', () => record.appearance?.start());
      await staged('controller-start-failed', 'typography-controller', () => record.typography?.start());
      await staged('controller-start-failed', 'language-ui-controller', () => {
        record.uiLocale?.start();
        record.mainOutput?.start();
      });
      ensure();

      const presence = (on: boolean) => ({ controller: on ? 'present' : 'absent', participation: 'not-participating' }) as const;
      this.snapshot = createHostSnapshot(
        'ready',
        {
          'appearance-theme': presence(!!record.appearance),
          'editor-typography': presence(!!record.typography),
          // The vertical's controllers are made per vault context; the domain is served from here on.
          'memory-retrieval': presence(this.memoryPersonaEnabled),
          persona: presence(this.memoryPersonaEnabled),
        },
        this.snapshot.authorities,
      );
      const handle: SettingsDomainHostHandle = Object.freeze({
        domains: Object.freeze(
          Object.fromEntries(Object.entries(this.snapshot.domains).map(([id, state]) => [id, state.controller])),
        ) as SettingsDomainHostHandle['domains'],
        getSnapshot: () => this.getSnapshot(),
        close: () => this.close(),
      });
      const held = [...this.held.entries()];
      this.held.clear();
      for (const [kind, apply] of held) this.project(kind, generation, apply);
      return { ok: true, status: 'ready', handle };
    } catch (error) {
      const stageError = error instanceof StageError ? error : new StageError('runtime-initialize-failed', 'runtime');
      return this.failBootstrap(stageError, record, generation, promotedUnread);
    }
  }

  private async buildControllers(record: BootstrapRecord, generation: number): Promise<void> {
    const o = this.options;
    const f = this.factories;
    const client = record.client!;
    const onProjectionError = () => this.report('controller-start-failed', 'projection');
    if (o.appearance.enabled) {
      record.appearance = await staged('controller-start-failed', 'appearance-controller', () =>
        f.appearanceController({
          client,
          applyPreference: (value) => this.project('appearance', generation, () => o.appearance.applyPreference(value)),
          onProjectionError,
        }),
      );
    }
    if (o.typography.enabled) {
      record.typography = await staged('controller-start-failed', 'typography-controller', () =>
        f.typographyController({
          client,
          applyPreferences: (value) => this.project('typography', generation, () => o.typography.applyPreferences(value)),
          onProjectionError,
        }),
      );
    }
    const language = o.languageOutput;
    if (!language?.enabled) return;
    const uiLocale = await staged('controller-start-failed', 'language-ui-controller', () =>
      f.uiLocaleController({ client, applyLocale: (value) => this.project('ui-locale', generation, () => language.applyUiLocale?.(value)), onProjectionError }),
    );
    record.uiLocale = uiLocale;
    const mainOutput = this.mainOutputEnabled
      ? await staged('controller-start-failed', 'language-ui-controller', () =>
          f.mainOutputController({
            client,
            applyLanguage: (value) => this.project('main-output', generation, () => language.applyMainOutput?.(value)),
            onProjectionError,
          }),
        )
      : undefined;
    record.mainOutput = mainOutput;
    const prism = await staged('controller-start-failed', 'language-prism-controller', () =>
      f.prismController({
        port: language.prismStatePort,
        applyState: (state: PrismLanguageState) => this.project('prism', generation, () => language.applyPrismState?.(state)),
        onProjectionError,
      }),
    );
    record.prism = prism;
    const locale: SystemUiLocale = readSystemUiLocalePreference(client.getSnapshot())?.locale ?? 'en';
    const initialized = await staged('controller-start-failed', 'language-prism-controller', () => prism.initialize(locale));
    if (!initialized.ok) throw new StageError('controller-start-failed', 'language-prism-controller');
    const bridge = await staged('controller-start-failed', 'language-bridge', () =>
      f.languageBridge({
        setUiLocale: (value) => uiLocale.setLocale(value),
        setPrismOutputLanguage: (value) => prism.selectLanguage(value),
        setPrismUserOverride: (value) => prism.setUserOverride(value),
        dismissPrismLanguageSync: () => prism.dismissSync(),
        syncPrismFromUiLocale: (value) => prism.syncFromUiLocale(value),
        resetPrismLanguage: (value) => prism.reset(value),
        ...(mainOutput ? { setMainOutputLanguage: (value: string) => mainOutput.setLanguage(value) } : {}),
      }),
    );
    if (!bridge) throw new StageError('controller-start-failed', 'language-bridge');
    record.bridge = bridge;
  }

  /** Rewrites each enabled setting from its typed record, so the legacy key matches it again. */
  private async reconcile(adapter: SettingStorageAdapter, definitions: readonly SettingDefinition[], stage: string): Promise<void> {
    const context = this.contextInForce;
    for (const definition of definitions) {
      const target = target_by_setting[definition.id]!;
      const authority = this.snapshot.authorities[target];
      if (authority === 'legacy-readable') continue;
      let done = false;
      try {
        if (authority === 'canonical-value') {
          const read = await adapter.read({ definition, context });
          if (read.ok && read.value.status === 'value' && validVerticalValue(definition, read.value.value) !== undefined) {
            done = (await adapter.write({ definition, context, value: read.value.value })).ok;
          }
        } else if (authority === 'canonical-deletion') {
          done = (await adapter.remove({ definition, context })).ok;
        }
      } catch {
        done = false;
      }
      if (!done) throw new StageError('reconciliation-failed', stage);
    }
  }

  private async failBootstrap(error: StageError, record: BootstrapRecord, generation: number, promotedUnread: boolean): Promise<HostStartResult> {
    this.report(error.code, error.stage);
    const current = () => !this.closed && generation === this.generation && this.snapshot.lifecycle === 'bootstrapping';
    if (promotedUnread && this.lease && current()) {
      const lease = this.lease;
      try {
        const observed = await this.inExclusive(() => this.readAuthorities(lease.document));
        if (current()) this.publishAuthorities(observed.authorities);
      } catch {
        if (current()) this.publishAuthorities(Object.fromEntries(settings_command_targets.map((target) => [target, 'unknown'])));
        this.report('authority-read-failed', 'authority-observation');
      }
    }
    const clean = await cleanUpBootstrap(record, () => this.report('cleanup-failed', 'cleanup'));
    if (!clean) this.poisoned = true;
    this.held.clear();
    if (current()) this.snapshot = createHostSnapshot('failed', {}, this.snapshot.authorities);
    const cleanup = this.poisoned ? 'failed' : 'clean';
    return { ok: false, error: this.closed ? 'host-closed' : error.code, cleanup };
  }

  /**
   * A controller's projection, taken only for the current generation. During the bootstrap the
   * latest one of each kind waits for ready; when ready, a kind applies only while its vertical runs.
   */
  private project(kind: ProjectionKind, generation: number, apply: () => void): void {
    if (generation !== this.generation || this.closed) return;
    // The UI is switched to the new vault's values in one step by the commit's publish.
    if (['preparing', 'prepared', 'committing', 'aborting'].includes(this.vaultPhase.kind)) return;
    const lifecycle = this.snapshot.lifecycle;
    if (lifecycle === 'bootstrapping') {
      this.held.set(kind, apply);
      return;
    }
    if (lifecycle !== 'ready') return;
    const running = kind === 'appearance' ? !!this.record.appearance : kind === 'typography' ? !!this.record.typography : this.languageEnabled;
    if (!running) return;
    try {
      apply();
    } catch {
      this.report('controller-start-failed', 'projection');
    }
  }

  /** Runs `work` after every earlier file access of the host; one failure does not stop the queue. */
  private inExclusive<T>(work: () => Promise<T>): Promise<T> {
    if (this.closed) return Promise.reject(new StageError('host-closed', 'authority-observation'));
    this.queued += 1;
    const run = this.exclusive.then(work, work).finally(() => {
      this.queued -= 1;
    });
    this.exclusive = run.catch(() => undefined);
    return run;
  }

  private async acquireLease(): Promise<DocumentLease> {
    if (this.closed) throw new StageError('host-closed', 'document-acquire');
    if (this.poisoned) throw new StageError('cleanup-failed', 'document-acquire');
    if (this.lease) return this.lease;
    if (!this.leaseAcquiring) {
      const acquiring = (async () => {
        let lease: DocumentLease;
        try {
          lease = await this.options.acquireDocument();
        } catch {
          throw new StageError('document-open-failed', 'document-acquire');
        }
        const doc = lease?.document as SettingsDocument | undefined;
        if (
          !doc ||
          typeof doc.get !== 'function' ||
          typeof doc.entries !== 'function' ||
          typeof doc.commit !== 'function' ||
          typeof lease.release !== 'function'
        ) {
          throw new StageError('document-open-failed', 'document-acquire');
        }
        this.lease = lease;
        return lease;
      })();
      this.leaseAcquiring = acquiring;
      acquiring.catch(() => {
        if (this.leaseAcquiring === acquiring) this.leaseAcquiring = null;
      });
    }
    return this.leaseAcquiring;
  }

  private async releaseLease(): Promise<void> {
    const lease = this.lease;
    this.lease = null;
    this.leaseAcquiring = null;
    this.adapters = null;
    if (!lease) return;
    try {
      await lease.release();
    } catch {
      this.poisoned = true;
      this.report('cleanup-failed', 'document-release');
    }
  }

  /** Reads the markers and typed records of the theme and typography settings. */
  private async readAuthorities(document: SettingsDocument): Promise<Observation> {
    const marker = async (key: string): Promise<MarkerObservation> => {
      try {
        const value = await document.get(key);
        return value === undefined ? 'absent' : value === 1 ? 'valid' : 'invalid';
      } catch {
        return 'unreadable';
      }
    };
    const record = async (definition: SettingDefinition): Promise<RecordObservation> => {
      const key = settingsDocumentValueKey(definition, this.contextInForce);
      if (key === undefined) throw new StageError('invalid-state-combination', 'authority-observation');
      let raw: unknown;
      try {
        raw = await document.get(key);
      } catch {
        return 'unreadable';
      }
      if (raw === undefined) return 'absent';
      if (decodeSettingsDeletionEnvelope(raw)) return 'valid-deletion';
      const envelope = decodeSettingsValueEnvelope(raw);
      return envelope && validVerticalValue(definition, envelope.value) !== undefined ? 'valid-value' : 'corrupt';
    };
    const themeMarker = await marker(appearance_theme_marker);
    const typographyMarker = await marker(editor_typography_marker);
    const authorities: Partial<Record<SettingsCommandTarget, DurableReadAuthority>> = {
      'appearance-theme-mode': classifySettingsDurableReadAuthority({ marker: themeMarker, canonical: await record(appearance_theme_definition) }),
    };
    for (const [field, target] of Object.entries(typography_targets) as [EditorTypographyField, SettingsCommandTarget][]) {
      authorities[target] = classifySettingsDurableReadAuthority({
        marker: typographyMarker,
        canonical: await record(typography_definition_by_field[field]),
      });
    }
    if (this.memoryPersonaEnabled) {
      for (const target of ['memory-retrieval-mode', 'persona-active', 'persona-resource'] as const) authorities[target] = 'canonical-value';
    }
    return { authorities, markers: { appearance: themeMarker, typography: typographyMarker } };
  }

  /** Reads the file once per generation (again only after a failed read). */
  private observeAuthorities(): Promise<void> {
    if (this.poisoned) return Promise.reject(new StageError('cleanup-failed', 'authority-observation'));
    if (this.observation && this.observation.generation === this.generation) return this.observation.promise;
    const generation = this.generation;
    const lifecycle = this.snapshot.lifecycle;
    const promise = (async () => {
      const lease = await this.acquireLease();
      let authorities;
      try {
        authorities = (await this.inExclusive(() => this.readAuthorities(lease.document))).authorities;
      } catch (error) {
        throw error instanceof StageError ? error : new StageError('authority-read-failed', 'authority-observation');
      }
      if (this.closed || generation !== this.generation || lifecycle !== this.snapshot.lifecycle) return;
      this.snapshot = createHostSnapshot(this.snapshot.lifecycle, this.snapshot.domains, { ...this.snapshot.authorities, ...authorities });
      const allLegacy = Object.values(authorities).every((authority) => authority === 'legacy-readable');
      if (allLegacy && this.snapshot.lifecycle === 'inactive') {
        await this.inExclusive(async () => {
          if (this.snapshot.lifecycle === 'inactive' && this.queued === 1 && !this.poisoned) await this.releaseLease();
        });
      }
    })();
    const entry = { generation, promise };
    this.observation = entry;
    promise.catch(() => {
      if (this.observation === entry) this.observation = null;
    });
    return promise;
  }

  /**
   * The snapshot a change is routed by. A host started only for verticals without a domain of
   * their own (language output, the vault rebind, commands) has no controller to route to, so
   * its changes take the roads of an inactive host over the same authorities.
   */
  private routingSnapshot(): SettingsDomainHostSnapshot {
    const current = this.snapshot;
    const noDomain = Object.values(current.domains).every((state) => state.controller === 'absent' && state.participation === 'not-participating');
    if (noDomain && (current.lifecycle === 'ready' || current.lifecycle === 'bootstrapping')) return createHostSnapshot('inactive', {}, current.authorities);
    return current;
  }

  async resolveCommandRoute(domain: SettingsDomainId, target: SettingsCommandTarget): Promise<RouteResolution> {
    let phase: 'initial' | 'after-shared-start' | 'after-authority-resolution' = 'initial';
    let awaitedStart = false;
    for (;;) {
      const decision = decideSettingsDomainCommandRoute({ snapshot: this.routingSnapshot(), domain, target, phase });
      if (!decision.ok) {
        if (['host-closed', 'invalid-domain', 'invalid-target', 'invalid-state-combination'].includes(decision.error)) return decision;
        return this.poisoned ? { ok: false, error: 'cleanup-failed' } : decision;
      }
      if (this.poisoned) return { ok: false, error: 'cleanup-failed' };
      switch (decision.route) {
        case 'controller':
        case 'plain-legacy':
        case 'safe-compatibility':
          return { ok: true, route: decision.route };
        case 'await-shared-start':
          if (awaitedStart || this.snapshot.lifecycle !== 'bootstrapping' || !this.started) return { ok: false, error: 'invalid-state-combination' };
          awaitedStart = true;
          await this.started;
          phase = 'after-shared-start';
          continue;
        case 'resolve-authority':
          if (phase === 'after-authority-resolution') return { ok: false, error: 'authority-unavailable' };
          try {
            await this.observeAuthorities();
          } catch (error) {
            if (this.closed) return { ok: false, error: 'host-closed' };
            const code = error instanceof StageError ? error.code : '';
            return { ok: false, error: ['document-open-failed', 'authority-read-failed', 'cleanup-failed'].includes(code) ? code : 'authority-unavailable' };
          }
          phase = 'after-authority-resolution';
      }
    }
  }

  private gate(): HostWriteResult | null {
    if (this.closed) return failure('host-closed', false);
    if (this.poisoned) return failure('cleanup-failed', false);
    return null;
  }

  /** A settings command through the window client; only a ready host has one. */
  executeCommand(settingId: string, input: SettingValue): Promise<SettingValue> {
    const client = this.record.client;
    if (this.closed || this.snapshot.lifecycle !== 'ready' || !client) return Promise.reject(new TypeError('Settings Runtime is unavailable.'));
    return client.executeCommand(settingId, input);
  }

  /** Runs a controller's setter; its write result becomes the host's answer. */
  private async throughController(
    controller: object | undefined,
    write: () => Promise<{ ok: true } | { ok: false; code: string; retryable: boolean }>,
  ): Promise<HostWriteResult> {
    const refused = this.gate();
    if (refused) return refused;
    if (this.snapshot.lifecycle !== 'ready' || !controller) return failure('runtime-not-ready', true);
    try {
      const result = await write();
      return result.ok ? { ok: true } : failure(result.code, result.retryable);
    } catch {
      return failure('write-failed', true);
    }
  }

  writeAppearanceController(mode: string): Promise<HostWriteResult> {
    if (validVerticalValue(appearance_theme_definition, mode) === undefined) return Promise.resolve(failure('invalid-value', false));
    const controller = this.record.appearance;
    return this.throughController(controller, () => controller!.setMode(mode));
  }

  writeTypographyController(field: EditorTypographyField, value: SettingValue): Promise<HostWriteResult> {
    const definition = typography_definition_by_field[field];
    if (!definition || validVerticalValue(definition, value) === undefined) return Promise.resolve(failure('invalid-value', false));
    const controller = this.record.typography;
    return this.throughController(controller, () => {
      if (field === 'editorFontSize') return controller!.setFontSize(value as number);
      if (field === 'editorLineHeight') return controller!.setLineHeight(value as number);
      return controller!.setSpellCheck(value as boolean);
    });
  }

  /** The adapters over the current lease, built once per lease over a view whose every call queues. */
  private async buildAdapters(lease?: DocumentLease): Promise<NonNullable<SettingsDomainHost['adapters']>> {
    const owned = lease ?? (await this.acquireLease());
    if (this.adapters?.lease === owned) return this.adapters;
    const guarded: SettingsDocument = {
      get: (key) => this.inExclusive(() => owned.document.get(key)),
      entries: () => this.inExclusive(() => owned.document.entries()),
      commit: (mutations) => this.inExclusive(() => owned.document.commit(mutations)),
      reloadFromDisk: () => this.inExclusive(() => owned.document.reloadFromDisk()),
    };
    const appearance = await staged('runtime-initialize-failed', 'appearance-adapter', () => this.factories.appearanceAdapter(guarded));
    const typography = await staged('runtime-initialize-failed', 'typography-adapter', () => this.factories.typographyAdapter(guarded));
    this.adapters = { lease: owned, document: guarded, appearance, typography };
    return this.adapters;
  }

  private async compatibilityAdapters(): Promise<NonNullable<SettingsDomainHost['adapters']> | HostWriteResult> {
    try {
      return await this.buildAdapters();
    } catch (error) {
      const code = error instanceof StageError ? error.code : '';
      return code === 'cleanup-failed' || code === 'host-closed' ? failure(code, false) : failure('adapter-unavailable', true);
    }
  }

  private applyProjection(generation: number, apply: () => void): void {
    if (generation !== this.generation || this.closed || this.snapshot.lifecycle === 'bootstrapping') return;
    try {
      apply();
    } catch {
      this.report('controller-start-failed', 'projection');
    }
  }

  async writeAppearanceCompatibility(mode: string): Promise<HostWriteResult> {
    if (validVerticalValue(appearance_theme_definition, mode) === undefined) return failure('invalid-value', false);
    const refused = this.gate();
    if (refused) return refused;
    const generation = this.generation;
    const adapters = await this.compatibilityAdapters();
    if ('ok' in adapters) return adapters;
    const adapter = adapters.appearance;
    const written = await adapter.write({ definition: appearance_theme_definition, context: this.contextInForce, value: mode });
    if (!written.ok) return failure('compatibility-write-failed', written.error.retryable);
    this.applyProjection(generation, () => this.options.appearance.applyPreference({ mode }));
    return { ok: true };
  }

  async writeTypographyCompatibility(field: EditorTypographyField, value: SettingValue): Promise<HostWriteResult> {
    const definition = typography_definition_by_field[field];
    if (!definition || validVerticalValue(definition, value) === undefined) return failure('invalid-value', false);
    const refused = this.gate();
    if (refused) return refused;
    const generation = this.generation;
    const adapters = await this.compatibilityAdapters();
    if ('ok' in adapters) return adapters;
    const adapter = adapters.typography;
    const current = {} as Record<EditorTypographyField, SettingValue>;
    for (const [name, target] of Object.entries(typography_targets) as [EditorTypographyField, SettingsCommandTarget][]) {
      const authority = this.snapshot.authorities[target];
      if (authority === 'invalid') return failure('invalid-value', false);
      if (authority === 'unknown') return failure('authority-read-failed', true);
      const own = typography_definition_by_field[name];
      const read = await adapter.read({ definition: own, context: this.contextInForce });
      if (!read.ok) return read.error.code === 'corrupt-data' ? failure('invalid-value', false) : failure('authority-read-failed', read.error.retryable);
      const stored = read.value.status === 'value' ? read.value.value : (own.defaultValue as SettingValue);
      if (validVerticalValue(own, stored) === undefined) return failure('invalid-value', false);
      current[name] = stored;
    }
    const written = await adapter.write({ definition, context: this.contextInForce, value });
    if (!written.ok) return failure('compatibility-write-failed', written.error.retryable);
    this.applyProjection(generation, () => this.options.typography.applyPreferences({ ...current, [field]: value }));
    return { ok: true };
  }

  // ---- the vault context: prepare, commit, abort, finalize ---------------------------------

  private sameToken(pending: PendingVaultContext, token: unknown): boolean {
    const given = token as VaultContextToken | null;
    return typeof given === 'object' && given !== null && given.requestId === pending.token.requestId && given.nonce === pending.token.nonce;
  }

  /** Moves the runtime to the vault of the request; the UI keeps the old values until the commit publishes. */
  async prepareVaultContext(request: { requestId: number; vaultId: string; personaSession?: unknown }): Promise<VaultContextAnswer> {
    if (!this.options.vaultContextRebindEnabled) return vault_failure('runtime-not-ready');
    if (this.vaultPoisoned) return vault_failure('poisoned');
    if (this.closed) return vault_failure('host-closed');
    const { requestId, vaultId } = request ?? ({} as never);
    if (!Number.isSafeInteger(requestId) || requestId <= 0 || !isSettingsTransportIdentifier(vaultId)) return vault_failure('hydrate-rejected');
    if (requestId <= this.lastVaultRequest) return { ok: true, status: 'superseded' };
    const runtime = this.record.runtime;
    if (this.vaultPhase.kind !== 'idle' || this.snapshot.lifecycle !== 'ready' || !runtime) return vault_failure('runtime-not-ready', true);

    this.lastVaultRequest = requestId;
    this.tokenCounter += 1;
    const generation = this.generation;
    const token: VaultContextToken = Object.freeze({ requestId, nonce: `${generation}:${this.tokenCounter}` });
    const anchor = this.contextInForce;
    const next: SettingsContext = Object.freeze({ ...anchor, vaultId });
    const pending: PendingVaultContext = { token, anchor, next, generation };
    this.vaultPhase = { kind: 'preparing', ...pending };
    const stillMine = () => this.vaultPhase.kind === 'preparing' && this.vaultPhase.token === token;
    const backToIdle = (answer: VaultContextAnswer) => {
      if (stillMine()) this.vaultPhase = { kind: 'idle' };
      return answer;
    };

    let projection: Readonly<Record<string, unknown>> = Object.freeze({});
    let controllers: VaultControllers | null = null;
    if (this.memoryPersonaEnabled) {
      const session = request.personaSession as PersonaSession | undefined;
      if (!session || session.vaultId !== vaultId || session.resources?.vaultId !== vaultId) return backToIdle(vault_failure('hydrate-rejected'));
      try {
        const { document } = await this.buildAdapters();
        const bundle = await promoteMemoryPersonaVault({ document, context: next, session });
        if (this.closed || generation !== this.generation) return backToIdle(vault_failure('host-closed'));
        projection = bundle as unknown as Readonly<Record<string, unknown>>;
        controllers = this.makeVaultControllers(vaultId, next, document, session, runtime);
      } catch {
        return backToIdle(vault_failure('hydrate-rejected', true));
      }
    }

    let switched;
    try {
      switched = await runtime.switchContext(next);
    } catch {
      return backToIdle(vault_failure('hydrate-rejected', true));
    }
    if (this.closed || generation !== this.generation) return backToIdle(vault_failure('host-closed'));
    if (!operational_statuses.has(switched.status)) {
      try {
        await runtime.switchContext(anchor);
      } catch {
        this.vaultPoisoned = true;
        this.vaultPhase = { kind: 'idle' };
        return vault_failure('poisoned');
      }
      return backToIdle(vault_failure('hydrate-rejected', true));
    }
    // Without the memory and persona vertical the vault brings no persona bundle of its own.
    this.vaultPhase = { kind: 'prepared', ...pending, projection, controllers };
    return { ok: true, status: 'prepared', token };
  }

  /** Publishes the prepared vault to the UI in one synchronous step; a failed publish must be aborted. */
  commitVaultContext(token: unknown, publish: unknown): VaultContextAnswer {
    if (this.vaultPoisoned) return vault_failure('poisoned');
    if (this.closed) return vault_failure('host-closed');
    const phase = this.vaultPhase;
    if (phase.kind !== 'prepared' || !this.sameToken(phase, token) || phase.generation !== this.generation) return vault_failure('stale-token');
    if (typeof publish !== 'function') return vault_failure('publish-failed');
    this.vaultPhase = { ...phase, kind: 'committing' };
    let published: boolean;
    try {
      const answer = publish(phase.projection);
      // A publish that answers a promise did not finish inside the commit.
      published = !(typeof answer === 'object' && answer !== null && typeof (answer as { then?: unknown }).then === 'function');
    } catch {
      published = false;
    }
    if (!published) {
      this.vaultPhase = { ...phase, kind: 'aborting', runtimeRestore: 'pending' };
      return vault_failure('publish-failed');
    }
    this.contextInForce = phase.next;
    this.vaultControllers = phase.controllers;
    if (phase.controllers) this.lastBundle = phase.projection as unknown as MemoryPersonaBundle;
    this.vaultPhase = { kind: 'idle' };
    return { ok: true, status: 'committed' };
  }

  /** Switches the runtime back to the context before the preparation; finalize ends the abort. */
  async abortVaultContext(token: unknown): Promise<VaultContextAnswer> {
    if (this.vaultPoisoned) return vault_failure('poisoned');
    if (this.closed) return vault_failure('host-closed');
    const phase = this.vaultPhase;
    if (!['prepared', 'committing', 'aborting'].includes(phase.kind)) return vault_failure('stale-token');
    const pending = phase as PendingVaultContext & { kind: string; runtimeRestore?: 'pending' | 'clean' | 'failed' };
    if (!this.sameToken(pending, token) || pending.generation !== this.generation) return vault_failure('stale-token');
    if (pending.runtimeRestore === 'clean') return { ok: true, status: 'restored-awaiting-finalize' };
    if (pending.runtimeRestore === 'failed') return vault_failure('restore-failed-awaiting-finalize');
    const base: PendingVaultContext = { token: pending.token, anchor: pending.anchor, next: pending.next, generation: pending.generation };
    this.vaultPhase = { kind: 'aborting', ...base, runtimeRestore: 'pending' };
    let restored: boolean;
    try {
      await this.record.runtime?.switchContext(pending.anchor);
      restored = this.record.runtime !== undefined;
    } catch {
      restored = false;
    }
    if (this.vaultPhase.kind !== 'aborting' || this.vaultPhase.token !== base.token) return vault_failure('stale-token');
    this.vaultPhase = { kind: 'aborting', ...base, runtimeRestore: restored ? 'clean' : 'failed' };
    if (!restored) return vault_failure('restore-failed-awaiting-finalize');
    this.contextInForce = pending.anchor;
    return { ok: true, status: 'restored-awaiting-finalize' };
  }

  /** Ends an abort; anything but a clean restore and a clean outcome poisons the vault context for the run. */
  finalizeAbortVaultContext(token: unknown, outcome: unknown): VaultContextAnswer {
    const phase = this.vaultPhase;
    if (phase.kind !== 'aborting' || !this.sameToken(phase, token)) {
      if (this.vaultPoisoned) return vault_failure('poisoned');
      if (this.closed) return vault_failure('host-closed');
      return vault_failure('stale-token');
    }
    if (outcome !== 'clean' || phase.runtimeRestore !== 'clean') {
      this.vaultPoisoned = true;
      this.vaultPhase = { kind: 'idle' };
      return vault_failure('poisoned');
    }
    this.contextInForce = phase.anchor;
    this.vaultPhase = { kind: 'idle' };
    return { ok: true, status: 'aborted' };
  }

  // ---- the memory and persona operations of the committed vault ------------------------------

  private makeVaultControllers(
    vaultId: string,
    context: SettingsContext,
    document: SettingsDocument,
    session: PersonaSession,
    runtime: NonNullable<BootstrapRecord['runtime']>,
  ): VaultControllers {
    const generation = this.generation;
    let made: VaultControllers | null = null;
    const isCurrent = () =>
      !this.closed &&
      generation === this.generation &&
      this.snapshot.lifecycle === 'ready' &&
      this.contextInForce.vaultId === vaultId &&
      this.vaultControllers === made;
    const applyBundle = (bundle: MemoryPersonaBundle) => {
      if (!isCurrent()) throw new Error('vault-context-stale');
      this.lastBundle = bundle;
      this.options.applyMemoryPersonaBundle?.(bundle);
    };
    const persona = new PersonaController({ runtime, document, context, session: session.resources, isCurrent, applyBundle });
    const memory = new MemoryRetrievalController({
      runtime,
      applyMemoryMode: (mode: MemoryRetrievalMode) => {
        const last = this.lastBundle;
        applyBundle(bundleOf(mode, last?.activePrompt ?? '', last?.systemPrompt ?? '', last?.personaAuthorityState ?? 'unbound'));
      },
      recoverBundle: () => persona.recover(),
    });
    made = Object.freeze({ vaultId, persona, memory });
    return made;
  }

  /** The committed vault's controllers for `vaultId`, or the refusal of the call. */
  private controllersFor(vaultId: string): VaultControllers | MemoryPersonaResult {
    const bound = this.contextInForce.vaultId;
    const serving = this.memoryPersonaEnabled && !this.closed && this.snapshot.lifecycle === 'ready';
    if (serving && bound === vaultId && this.vaultControllers?.vaultId === vaultId) return this.vaultControllers;
    if (!bound) return memoryPersonaFailure('vault-context-unbound');
    return memoryPersonaFailure(bound !== vaultId ? 'vault-context-stale' : 'authority-poisoned');
  }

  private async onControllers(vaultId: string, run: (controllers: VaultControllers) => Promise<MemoryPersonaResult>): Promise<MemoryPersonaResult> {
    const found = this.controllersFor(vaultId);
    if ('ok' in found) return found;
    try {
      return await run(found);
    } catch {
      return memoryPersonaFailure('authority-poisoned', false, 'changed-projection-stale');
    }
  }

  writeMemoryRetrievalMode = (vaultId: string, mode: string) => this.onControllers(vaultId, (c) => c.memory.setMode(mode));
  selectPersona = (vaultId: string, name: string) => this.onControllers(vaultId, (c) => c.persona.select(name));
  createPersona = (vaultId: string, name: string, content: string) => this.onControllers(vaultId, (c) => c.persona.create(name, content));
  duplicatePersona = (vaultId: string, source: string, target: string) => this.onControllers(vaultId, (c) => c.persona.duplicate(source, target));
  editPersona = (vaultId: string, name: string, content: string) => this.onControllers(vaultId, (c) => c.persona.edit(name, content));
  deletePersona = (vaultId: string, name: string) => this.onControllers(vaultId, (c) => c.persona.delete(name));
  renamePersona = (vaultId: string, from: string, to: string) => this.onControllers(vaultId, (c) => c.persona.rename(from, to));
  recoverPersona = (vaultId: string) => this.onControllers(vaultId, (c) => c.persona.recover());
  resetMemoryPersona = (vaultId: string) => this.onControllers(vaultId, (c) => c.persona.reset());

  close(): Promise<{ ok: true } | { ok: false; error: 'cleanup-failed' }> {
    if (this.closing) return this.closing;
    this.generation += 1;
    this.snapshot = createHostSnapshot('closed', {}, this.snapshot.authorities);
    this.closing = (async () => {
      await this.leaseAcquiring?.catch(() => undefined);
      if (this.drain) {
        try {
          await this.drain();
        } catch {
          this.poisoned = true;
          this.report('cleanup-failed', 'cleanup');
        }
      }
      await this.exclusive;
      if (!(await cleanUpBootstrap(this.record, () => this.report('cleanup-failed', 'cleanup')))) this.poisoned = true;
      await this.releaseLease();
      this.held.clear();
      return this.poisoned ? { ok: false as const, error: 'cleanup-failed' as const } : { ok: true as const };
    })();
    return this.closing;
  }
}
