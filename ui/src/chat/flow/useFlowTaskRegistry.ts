// The Flow registry for a view: joins the page's registry of this vault and key while mounted,
// and answers its runs and actions.

import { useEffect } from 'react';
import type { RemoteSettings } from '../../remote';
import { acquireFlowRegistry, cancelFlowRun, loadOlderFlowRuns, refreshFlowRegistry, useFlowRegistryStore } from './flowRegistryService';

export function useFlowTaskRegistry(settings: RemoteSettings, vaultPath: string | null) {
  const state = useFlowRegistryStore();
  const { apiKey, serverUrl } = settings;
  useEffect(() => acquireFlowRegistry({ apiKey, serverUrl, outputLanguage: settings.outputLanguage }, vaultPath), [apiKey, serverUrl, vaultPath]);
  return {
    runs: state.runs,
    alive: state.alive,
    settled: state.settled,
    summary: state.summary,
    isLoading: state.isLoading,
    isRefreshing: state.isRefreshing,
    error: state.error,
    lastUpdatedAt: state.lastUpdatedAt,
    hasOlder: state.hasOlder,
    now: state.now,
    highlighted: state.highlighted,
    stopping: state.stopping,
    actionError: state.actionError,
    refresh: refreshFlowRegistry,
    loadOlder: loadOlderFlowRuns,
    cancelRun: cancelFlowRun,
  };
}
