// The vertical gateway: the one object the main entry talks to. It wraps the host in a queue so
// that changes run one at a time in call order, and it admits no second change while a legacy
// write (which runs outside the queue) is still saving.

import { typography_definition_by_field, validateAppearanceThemeMode, type EditorTypographyField } from '../domains';
import type { SettingValue } from '../typed';
import { typography_targets, type SettingsCommandTarget } from './routeDecision';
import { isSettingsTransportIdentifier } from './transportIdentifier';
import { SettingsDomainHost, type HostWriteResult, type SettingsDomainHostOptions, type VaultContextAnswer } from './SettingsDomainHost';
import { memoryPersonaFailure, type MemoryPersonaResult } from '../memoryPersona';

export type GatewayWriteResult =
  | { readonly ok: true; readonly route: 'controller' | 'plain-legacy' | 'safe-compatibility' }
  | { readonly ok: false; readonly error: string; readonly retryable: boolean };

export type GatewayStartResult =
  { readonly ok: true; readonly status: 'ready' | 'inactive' } | { readonly ok: false; readonly error: string; readonly cleanup: 'clean' | 'failed' };

export type LegacyWrite = () => unknown;

const retryable_route_errors: ReadonlySet<string> = new Set([
  'authority-unavailable',
  'document-open-failed',
  'authority-read-failed',
  'runtime-not-ready',
  'write-failed',
  'adapter-unavailable',
  'compatibility-write-failed',
  'legacy-callback-in-flight',
]);

const refused = (error: string, retryable: boolean): GatewayWriteResult => ({ ok: false, error, retryable });

export class SettingsDomainVerticalGateway {
  private queue: Promise<unknown> = Promise.resolve();
  private legacyInFlight = false;
  private closed = false;
  private closeFailed = false;
  private poisoned = false;
  private starting: Promise<GatewayStartResult> | null = null;
  private closing: Promise<{ ok: true } | { ok: false; error: 'cleanup-failed' }> | null = null;

  constructor(readonly host: SettingsDomainHost) {
    if (!host.registerCommandDrain(() => this.queue)) throw new TypeError('Invalid settings Gateway drain state.');
  }

  getSnapshot() {
    return this.host.getSnapshot();
  }

  private enqueue<T>(work: () => Promise<T>): Promise<T> {
    const run = this.queue.then(work, work);
    this.queue = run.catch(() => undefined);
    return run;
  }

  start(): Promise<GatewayStartResult> {
    if (this.closed) return Promise.resolve({ ok: false, error: 'host-closed', cleanup: this.closeFailed ? 'failed' : 'clean' });
    if (this.poisoned) return Promise.resolve({ ok: false, error: 'cleanup-failed', cleanup: 'failed' });
    if (this.legacyInFlight) return Promise.resolve({ ok: false, error: 'legacy-callback-in-flight', cleanup: 'clean' });
    if (this.starting) return this.starting;
    const starting = this.enqueue(async (): Promise<GatewayStartResult> => {
      const result = await this.host.start();
      if (result.ok) return { ok: true, status: result.status };
      if (result.cleanup === 'failed') this.poisoned = true;
      else if (result.error === 'host-closed') this.closed = true;
      else if (this.starting === starting) this.starting = null;
      return { ok: false, error: result.error, cleanup: result.cleanup };
    });
    this.starting = starting;
    return starting;
  }

  private gate(): GatewayWriteResult | null {
    if (this.closed) return refused('host-closed', false);
    if (this.poisoned) return refused('cleanup-failed', false);
    if (this.legacyInFlight) return refused('legacy-callback-in-flight', true);
    return null;
  }

  private fromHost(result: HostWriteResult, route: 'controller' | 'safe-compatibility'): GatewayWriteResult {
    if (result.ok) return { ok: true, route };
    if (result.error === 'cleanup-failed') this.poisoned = true;
    return result;
  }

