// The main entry's side of a vault switch while the rebind switch is on: the four steps that
// move the settings runtime, the maintenance coordinator and the embedding maintenance fence to
// the new vault, and the embedding handoff through which the embedding store of the new vault is
// opened with a maintenance token only once the fence is rebound to it.
//
// The entry keeps no lock. Request ids, prepare tokens, the maintenance context generation and
// the handoff keys let every late answer be recognised and discarded. Every failure of the fence
// disables the safe adoption for the rest of the run, so the store then opens without a token;
// a stale answer only moves on to the newer handoff.

import type { EmbeddingMaintenanceToken } from '../shell';
import type { GatewayStartResult, VaultContextAnswer, VaultContextToken } from './host';
import type { EmbeddingMaintenanceNativePort } from './maintenance/embeddingMaintenancePort';
import type { MaintenanceAdoptionGate } from './maintenance/productCatalog';

export type VaultContextResult =
  | {
      readonly ok: true;
      readonly status: 'inactive' | 'superseded' | 'prepared' | 'committed' | 'restored-awaiting-finalize' | 'aborted';
      readonly token?: unknown;
    }
  | { readonly ok: false; readonly error: string; readonly retryable: boolean; readonly code?: string };

export type HandoffSettlement =
  { readonly mode: 'authority'; readonly token: EmbeddingMaintenanceToken } | { readonly mode: 'legacy-once' | 'unavailable' | 'stale' };

interface HandoffKey {
  readonly runtimeEpoch: string;
  readonly requestId: number;
  readonly generation: number;
  readonly expectedVaultId: string;
  readonly vaultPath: string;
}

/** A deferred answer that settles once. */
class Handoff {
  settlement: HandoffSettlement | null = null;
  readonly settled: Promise<HandoffSettlement>;
  private resolve!: (settlement: HandoffSettlement) => void;

  constructor(readonly key: HandoffKey) {
    this.settled = new Promise((resolve) => (this.resolve = resolve));
  }

  settle(settlement: HandoffSettlement): void {
    if (this.settlement) return;
    this.settlement = settlement;
    this.resolve(settlement);
  }
}

/** A one-shot signal; raised once the transition it stands for ended. */
class Signal {
  raised = false;
  readonly promise: Promise<void>;
  private resolve!: () => void;

  constructor() {
    this.promise = new Promise((resolve) => (this.resolve = resolve));
  }

  raise(): void {
    this.raised = true;
    this.resolve();
  }
}

export interface VaultRebindGateway {
  prepareVaultContext(request: { requestId: number; vaultId: string; personaSession?: unknown }): Promise<VaultContextAnswer>;
  commitVaultContext(token: unknown, publish: unknown): Promise<VaultContextAnswer>;
  abortVaultContext(token: unknown): Promise<VaultContextAnswer>;
  finalizeAbortVaultContext(token: unknown, outcome: unknown): VaultContextAnswer;
}

export interface RebindMaintenance {
  readonly coordinator: {
    beginVaultRebind(requestId: number): Promise<{ ok: boolean; generation: number }>;
    finishVaultRebind(requestId: number, vaultId: string | null, poisoned?: boolean): Promise<{ ok: boolean; generation: number }>;
  };
  readonly runtimeEpoch: string;
  readonly gate: MaintenanceAdoptionGate;
  /** Present only with the safe adoption; the fence of the embedding store. */
  readonly fence: EmbeddingMaintenanceNativePort | null;
  /** The fence's runtime start; answers whether it started. */
  readonly fenceStarted: Promise<boolean>;
}

export interface VaultRebindOptions {
  readonly gateway: VaultRebindGateway | null;
  readonly gatewayStarted: () => Promise<GatewayStartResult>;
  readonly resolveIdentity: (vaultPath: string) => Promise<{ ok: true; vaultId: string } | { ok: false; error: string; retryable: boolean }>;
  readonly maintenance: RebindMaintenance | null;
  readonly safeAdoption: boolean;
  /** Whether the installation this belongs to is still the current one and open. */
  readonly isOpen: () => boolean;
  /** With the memory and persona vertical: the persona session of the vault being prepared. */
  readonly personaSession?: (vaultPath: string, vaultId: string) => unknown;
}

