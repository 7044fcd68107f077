// The settings domain host: decides, for every theme or typography change, which road it takes,
// and owns the settings file lease the compatibility writes use.
//
// In the shipped configuration nothing is enabled and the host stays inactive: the first change
// reads the two migration markers and the four typed keys once; a file without typed records
// releases the lease again and every change runs the caller's legacy write, while a typed record
// that a build with the vertical on left behind makes its setting's changes write the record and
// the legacy key together. The typed runtime behind an enabled vertical is not part of this build:
// a start with a vertical enabled fails open with "runtime-initialize-failed", the host stays
// without controllers and changes keep taking the legacy or compatibility road.

import {
  appearance_theme_definition,
  appearance_theme_marker,
  editor_typography_marker,
  typography_definition_by_field,
  validVerticalValue,
  AppearanceThemeCompatibilityAdapter,
  EditorTypographyCompatibilityAdapter,
  type EditorTypographyField,
} from '../domains';
import { decodeSettingsDeletionEnvelope, decodeSettingsValueEnvelope, settingsDocumentValueKey, type SettingsContext, type SettingsDocument, type SettingDefinition, type SettingValue } from '../typed';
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
  typography_targets,
} from './routeDecision';

export interface DocumentLease {
  readonly document: SettingsDocument;
  readonly release: () => void | Promise<void>;
}

export interface SettingsDomainHostOptions {
  readonly context: SettingsContext;
  readonly appearance: { readonly enabled: boolean; readonly applyPreference: (value: { mode: string }) => void };
  readonly typography: { readonly enabled: boolean; readonly applyPreferences: (value: Record<EditorTypographyField, SettingValue>) => void };
  readonly languageOutputEnabled?: boolean;
  readonly memoryPersonaEnabled?: boolean;
  readonly vaultContextRebindEnabled?: boolean;
  readonly acquireDocument: () => DocumentLease | Promise<DocumentLease>;
  readonly onDiagnostic?: (diagnostic: { code: string; stage: string; generation: number }) => void;
}

export type HostWriteResult = { readonly ok: true } | { readonly ok: false; readonly error: string; readonly retryable: boolean };
export type HostStartResult =
  | { readonly ok: true; readonly status: 'inactive' }
  | { readonly ok: false; readonly error: string; readonly cleanup: 'clean' | 'failed' };
export type RouteResolution = { readonly ok: true; readonly route: 'controller' | 'plain-legacy' | 'safe-compatibility' } | { readonly ok: false; readonly error: string };

class StageError {
  constructor(
    readonly code: string,
    readonly stage: string,
  ) {}
}


const failure = (error: string, retryable: boolean): HostWriteResult => ({ ok: false, error, retryable });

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

  constructor(private readonly options: SettingsDomainHostOptions) {}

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
    return o.appearance.enabled || o.typography.enabled || !!o.languageOutputEnabled || !!o.memoryPersonaEnabled || !!o.vaultContextRebindEnabled;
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
    this.generation += 1;
    this.snapshot = createHostSnapshot('failed', {}, this.snapshot.authorities);
    this.report('runtime-initialize-failed', 'runtime');
    return Promise.resolve({ ok: false, error: 'runtime-initialize-failed', cleanup: 'clean' });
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
        if (!doc || typeof doc.get !== 'function' || typeof doc.entries !== 'function' || typeof doc.commit !== 'function' || typeof lease.release !== 'function') {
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
    if (!lease) return;
    try {
      await lease.release();
    } catch {
      this.poisoned = true;
      this.report('cleanup-failed', 'document-release');
    }
  }

  /** Reads the markers and typed records of the theme and typography settings. */
  private async readAuthorities(document: SettingsDocument): Promise<Partial<Record<SettingsCommandTarget, DurableReadAuthority>>> {
    const marker = async (key: string): Promise<MarkerObservation> => {
      try {
        const value = await document.get(key);
        return value === undefined ? 'absent' : value === 1 ? 'valid' : 'invalid';
      } catch {
        return 'unreadable';
      }
    };
    const record = async (definition: SettingDefinition): Promise<RecordObservation> => {
      const key = settingsDocumentValueKey(definition, this.options.context);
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
    return authorities;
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
        authorities = await this.inExclusive(() => this.readAuthorities(lease.document));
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

  async resolveCommandRoute(domain: SettingsDomainId, target: SettingsCommandTarget): Promise<RouteResolution> {
    let phase: 'initial' | 'after-authority-resolution' = 'initial';
    for (;;) {
      const decision = decideSettingsDomainCommandRoute({ snapshot: this.snapshot, domain, target, phase });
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
          // No bootstrap ever runs in this build, so nothing is ever shared.
          return { ok: false, error: 'invalid-state-combination' };
        case 'resolve-authority':
          if (phase !== 'initial') return { ok: false, error: 'authority-unavailable' };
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

  writeAppearanceController(mode: string): HostWriteResult {
    if (validVerticalValue(appearance_theme_definition, mode) === undefined) return failure('invalid-value', false);
    return this.gate() ?? failure('runtime-not-ready', true);
  }

  writeTypographyController(field: EditorTypographyField, value: SettingValue): HostWriteResult {
    const definition = typography_definition_by_field[field];
    if (!definition || validVerticalValue(definition, value) === undefined) return failure('invalid-value', false);
    return this.gate() ?? failure('runtime-not-ready', true);
  }

  private async compatibilityDocument(): Promise<SettingsDocument | HostWriteResult> {
    try {
      const lease = await this.acquireLease();
      // Every call of the adapters runs in the host's exclusive queue.
      return {
        get: (key) => this.inExclusive(() => lease.document.get(key)),
        entries: () => this.inExclusive(() => lease.document.entries()),
        commit: (mutations) => this.inExclusive(() => lease.document.commit(mutations)),
        reloadFromDisk: () => this.inExclusive(() => lease.document.reloadFromDisk()),
      };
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
    const document = await this.compatibilityDocument();
    if ('ok' in document) return document;
    const adapter = new AppearanceThemeCompatibilityAdapter(document);
    const written = await adapter.write({ definition: appearance_theme_definition, context: this.options.context, value: mode });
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
    const document = await this.compatibilityDocument();
    if ('ok' in document) return document;
    const adapter = new EditorTypographyCompatibilityAdapter(document);
    const current = {} as Record<EditorTypographyField, SettingValue>;
    for (const [name, target] of Object.entries(typography_targets) as [EditorTypographyField, SettingsCommandTarget][]) {
      const authority = this.snapshot.authorities[target];
      if (authority === 'invalid') return failure('invalid-value', false);
      if (authority === 'unknown') return failure('authority-read-failed', true);
      const own = typography_definition_by_field[name];
      const read = await adapter.read({ definition: own, context: this.options.context });
      if (!read.ok) return read.error.code === 'corrupt-data' ? failure('invalid-value', false) : failure('authority-read-failed', read.error.retryable);
      const stored = read.value.status === 'value' ? read.value.value : (own.defaultValue as SettingValue);
      if (validVerticalValue(own, stored) === undefined) return failure('invalid-value', false);
      current[name] = stored;
    }
    const written = await adapter.write({ definition, context: this.options.context, value });
    if (!written.ok) return failure('compatibility-write-failed', written.error.retryable);
    this.applyProjection(generation, () => this.options.typography.applyPreferences({ ...current, [field]: value }));
    return { ok: true };
  }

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
      await this.releaseLease();
      return this.poisoned ? { ok: false as const, error: 'cleanup-failed' as const } : { ok: true as const };
    })();
    return this.closing;
  }
}