  private write(
    domain: 'appearance-theme' | 'editor-typography',
    target: SettingsCommandTarget,
    legacy: LegacyWrite,
    viaController: () => HostWriteResult | Promise<HostWriteResult>,
    viaCompatibility: () => Promise<HostWriteResult>,
  ): Promise<GatewayWriteResult> {
    const early = this.gate();
    if (early) return Promise.resolve(early);
    if (!this.starting) void this.start();
    const queued = this.enqueue(async (): Promise<GatewayWriteResult | LegacyHandoff> => {
      const again = this.gate();
      if (again) return again;
      try {
        let route;
        try {
          route = await this.host.resolveCommandRoute(domain, target);
        } catch {
          return refused('authority-read-failed', true);
        }
        if (!route.ok) {
          if (route.error === 'cleanup-failed') this.poisoned = true;
          return refused(route.error, retryable_route_errors.has(route.error));
        }
        if (route.route === 'controller') return this.fromHost(await viaController(), 'controller');
        if (route.route === 'safe-compatibility') return this.fromHost(await viaCompatibility(), 'safe-compatibility');
        return this.runLegacy(legacy);
      } catch {
        return refused('write-failed', true);
      }
    });
    // A legacy write leaves the queue at once; its caller still waits for it to settle.
    return queued.then((answer) => (answer instanceof LegacyHandoff ? answer.finished : answer));
  }

  /** Marks a legacy write running; the marker keeps every other change out until it settled. */
  private runLegacy(legacy: LegacyWrite): LegacyHandoff {
    this.legacyInFlight = true;
    let settled: Promise<GatewayWriteResult>;
    try {
      settled = Promise.resolve(legacy()).then(
        (): GatewayWriteResult => ({ ok: true, route: 'plain-legacy' }),
        (): GatewayWriteResult => refused('write-failed', true),
      );
    } catch {
      settled = Promise.resolve(refused('write-failed', true));
    }
    const finished = settled.finally(() => {
      this.legacyInFlight = false;
    });
    return new LegacyHandoff(finished);
  }

  writeAppearanceThemePreference(mode: string, legacy: LegacyWrite): Promise<GatewayWriteResult> {
    try {
      validateAppearanceThemeMode(mode);
    } catch {
      return Promise.resolve(refused('invalid-value', false));
    }
    if (typeof legacy !== 'function') return Promise.resolve(refused('invalid-value', false));
    return this.write(
      'appearance-theme',
      'appearance-theme-mode',
      legacy,
      () => this.host.writeAppearanceController(mode),
      () => this.host.writeAppearanceCompatibility(mode),
    );
  }

  writeEditorTypographyPreference(field: string, value: SettingValue, legacy: LegacyWrite): Promise<GatewayWriteResult> {
    if (!Object.prototype.hasOwnProperty.call(typography_targets, field)) return Promise.resolve(refused('unknown-setting', false));
    const typographyField = field as EditorTypographyField;
    try {
      typography_definition_by_field[typographyField].validate?.(value);
    } catch {
      return Promise.resolve(refused('invalid-value', false));
    }
    if (typeof legacy !== 'function') return Promise.resolve(refused('invalid-value', false));
    return this.write(
      'editor-typography',
      typography_targets[typographyField],
      legacy,
      () => this.host.writeTypographyController(typographyField, value),
      () => this.host.writeTypographyCompatibility(typographyField, value),
    );
  }

  /** Runs one vault-context step of the host in the queue, unless the gateway is closed or poisoned. */
  private vaultStep(step: () => VaultContextAnswer | Promise<VaultContextAnswer>): Promise<VaultContextAnswer> {
    const refusal = (): VaultContextAnswer | null =>
      this.closed ? { ok: false, error: 'host-closed', retryable: false } : this.poisoned ? { ok: false, error: 'poisoned', retryable: false } : null;
    const early = refusal();
    if (early) return Promise.resolve(early);
    return this.enqueue(async () => refusal() ?? step());
  }

  /** One memory or persona operation of the committed vault, in the queue like every change. */
  private personaStep(step: () => Promise<MemoryPersonaResult>): Promise<MemoryPersonaResult> {
    const refusal = () => (this.closed || this.poisoned ? memoryPersonaFailure('authority-poisoned') : null);
    const early = refusal();
    if (early) return Promise.resolve(early);
    return this.enqueue(async () => refusal() ?? step());
  }

