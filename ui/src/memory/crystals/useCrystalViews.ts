// What the crystal views and the sidebar read of the crystal store, and the loads they ask for:
// the snapshot whenever the open vault changes while a view is shown, the archive when its tab
// is shown.

import { useEffect } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { knowledge_topology_tab, useAppStore } from '../../shell';
import { useCrystalStore } from './CrystalSnapshotService';

/** Loads the snapshot of the open vault now and at every vault change. */
export function useCrystalSnapshotLoad(): void {
  const vaultPath = useAppStore((s) => s.vaultPath);
  useEffect(() => {
    void useCrystalStore.getState().load();
  }, [vaultPath]);
}

/** Loads the archive list when the archive is shown (and again at a vault change). */
export function useArchivedCrystalsLoad(shown: boolean): void {
  const vaultPath = useAppStore((s) => s.vaultPath);
  useEffect(() => {
    if (shown) void useCrystalStore.getState().loadArchived();
  }, [shown, vaultPath]);
}

/** The counters the sidebar shows; null until the store is ready. */
export function useCrystalCounters(): { crystals: number; domains: number; today: number; resonance: number } | null {
  return useCrystalStore(
    useShallow((s) => (s.status === 'ready' ? { crystals: s.stats.total, domains: s.stats.domains, today: s.stats.today, resonance: s.resonanceToday } : null)),
  );
}

/**
 * Fetches the topology view's code ahead of its first opening, while the memory view that opens
 * it is shown: otherwise the press waits for that code before the domains are even asked for.
 * The editor loads the same module when the tab opens; a failure here only leaves that to it.
 */
export function preloadKnowledgeTopology(): void {
  void import('./topology/TopologyView').catch(() => undefined);
}

/** Opens the knowledge topology as an editor tab (or brings it forward). */
export function openKnowledgeTopology(): void {
  const store = useAppStore.getState();
  store.openTab(knowledge_topology_tab);
  store.setActiveFile(knowledge_topology_tab);
}
