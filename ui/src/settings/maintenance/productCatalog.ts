// The two product maintenance commands: re-verifying the embedding index of the bound vault and
// clearing the search history durably. Both are settled as "retry-required" when an earlier
// runtime left them active. Adoption is one-way: once the embedding fence failed for good, the
// gate stays disabled for the run.

import { MAINTENANCE_COMMAND_IDS, type SettingDefinition, type SettingValue } from '../typed';
import { MaintenanceCommandCatalog, type MaintenanceHandlerContext } from './MaintenanceCommandCatalog';
import { clearSearchHistoryDurably } from './searchHistory';
import { createEmbeddingMaintenanceNativePort } from './embeddingMaintenancePort';
import { createEmbeddingReverifyAdapter } from './embeddingReverifyAdapter';

export interface MaintenanceAdoptionGate {
  isAvailable(): boolean;
  disable(): void;
  assertAvailable(): void;
}

export function createMaintenanceAdoptionGate(): MaintenanceAdoptionGate {
  let available = true;
  return {
    isAvailable: () => available,
    disable: () => {
      available = false;
    },
    assertAvailable: () => {
      if (!available) throw new Error('maintenance-adoption-unavailable');
    },
  };
}

/** Whether a failure of the embedding fence is one no retry will mend. */
export function isDeterministicEmbeddingRuntimeFailure(error: unknown): boolean {
  let text: string;
  if (error instanceof Error) text = error.message;
  else if (typeof error === 'string') text = error;
  else {
    try {
      text = JSON.stringify(error) ?? '';
    } catch {
      text = '';
    }
  }
  return text.includes('embedding-maintenance-operation-failed') || text.includes('embedding-maintenance-unavailable');
}

function commandDefinition(id: string, domain: string, scope: 'device' | 'vault', searchKeywords: readonly string[]): SettingDefinition {
  return {
    id,
    owner: 'Settings Infrastructure',
    domain,
    kind: 'command',
    scope,
    platforms: ['macos', 'windows', 'ios', 'linux'],
    applyMode: 'explicit',
    visibility: 'public',
    syncPolicy: 'not-applicable',
    searchKeywords,
    resetPolicy: 'not-applicable',
    introducedIn: '1.1.0',
    // The commands take no input: null passes, anything else has no value.
    validate: (value: SettingValue) => (value === null ? null : (undefined as unknown as SettingValue)),
  };
}

export interface ProductCatalogOptions {
  /** Defaults to the embedding re-verification over the native fence port. */
  readonly reverify?: (context: MaintenanceHandlerContext) => Promise<void>;
  /** Defaults to the durable clearing of the settings file's search history. */
  readonly clearHistory?: () => Promise<void>;
  readonly onDeterministicFailure?: (error: unknown) => void;
  readonly gate?: MaintenanceAdoptionGate;
}

const retry_required = () => ({ code: 'retry-required', retryable: true });

export function createMaintenanceProductCatalog(options: ProductCatalogOptions): MaintenanceCommandCatalog {
  const gate = options.gate ?? createMaintenanceAdoptionGate();
  return new MaintenanceCommandCatalog([
    {
      setting: commandDefinition(MAINTENANCE_COMMAND_IDS.embeddingReverify, 'maintenance', 'vault', ['embedding', 'vector', 'index', 'reverify']),
      targetKind: 'embedding-index',
      commandSemanticKey: 'reverify',
      conflictsWith: ['embedding-index'],
      cancelPolicy: 'cancellable',
      progressPhases: ['clearing-stat', 'scanning', 'complete'],
      handler: async (context) => {
        gate.assertAvailable();
        try {
          await (options.reverify ?? createEmbeddingReverifyAdapter(createEmbeddingMaintenanceNativePort()))(context);
        } catch (error) {
          if (isDeterministicEmbeddingRuntimeFailure(error)) {
            try {
              options.onDeterministicFailure?.(error);
            } catch {
              // the callback's own failure is ignored
            }
          }
          throw error;
        }
        return { code: 'reverified' };
      },
      reconcile: retry_required,
    },
    {
      setting: commandDefinition(MAINTENANCE_COMMAND_IDS.searchHistoryClear, 'privacy', 'device', ['search', 'history', 'privacy', 'clear']),
      targetKind: 'search-history',
      commandSemanticKey: 'clear',
      conflictsWith: ['search-history'],
      cancelPolicy: 'critical',
      progressPhases: ['clearing-history', 'verifying-history'],
      handler: async (context) => {
        gate.assertAvailable();
        await context.reportProgress('clearing-history', 0, 1);
        await context.runCritical('identity-bound', options.clearHistory ?? (() => clearSearchHistoryDurably()));
        await context.checkpoint();
        await context.reportProgress('verifying-history', 1, 1);
        return { code: 'cleared' };
      },
      reconcile: retry_required,
    },
  ]);
}
