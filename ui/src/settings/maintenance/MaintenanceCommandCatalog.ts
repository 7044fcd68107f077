// The catalog of maintenance commands the coordinator admits: each entry names its setting
// definition, its conflict unit, what it does, its cancel policy, its progress phases, its
// handler and how an earlier runtime's leftover receipt is settled.

import { inspectSettingDefinitionContract, type SettingDefinition } from '../typed';
import type { MaintenanceReceipt } from './NativeMaintenanceOperationPort';

export const MAINTENANCE_IDENTIFIER_PATTERN = /^[a-z][a-z0-9-]{0,63}$/;

export interface MaintenanceHandlerContext {
  readonly operationId: string;
  readonly token: { readonly runtimeEpoch: string; readonly contextGeneration: number; readonly expectedVaultId: string | null };
  readonly signal: AbortSignal;
  checkpoint(): Promise<void>;
  reportProgress(phaseCode: string, completedUnits: number, totalUnits: number): Promise<void>;
  runCritical<T>(mode: string, run: () => Promise<T>): Promise<T>;
}

export interface MaintenanceCommandEntry {
  readonly setting: SettingDefinition;
  readonly targetKind: string;
  readonly commandSemanticKey: string;
  readonly conflictsWith: readonly string[];
  readonly cancelPolicy: 'cancellable' | 'critical';
  readonly progressPhases: readonly string[];
  readonly handler: (context: MaintenanceHandlerContext, input: unknown) => Promise<{ code: string }>;
  readonly reconcile: (receipt: MaintenanceReceipt) => { code: string; retryable: boolean };
  readonly mapError?: (error: unknown) => { code: string; retryable: boolean };
}

export class MaintenanceCommandCatalogViolation extends Error {
  constructor(readonly issues: readonly string[]) {
    super(`Invalid maintenance command catalog: ${issues.join(', ')}`);
    this.name = 'MaintenanceCommandCatalogViolation';
  }
}

const isIdentifier = (value: unknown): value is string => typeof value === 'string' && MAINTENANCE_IDENTIFIER_PATTERN.test(value);

export class MaintenanceCommandCatalog {
  private readonly entries = new Map<string, MaintenanceCommandEntry>();

  constructor(entries: readonly MaintenanceCommandEntry[] = []) {
    const issues: string[] = [];
    const pairs = new Set<string>();
    for (const entry of entries) {
      const before = issues.length;
      const setting = entry.setting;
      if (inspectSettingDefinitionContract(setting).length > 0) issues.push('invalid-setting-definition');
      if (setting.kind !== 'command') issues.push('non-command-definition');
      if (setting.scope !== 'device' && setting.scope !== 'vault') issues.push('invalid-scope');
      if (this.entries.has(setting.id)) issues.push('duplicate-command');
      if (!isIdentifier(entry.targetKind)) issues.push('invalid-target-kind');
      if (!isIdentifier(entry.commandSemanticKey)) issues.push('invalid-semantic-key');
      const pair = `${entry.targetKind}\u0000${entry.commandSemanticKey}`;
      if (pairs.has(pair)) issues.push('duplicate-semantic-target');
      if (!Array.isArray(entry.conflictsWith) || !entry.conflictsWith.every(isIdentifier)) issues.push('invalid-conflict-target');
      const phases = Array.isArray(entry.progressPhases) ? entry.progressPhases : [];
      if (new Set(phases).size !== phases.length) issues.push('duplicate-progress-phase');
      if (!Array.isArray(entry.progressPhases) || !phases.every(isIdentifier)) issues.push('invalid-progress-phase');
      if (typeof entry.handler !== 'function') issues.push('invalid-handler');
      if (typeof entry.reconcile !== 'function') issues.push('invalid-reconciler');
      if (issues.length === before) {
        pairs.add(pair);
        this.entries.set(
          setting.id,
          Object.freeze({ ...entry, conflictsWith: Object.freeze([...entry.conflictsWith]), progressPhases: Object.freeze([...phases]) }),
        );
      }
    }
    if (issues.length > 0) throw new MaintenanceCommandCatalogViolation(issues);
  }

  get(settingId: string): MaintenanceCommandEntry | undefined {
    return this.entries.get(settingId);
  }

  list(): readonly MaintenanceCommandEntry[] {
    return [...this.entries.values()];
  }

  settingDefinitions(): readonly SettingDefinition[] {
    return this.list().map((entry) => entry.setting);
  }
}

export const EMPTY_MAINTENANCE_COMMAND_CATALOG = new MaintenanceCommandCatalog();