  writeMemoryRetrievalMode = (vaultId: string, mode: string) => this.personaStep(() => this.host.writeMemoryRetrievalMode(vaultId, mode));
  selectPersona = (vaultId: string, name: string) => this.personaStep(() => this.host.selectPersona(vaultId, name));
  createPersona = (vaultId: string, name: string, content: string) => this.personaStep(() => this.host.createPersona(vaultId, name, content));
  duplicatePersona = (vaultId: string, source: string, target: string) => this.personaStep(() => this.host.duplicatePersona(vaultId, source, target));
  editPersona = (vaultId: string, name: string, content: string) => this.personaStep(() => this.host.editPersona(vaultId, name, content));
  deletePersona = (vaultId: string, name: string) => this.personaStep(() => this.host.deletePersona(vaultId, name));
  renamePersona = (vaultId: string, from: string, to: string) => this.personaStep(() => this.host.renamePersona(vaultId, from, to));
  recoverPersona = (vaultId: string) => this.personaStep(() => this.host.recoverPersona(vaultId));
  resetMemoryPersona = (vaultId: string) => this.personaStep(() => this.host.resetMemoryPersona(vaultId));

  /** A settings command, in the queue like every change. */
  executeCommand(settingId: string, input: SettingValue): Promise<SettingValue> {
    if (this.closed) return Promise.reject(new TypeError('Settings Runtime is unavailable.'));
    return this.enqueue(() => this.host.executeCommand(settingId, input));
  }

  prepareVaultContext(request: { requestId: number; vaultId: string; personaSession?: unknown }): Promise<VaultContextAnswer> {
    return this.vaultStep(() => this.host.prepareVaultContext(request));
  }

  commitVaultContext(token: unknown, publish: unknown): Promise<VaultContextAnswer> {
    return this.vaultStep(() => this.host.commitVaultContext(token, publish));
  }

  abortVaultContext(token: unknown): Promise<VaultContextAnswer> {
    return this.vaultStep(() => this.host.abortVaultContext(token));
  }

  /** Outside the queue: an abort must be able to end even while other steps wait. */
  finalizeAbortVaultContext(token: unknown, outcome: unknown): VaultContextAnswer {
    return this.host.finalizeAbortVaultContext(token, outcome);
  }

  close(): Promise<{ ok: true } | { ok: false; error: 'cleanup-failed' }> {
    this.closed = true;
    this.closing ??= this.host.close().then((result) => {
      if (!result.ok) {
        this.poisoned = true;
        this.closeFailed = true;
      }
      return result;
    });
    return this.closing;
  }
}

/** Carries a running legacy write out of the queue to its caller. */
class LegacyHandoff {
  constructor(readonly finished: Promise<GatewayWriteResult>) {}
}

export type CreateGatewayResult =
  { readonly ok: true; readonly gateway: SettingsDomainVerticalGateway } | { readonly ok: false; readonly error: 'invalid-state-combination' };

export function createSettingsDomainVerticalGateway(options: SettingsDomainHostOptions): CreateGatewayResult {
  const context = options?.context;
  if (!context || typeof options.acquireDocument !== 'function' || !isSettingsTransportIdentifier(context.deviceId)) {
    return { ok: false, error: 'invalid-state-combination' };
  }
  for (const id of [context.accountId, context.vaultId, context.sessionId]) {
    if (id !== undefined && !isSettingsTransportIdentifier(id)) return { ok: false, error: 'invalid-state-combination' };
  }
  // The account's two ports come together or not at all, and with them the apply function.
  const language = options.languageOutput;
  const accountParts = [language?.mainOutputAccountPort, language?.mainOutputCachePort, language?.applyMainOutput].filter((part) => part !== undefined);
  if (accountParts.length !== 0 && accountParts.length !== 3) return { ok: false, error: 'invalid-state-combination' };
  const host = new SettingsDomainHost(options);
  try {
    return { ok: true, gateway: new SettingsDomainVerticalGateway(host) };
  } catch {
    void host.close();
    return { ok: false, error: 'invalid-state-combination' };
  }
}

export { isSettingsTransportIdentifier } from './transportIdentifier';
