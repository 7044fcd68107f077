// The page's Flow registry: one for the open vault and key, shared by the sidebar's Flow card and
// the Flow panel, started by the first view that needs it and stopped after the last one leaves.
// It polls every 5 s while a run is alive and every 20 s otherwise, only while the page is
// visible; becoming visible, coming back online and a changed presentation record of this vault
// refresh it at once. The views' clock ticks every 15 s.

import { create } from 'zustand';
import type { RemoteSettings } from '../../remote';
import { normalizeUiPath } from '../../shell';
import { createFlowRegistry, empty_flow_registry, type FlowRegistry, type FlowRegistryPorts, type FlowRegistrySnapshot } from './flowRegistry';
import { FLOW_PRESENTATION_CHANGED_EVENT, listFlowPresentationRecords } from './flowRecords';
import { listPendingRuns } from './pendingRunFiles';
import { cancelFlowTaskRun, listFlowTaskRuns } from './flowTaskList';

export const FLOW_POLL_ALIVE_MS = 5_000;
export const FLOW_POLL_QUIET_MS = 20_000;
export const FLOW_CLOCK_MS = 15_000;
export const FLOW_HIGHLIGHT_MS = 2_800;

interface FlowRegistryStore extends FlowRegistrySnapshot {
  /** The views' clock (milliseconds since the epoch), ticking every 15 s while a view is shown. */
  readonly now: number;
  readonly highlighted: string | null;
  readonly stopping: string | null;
  readonly actionError: string | null;
  publish(snapshot: FlowRegistrySnapshot): void;
  tick(now: number): void;
  setHighlighted(runId: string | null): void;
  setStopping(runId: string | null, error?: string | null): void;
}

export const useFlowRegistryStore = create<FlowRegistryStore>()((set) => ({
  ...empty_flow_registry,
  now: Date.now(),
  highlighted: null,
  stopping: null,
  actionError: null,
  publish: (snapshot) => set(snapshot),
  tick: (now) => set({ now }),
  setHighlighted: (highlighted) => set({ highlighted }),
  setStopping: (stopping, error = null) => set({ stopping, actionError: error }),
}));

const page_ports: FlowRegistryPorts = {
  listPage: (settings, options) => listFlowTaskRuns(settings, options),
  cancel: (settings, run) => cancelFlowTaskRun(settings, run),
  pendingRuns: (vaultPath) => listPendingRuns(vaultPath),
  records: (vaultPath) => listFlowPresentationRecords(vaultPath),
  now: () => Date.now(),
};

interface Running {
  readonly key: string;
  readonly registry: FlowRegistry;
  users: number;
  stop(): void;
}

let running: Running | null = null;

function start(settings: RemoteSettings, vaultPath: string | null, key: string): Running {
  const store = useFlowRegistryStore.getState();
  store.publish(empty_flow_registry);
  const registry = createFlowRegistry({ ports: page_ports, settings, vaultPath, publish: (snapshot) => useFlowRegistryStore.getState().publish(snapshot) });
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  const visible = () => typeof document === 'undefined' || document.visibilityState !== 'hidden';

  const schedule = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    if (stopped || !visible()) return;
    const wait = registry.snapshot().alive.length > 0 ? FLOW_POLL_ALIVE_MS : FLOW_POLL_QUIET_MS;
    timer = setTimeout(() => void refresh(), wait);
  };
  const refresh = () => registry.refresh().finally(schedule);

  const onVisible = () => {
    if (visible()) void refresh();
    else if (timer) clearTimeout(timer);
  };
  const onOnline = () => void refresh();
  const onChanged = (event: Event) => {
    const detail = (event as CustomEvent<{ vaultPath?: unknown }>).detail;
    if (typeof detail?.vaultPath !== 'string' || vaultPath === null || normalizeUiPath(detail.vaultPath) !== normalizeUiPath(vaultPath)) return;
    void registry.showLocal().then(refresh);
  };
  document.addEventListener('visibilitychange', onVisible);
  window.addEventListener('online', onOnline);
  window.addEventListener(FLOW_PRESENTATION_CHANGED_EVENT, onChanged);
  const clock = setInterval(() => useFlowRegistryStore.getState().tick(Date.now()), FLOW_CLOCK_MS);
  useFlowRegistryStore.getState().tick(Date.now());

  void registry.showLocal().then(refresh);
  return {
    key,
    registry,
    users: 0,
    stop() {
      stopped = true;
      if (timer) clearTimeout(timer);
      clearInterval(clock);
      document.removeEventListener('visibilitychange', onVisible);
      window.removeEventListener('online', onOnline);
      window.removeEventListener(FLOW_PRESENTATION_CHANGED_EVENT, onChanged);
      registry.dispose();
    },
  };
}

/** Starts (or joins) the registry of this vault and key; answers the function that leaves it. */
export function acquireFlowRegistry(settings: RemoteSettings, vaultPath: string | null): () => void {
  const key = JSON.stringify([vaultPath === null ? null : normalizeUiPath(vaultPath), settings.apiKey, settings.serverUrl]);
  if (running && running.key !== key) {
    running.stop();
    running = null;
  }
  running ??= start(settings, vaultPath, key);
  const mine = running;
  mine.users += 1;
  return () => {
    mine.users -= 1;
    if (mine.users === 0 && running === mine) {
      mine.stop();
      running = null;
    }
  };
}

export function refreshFlowRegistry(): Promise<void> {
  return running?.registry.refresh() ?? Promise.resolve();
}

export function loadOlderFlowRuns(): Promise<void> {
  return running?.registry.loadOlder() ?? Promise.resolve();
}

/** Stops an index maintenance run; the row says "Stopping…" meanwhile and the failure after. */
export async function cancelFlowRun(runId: string): Promise<void> {
  const registry = running?.registry;
  if (!registry) return;
  const store = useFlowRegistryStore.getState();
  store.setStopping(runId);
  try {
    await registry.cancelRun(runId);
    useFlowRegistryStore.getState().setStopping(null);
  } catch (error) {
    useFlowRegistryStore.getState().setStopping(null, error instanceof Error ? error.message : String(error));
  }
}

let highlight_timer: ReturnType<typeof setTimeout> | null = null;

/** Marks a run for a moment, as a deep link that found it does. */
export function highlightFlowRun(runId: string): void {
  useFlowRegistryStore.getState().setHighlighted(runId);
  if (highlight_timer) clearTimeout(highlight_timer);
  highlight_timer = setTimeout(() => {
    if (useFlowRegistryStore.getState().highlighted === runId) useFlowRegistryStore.getState().setHighlighted(null);
  }, FLOW_HIGHLIGHT_MS);
}
