// The Flow registry of one vault and key: the service's task list merged with the vault's pending
// runs and presentation records. It owns no timer; the page's service decides when to refresh.
//
// States of a refresh: idle → fetching (one at a time) → idle; a refresh asked for while one is
// fetching marks `again`, and exactly one more runs after it. The first page replaces the known
// service items; older pages are merged into them by run id. An error is kept for display while
// the list of the last good answer stays.

import type { RemoteSettings } from '../../remote';
import type { PendingRun } from '../loop/pendingRuns';
import type { FlowPresentationRecord } from './flowRecords';
import { aliveFlowRuns, mergeVaultScopedFlowRuns, settledFlowRuns, summarizeFlowRuns, type FlowRun, type FlowSummary } from './flowRuns';
import type { FlowTaskItem, FlowTaskPage } from './flowTaskList';

export interface FlowRegistryPorts {
  listPage(settings: RemoteSettings, options: { limit: number; cursor?: string | null }): Promise<FlowTaskPage>;
  cancel(settings: RemoteSettings, run: FlowRun): Promise<void>;
  pendingRuns(vaultPath: string): Promise<PendingRun[]>;
  records(vaultPath: string): Promise<FlowPresentationRecord[]>;
  now(): number;
}

export interface FlowRegistrySnapshot {
  readonly runs: readonly FlowRun[];
  readonly alive: readonly FlowRun[];
  readonly settled: readonly FlowRun[];
  readonly summary: FlowSummary;
  readonly isLoading: boolean;
  readonly isRefreshing: boolean;
  readonly error: string | null;
  readonly lastUpdatedAt: number | null;
  readonly hasOlder: boolean;
}

export const empty_flow_registry: FlowRegistrySnapshot = {
  runs: [],
  alive: [],
  settled: [],
  summary: { alive: 0, waiting: 0, settled: 0 },
  isLoading: false,
  isRefreshing: false,
  error: null,
  lastUpdatedAt: null,
  hasOlder: false,
};

export interface FlowRegistry {
  /** The vault's own view, with the service items known so far. */
  showLocal(): Promise<void>;
  refresh(): Promise<void>;
  loadOlder(): Promise<void>;
  cancelRun(runId: string): Promise<void>;
  snapshot(): FlowRegistrySnapshot;
  dispose(): void;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const hasKey = (settings: RemoteSettings) => typeof settings.apiKey === 'string' && settings.apiKey.trim() !== '';

export function createFlowRegistry(options: {
  ports: FlowRegistryPorts;
  settings: RemoteSettings;
  vaultPath: string | null;
  publish(snapshot: FlowRegistrySnapshot): void;
}): FlowRegistry {
  const { ports, settings, vaultPath } = options;
  let items: FlowTaskItem[] = [];
  let pending: PendingRun[] = [];
  let records: FlowPresentationRecord[] = [];
  let cursor: string | null = null;
  let error: string | null = null;
  let lastUpdatedAt: number | null = null;
  let fetched = false;
  let fetching: Promise<void> | null = null;
  let again = false;
  let disposed = false;
  let current: FlowRegistrySnapshot = empty_flow_registry;

  function publish(): void {
    if (disposed) return;
    if (!hasKey(settings) || !vaultPath) {
      current = empty_flow_registry;
    } else {
      const runs = mergeVaultScopedFlowRuns(items, pending, records, ports.now());
      current = {
        runs,
        alive: aliveFlowRuns(runs),
        settled: settledFlowRuns(runs),
        summary: summarizeFlowRuns(runs),
        isLoading: !fetched && fetching !== null,
        isRefreshing: fetching !== null,
        error,
        lastUpdatedAt,
        hasOlder: cursor !== null,
      };
    }
    options.publish(current);
  }

  async function readVault(): Promise<void> {
    if (!vaultPath) return;
    const [runs, kept] = await Promise.all([ports.pendingRuns(vaultPath).catch(() => []), ports.records(vaultPath).catch(() => [])]);
    pending = runs;
    records = kept;
  }

  async function fetchFirstPage(): Promise<void> {
    try {
      const page = await ports.listPage(settings, { limit: 100 });
      await readVault();
      items = page.items;
      cursor = page.next_cursor;
      error = null;
      lastUpdatedAt = ports.now();
    } catch (failure) {
      error = messageOf(failure);
      await readVault();
    } finally {
      fetched = true;
    }
  }

  function refresh(): Promise<void> {
    if (disposed) return Promise.resolve();
    // Without a key the list is empty and the service is not asked.
    if (!hasKey(settings) || !vaultPath) {
      publish();
      return Promise.resolve();
    }
    if (fetching) {
      again = true;
      return fetching;
    }
    fetching = (async () => {
      do {
        again = false;
        publish();
        await fetchFirstPage();
      } while (again && !disposed);
      fetching = null;
      publish();
    })();
    return fetching;
  }

  return {
    async showLocal() {
      await readVault();
      publish();
    },
    refresh,
    async loadOlder() {
      if (!hasKey(settings) || cursor === null || disposed) return;
      try {
        const page = await ports.listPage(settings, { limit: 100, cursor });
        const byId = new Map(items.map((item) => [item.run_id, item]));
        for (const item of page.items) byId.set(item.run_id, item);
        items = [...byId.values()];
        cursor = page.next_cursor;
        error = null;
      } catch (failure) {
        error = messageOf(failure);
      }
      publish();
    },
    async cancelRun(runId) {
      const run = current.runs.find((entry) => entry.run_id === runId);
      if (!run || !hasKey(settings)) return;
      await ports.cancel(settings, run);
      await refresh();
    },
    snapshot: () => current,
    dispose() {
      disposed = true;
    },
  };
}