interface PendingContext {
  readonly vaultPath: string;
  readonly vaultId: string;
  readonly requestId: number;
  readonly generation?: number;
  handoff?: Handoff;
  abortHandoff?: Handoff;
}

const failure = (error: string, retryable: boolean, code?: string): VaultContextResult => ({ ok: false, error, retryable, ...(code ? { code } : {}) });
const textOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class VaultRebindEntry {
  private readonly pending = new Map<unknown, PendingContext>();
  private committed: { readonly path: string; readonly id: string } | null = null;

  /** The vault the last commit bound, or null before the first. */
  get committedVault(): { readonly path: string; readonly id: string } | null {
    return this.committed;
  }
  private current: Handoff | null = null;
  private transition = new Signal();
  private adoptionUnavailable = false;

  constructor(private readonly options: VaultRebindOptions) {
    // No rebind is running at start.
    this.transition.raise();
    if (!options.safeAdoption || !options.maintenance) this.adoptionUnavailable = true;
    void options.maintenance?.fenceStarted.then((started) => {
      if (!started) this.adoptionUnavailable = true;
    });
  }

  get adoptionAvailable(): boolean {
    return !this.adoptionUnavailable && this.options.maintenance?.gate.isAvailable() === true;
  }

  /** Disabling is one-way: the gate, the flag, and the fence told (its failure ignored). */
  disableAdoption(): void {
    const maintenance = this.options.maintenance;
    maintenance?.gate.disable();
    this.adoptionUnavailable = true;
    if (maintenance?.fence) void maintenance.fence.markUnavailable(maintenance.runtimeEpoch).catch(() => undefined);
  }

  private publishHandoff(key: HandoffKey): Handoff {
    this.current?.settle({ mode: 'stale' });
    const handoff = new Handoff(key);
    this.current = handoff;
    this.transition.raise();
    return handoff;
  }

  private async beginMaintenance(requestId: number): Promise<{ began: boolean; generation?: number }> {
    const maintenance = this.options.maintenance;
    if (!maintenance) return { began: false };
    let begin;
    try {
      begin = await maintenance.coordinator.beginVaultRebind(requestId);
    } catch {
      // A throwing coordinator counts as no answer: the rebind goes on without a fence.
      return { began: false };
    }
    if (!begin?.ok) return { began: false };
    this.current?.settle({ mode: 'stale' });
    this.current = null;
    this.transition.raise();
    this.transition = new Signal();
    if (!this.adoptionAvailable || !maintenance.fence) return { began: true };
    try {
      if (!(await maintenance.fenceStarted)) throw new Error('embedding-maintenance-unavailable');
      await maintenance.fence.beginRebind(maintenance.runtimeEpoch, begin.generation);
      return { began: true, generation: begin.generation };
    } catch {
      this.disableAdoption();
      return { began: true };
    }
  }

  private async finishMaintenance(requestId: number, vaultId: string | null, poisoned = false): Promise<{ ok: boolean; generation: number } | null> {
    try {
      return (await this.options.maintenance?.coordinator.finishVaultRebind(requestId, vaultId, poisoned)) ?? null;
    } catch {
      return null;
    }
  }

  /** Undoes what an ok maintenance begin started, for the vault that stays committed. */
  private async undo(requestId: number, generation: number | undefined): Promise<void> {
    const maintenance = this.options.maintenance!;
    const committed = this.committed;
    const handoff =
      generation !== undefined && committed
        ? this.publishHandoff({ runtimeEpoch: maintenance.runtimeEpoch, requestId, generation, expectedVaultId: committed.id, vaultPath: committed.path })
        : null;
    const finish = await this.finishMaintenance(requestId, committed?.id ?? null);
    if (generation === undefined) {
      this.transition.raise();
      return;
    }
    if (!finish?.ok || finish.generation !== generation || !maintenance.fence) {
      handoff?.settle({ mode: 'unavailable' });
      this.disableAdoption();
      return;
    }
    if (!committed) {
      this.transition.raise();
      return;
    }
    if (!handoff) {
      this.disableAdoption();
      return;
    }
    await this.finishFence(handoff);
  }

  /** Rebinds the fence to the committed vault and settles the handoff with its token. */
  private async finishFence(handoff: Handoff): Promise<void> {
    const maintenance = this.options.maintenance!;
    const committed = this.committed!;
    const token: EmbeddingMaintenanceToken = Object.freeze({
      runtimeEpoch: maintenance.runtimeEpoch,
      expectedContextGeneration: handoff.key.generation,
      expectedVaultId: committed.id,
    });
    const unchanged = () => this.options.isOpen() && this.current === handoff && this.committed === committed;
    try {
      await maintenance.fence!.finishRebind(token, committed.path);
    } catch (error) {
      if (!unchanged()) return handoff.settle({ mode: 'stale' });
      const text = textOf(error);
      if (text.includes('vault-context-stale')) return handoff.settle({ mode: 'stale' });
      if (text.includes('embedding-maintenance-operation-failed') || text.includes('embedding-maintenance-unavailable')) {
        handoff.settle({ mode: 'legacy-once' });
      } else handoff.settle({ mode: 'unavailable' });
      this.disableAdoption();
      return;
    }
    handoff.settle(unchanged() ? { mode: 'authority', token } : { mode: 'stale' });
  }

  async prepare(vaultPath: string, requestId: number): Promise<VaultContextResult> {
    const { began, generation } = await this.beginMaintenance(requestId);
    const undone = async (answer: VaultContextResult) => {
      if (began) await this.undo(requestId, generation);
      return answer;
    };
    const gateway = this.options.gateway;
    if (!gateway) return undone(failure('host-unavailable', true));
    const started = await this.options.gatewayStarted();
    if (!this.options.isOpen() || !started.ok || started.status !== 'ready') return undone(failure('host-unavailable', true));
    const identity = await this.options.resolveIdentity(vaultPath);
    if (!identity.ok) return undone(failure('identity-failed', identity.retryable, identity.error));
    if (!this.options.isOpen()) return undone(failure('host-closed', false));

    const personaSession = this.options.personaSession?.(vaultPath, identity.vaultId);
    const answer = await gateway.prepareVaultContext({ requestId, vaultId: identity.vaultId, ...(personaSession ? { personaSession } : {}) });
    if (!answer.ok || answer.status !== 'prepared') return undone(answer);
    const entry: PendingContext = { vaultPath, vaultId: identity.vaultId, requestId, ...(generation !== undefined ? { generation } : {}) };
    this.pending.set(answer.token, entry);
    const maintenance = this.options.maintenance;
    if (generation !== undefined && maintenance && this.adoptionAvailable) {
      entry.handoff = this.publishHandoff({ runtimeEpoch: maintenance.runtimeEpoch, requestId, generation, expectedVaultId: identity.vaultId, vaultPath });
    } else this.transition.raise();
    return answer;
  }

  async commit(token: unknown, publish: unknown): Promise<VaultContextResult> {
    const answer = await this.options.gateway!.commitVaultContext(token, publish);
    if (!answer.ok || answer.status !== 'committed') return answer;
    const entry = this.pending.get(token);
    this.pending.delete(token);
    if (!entry) return answer;
    this.committed = { path: entry.vaultPath, id: entry.vaultId };
    const finish = await this.finishMaintenance(entry.requestId, entry.vaultId);
    if (entry.handoff && this.current === entry.handoff && this.options.maintenance?.fence) {
      if (!finish?.ok || finish.generation !== entry.generation) {
        entry.handoff.settle({ mode: 'unavailable' });
        this.disableAdoption();
      } else await this.finishFence(entry.handoff);
    } else if (entry.generation !== undefined) {
      this.current?.settle({ mode: 'unavailable' });
      this.disableAdoption();
    }
    return answer;
  }

  async abort(token: unknown): Promise<VaultContextResult> {
    const entry = this.pending.get(token);
    const maintenance = this.options.maintenance;
    if (entry?.generation !== undefined && maintenance) {
      this.current?.settle({ mode: 'stale' });
      if (this.adoptionAvailable && this.committed) {
        entry.abortHandoff = this.publishHandoff({
          runtimeEpoch: maintenance.runtimeEpoch,
          requestId: entry.requestId,
          generation: entry.generation,
          expectedVaultId: this.committed.id,
          vaultPath: this.committed.path,
        });
      }
    }
    return this.options.gateway!.abortVaultContext(token);
  }

  async finalizeAbort(token: unknown, outcome: 'clean' | 'failed'): Promise<VaultContextResult> {
    const answer = this.options.gateway!.finalizeAbortVaultContext(token, outcome);
    const entry = this.pending.get(token);
    if (!entry) return answer;
    this.pending.delete(token);
    const failed = !answer.ok || outcome === 'failed';
    const finish = await this.finishMaintenance(entry.requestId, this.committed?.id ?? null, failed);
    const handoff = entry.abortHandoff;
    if (handoff && this.current === handoff) {
      if (failed || !finish?.ok || finish.generation !== entry.generation || !this.options.maintenance?.fence) {
        handoff.settle({ mode: 'unavailable' });
        this.disableAdoption();
      } else await this.finishFence(handoff);
    } else if (entry.generation !== undefined) {
      this.current?.settle({ mode: 'unavailable' });
      this.disableAdoption();
    }
    return answer;
  }

  private acceptable(handoff: Handoff, settlement: HandoffSettlement): boolean {
    const key = handoff.key;
    const maintenance = this.options.maintenance;
    if (!this.options.isOpen() || !maintenance || this.current !== handoff) return false;
    if (this.committed?.path !== key.vaultPath || this.committed.id !== key.expectedVaultId || maintenance.runtimeEpoch !== key.runtimeEpoch) return false;
    if (settlement.mode === 'authority') {
      const token = settlement.token;
      return (
        maintenance.gate.isAvailable() &&
        token.runtimeEpoch === key.runtimeEpoch &&
        token.expectedContextGeneration === key.generation &&
        token.expectedVaultId === key.expectedVaultId
      );
    }
    return settlement.mode === 'legacy-once' && !maintenance.gate.isAvailable();
  }

  /** A handoff newer than `seen` for the path, waiting for a running transition when needed. */
  private async newer(seen: ReadonlySet<Handoff>, vaultPath: string): Promise<Handoff | null> {
    const pick = () => (this.current && !seen.has(this.current) && this.current.key.vaultPath === vaultPath ? this.current : null);
    const found = pick();
    if (found || this.transition.raised) return found;
    await this.transition.promise;
    return pick();
  }

  async openAfterHandoff<T>(vaultPath: string, open: (token?: EmbeddingMaintenanceToken) => Promise<T>): Promise<T> {
    if (!this.options.safeAdoption) return open(undefined);
    if (!this.options.isOpen()) throw new Error('embedding-handoff-unavailable');
    let handoff = this.current;
    if (!handoff && this.committed?.path === vaultPath && !this.transition.raised) {
      await this.transition.promise;
      handoff = this.current;
    }
    if (!handoff || handoff.key.vaultPath !== vaultPath) {
      if (this.adoptionUnavailable) return open(undefined);
      throw new Error('embedding-handoff-unavailable');
    }
    const seen = new Set<Handoff>();
    for (;;) {
      if (seen.has(handoff)) throw new Error('vault-context-stale');
      seen.add(handoff);
      const settlement = await handoff.settled;
      if (!this.acceptable(handoff, settlement)) {
        const next = await this.newer(seen, vaultPath);
        if (!next) throw new Error(settlement.mode === 'unavailable' ? 'embedding-handoff-unavailable' : 'vault-context-stale');
        handoff = next;
        continue;
      }
      let result: T;
      try {
        result = await open(settlement.mode === 'authority' ? settlement.token : undefined);
      } catch (error) {
        if (!textOf(error).includes('vault-context-stale')) throw error;
        const next = await this.newer(seen, vaultPath);
        if (!next) throw error;
        handoff = next;
        continue;
      }
      if (this.acceptable(handoff, settlement)) return result;
      const next = await this.newer(seen, vaultPath);
      if (!next) throw new Error('vault-context-stale');
      handoff = next;
    }
  }

  close(): void {
    this.current?.settle({ mode: 'unavailable' });
    this.transition.raise();
  }
}

export type { VaultContextToken };
