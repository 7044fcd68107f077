// Zidov Ovodo's side effects: draining the service's pending proposals into the inbox,
// endorsing (link two crystals, or forge one) and rejecting them with a short undo, the cached
// watched-folder settings, and the triggers that drain and check discovery again when the
// window comes back (focus, visibility, every minute).
//
// Every step that awaited the network or a command checks that the open vault is still the one
// it started for before it touches the inbox, so a late answer never lands in another vault.

import { useAppStore } from '../../shell';
import { originInVault } from '../../shell';
import type { RemoteSettings } from '../../remote';
import { forgeCrystal } from '../crystallize/crystallizeClient';
import { reanchorToVault, relativeCrystalPath } from '../crystallize/crystalRules';
import { ShellCoreAdapter } from '../crystallize/ShellCoreAdapter';
import { vaultEventBus } from '../vaultEventBus';
import { connectCrystals, type CrystalValidator } from './connectCrystals';
import { createConnectionDiscovery } from './connectionDiscovery';
import {
  loadNightwatchSettings,
  loadPairLedger,
  mergePairKeys,
  normalizeFolder,
  pairKey,
  saveNightwatchSettings,
  savePairLedger,
  type NightwatchSettings,
} from './nightwatchFiles';
import { ackNightwatchResult, fetchPendingNightwatch, type PendingResult } from './nightwatchRemote';
import { useNightwatchStore, type NightwatchProposal } from './nightwatchStore';

export const POLL_MS = 60_000;
export const CACHE_TTL_MS = 60_000;
export const REJECT_UNDO_MS = 5_000;
const trigger_spacing_ms = 3_000;
export const nightwatch_settings_changed_event = 'quorvantis:nightwatch-settings-changed';

export interface NightwatchPorts {
  /** The canonical crystal validator for the given settings (the projects feature's client). */
  readonly validatorFor: (settings: RemoteSettings) => CrystalValidator;
}

let ports: NightwatchPorts = {
  validatorFor: () => async () => ({ ok: false, error: 'crystal validator unavailable' }),
};

const vault = () => useAppStore.getState().vaultPath;
const settings = (): RemoteSettings => useAppStore.getState().settings;

// ---- Watched-folder settings, cached per vault ----

let cache: { vaultPath: string; value: NightwatchSettings; at: number } | null = null;
let loading: { vaultPath: string; promise: Promise<NightwatchSettings> } | null = null;

function invalidateSettings(vaultPath: string | null): void {
  cache = null;
  if (vaultPath !== null) window.dispatchEvent(new CustomEvent(nightwatch_settings_changed_event, { detail: { vaultPath } }));
}

export function getNightwatchSettings(vaultPath: string): Promise<NightwatchSettings> {
  if (cache?.vaultPath === vaultPath && Date.now() - cache.at < CACHE_TTL_MS) return Promise.resolve(cache.value);
  if (loading?.vaultPath === vaultPath) return loading.promise;
  const promise = loadNightwatchSettings(vaultPath).then((value) => {
    if (cache === null || cache.vaultPath === vaultPath) cache = { vaultPath, value, at: Date.now() };
    return value;
  });
  loading = { vaultPath, promise };
  void promise.finally(() => {
    if (loading?.promise === promise) loading = null;
  });
  return promise;
}

export function peekNightwatchSettings(vaultPath: string): NightwatchSettings | null {
  return cache?.vaultPath === vaultPath ? cache.value : null;
}

export async function setNightwatchSettings(vaultPath: string, value: NightwatchSettings): Promise<NightwatchSettings> {
  const saved = await saveNightwatchSettings(vaultPath, value);
  cache = { vaultPath, value: saved, at: Date.now() };
  window.dispatchEvent(new CustomEvent(nightwatch_settings_changed_event, { detail: { vaultPath } }));
  return saved;
}

export function clearNightwatchSettingsCache(): void {
  cache = null;
  loading = null;
}

export type WatchFolderOutcome = 'private' | 'added' | 'already';

/**
 * The sidebar's folder action: adds a non-private folder to the watched list. The sweep that
 * would post the folder's notes belongs to the change producer; until it runs here, adding
 * only saves the folder.
 */
export async function addWatchedFolder(vaultPath: string, folder: string, isPrivate: (path: string) => boolean): Promise<WatchFolderOutcome> {
  const relative = normalizeFolder(folder.startsWith(`${vaultPath}/`) ? folder.slice(vaultPath.length + 1) : folder);
  if (isPrivate(`${vaultPath}/${relative}`)) return 'private';
  const current = await getNightwatchSettings(vaultPath);
  if (current.folders.includes(relative)) return 'already';
  await setNightwatchSettings(vaultPath, { ...current, folders: [...current.folders, relative] });
  return 'added';
}

// ---- Discovery and draining ----

const discovery = createConnectionDiscovery({
  vaultPath: vault,
  settings,
  now: () => Date.now(),
  watchedFolders: getNightwatchSettings,
  setScanning: (scanning) => useNightwatchStore.getState().setScanning(scanning),
  onProposed: () => void drainOnce(),
});

export const { runConnectionDiscovery, maybeRunConnectionDiscovery, nudgeConnectionDiscoveryAfterCrystal } = discovery;

const text = (value: unknown) => (typeof value === 'string' ? value : '');

/** The first acceptable proposal of each result, re-anchored to `vaultPath`; others are left out. */
export function proposalsFrom(results: readonly PendingResult[], vaultPath: string): NightwatchProposal[] {
  const out: NightwatchProposal[] = [];
  for (const result of results) {
    const resultId = text(result.result_id);
    const items = result.intent_payload?.proposals;
    if (resultId === '' || !Array.isArray(items)) continue;
    for (const item of items as Array<Record<string, unknown>>) {
      const title = text(item.title);
      const summary = text(item.summary);
      if (title === '' && summary === '') continue;
      const source = text(item.source_path);
      const target = text(item.target_path);
      if (!originInVault(source, vaultPath) || (target !== '' && !originInVault(target, vaultPath))) continue;
      const sourcePath = reanchorToVault(vaultPath, source);
      if (sourcePath === null) continue;
      const targetPath = target === '' ? undefined : reanchorToVault(vaultPath, target);
      if (targetPath === null) continue;
      out.push({
        resultId,
        kind: item.kind === 'connection' ? 'connection' : 'crystal',
        title,
        summary,
        domain: Array.isArray(item.domain) ? item.domain.filter((d): d is string => typeof d === 'string') : [],
        confidence: typeof item.confidence === 'number' ? item.confidence : 0.5,
        source: text(item.source) || 'Night_Watch_Distill',
        sourcePath,
        createdAt: text(result.created_at),
        ...(targetPath !== undefined ? { targetPath } : {}),
        ...(text(item.target_title) !== '' ? { targetTitle: text(item.target_title) } : {}),
      });
      break;
    }
  }
  return out;
}

let draining = false;

async function drainOnce(): Promise<void> {
  const vaultPath = vault();
  if (draining || vaultPath === null) return;
  // Without a key the inbox would wait on a fetch that never starts: it says what is missing.
  if (!settings().apiKey) return useNightwatchStore.getState().keyMissingNow();
  draining = true;
  const store = useNightwatchStore.getState();
  store.startLoading();
  try {
    const results = await fetchPendingNightwatch(settings());
    if (vault() !== vaultPath) return;
    useNightwatchStore.getState().ingest(proposalsFrom(results, vaultPath));
  } catch (err) {
    console.warn('[NightwatchDrain] drain failed:', err);
    if (vault() === vaultPath) useNightwatchStore.getState().drainFailedNow();
  } finally {
    draining = false;
  }
}

let triggersRegistered = false;
let lastTrigger = 0;

function onTrigger(): void {
  if (document.visibilityState === 'hidden') return;
  const now = Date.now();
  if (now - lastTrigger < trigger_spacing_ms) return;
  lastTrigger = now;
  invalidateSettings(vault());
  void drainOnce().then(() => maybeRunConnectionDiscovery('passive'));
}

function registerTriggers(): void {
  if (triggersRegistered) return;
  triggersRegistered = true;
  window.addEventListener('focus', onTrigger);
  document.addEventListener('visibilitychange', onTrigger);
  setInterval(onTrigger, POLL_MS);
  vaultEventBus.subscribe({
    id: 'nightwatch-settings',
    match: (path) => path.replace(/\\/g, '/').endsWith('/.quorvantis/nightwatch/settings.json'),
    onEvent: () => invalidateSettings(vault()),
  });
}

/** Drains once and checks discovery once; the triggers are registered on the first call. */
export async function runNightwatchDrain(): Promise<void> {
  registerTriggers();
  await drainOnce();
  await maybeRunConnectionDiscovery('passive');
}

/** The per-vault start, once the private-folder set is ready. */
export function startNightwatchDrain(configured: NightwatchPorts): Promise<void> {
  ports = configured;
  return runNightwatchDrain();
}

/** The per-vault reset: an empty inbox and no cached settings of the previous vault. */
export function resetNightwatch(): void {
  const pending = pendingReject;
  pendingReject = null;
  if (pending) clearTimeout(pending.timer);
  useNightwatchStore.getState().reset();
  clearNightwatchSettingsCache();
}

export function openNightwatchInbox(): void {
  useNightwatchStore.getState().setInboxOpen(true);
  void runNightwatchDrain();
}

// ---- Endorsing and rejecting ----

export async function endorseProposal(resultId: string): Promise<void> {
  const store = useNightwatchStore.getState();
  const proposal = store.proposals.find((p) => p.resultId === resultId);
  if (!proposal || store.busy[resultId]) return;
  const vaultPath = vault();
  if (vaultPath === null) return store.setError('vault unavailable');
  if (proposal.sourcePath === '') return store.setError('proposal missing source');
  store.setBusy(resultId, true);
  store.setError(null);
  try {
    const source = reanchorToVault(vaultPath, proposal.sourcePath);
    if (source === null) throw new Error('proposal belongs to another vault');
    if (proposal.kind === 'connection') {
      if (!proposal.targetPath) throw new Error('connection proposal missing target');
      const target = reanchorToVault(vaultPath, proposal.targetPath);
      if (target === null) throw new Error('connection target belongs to another vault');
      const adapter = new ShellCoreAdapter(vaultPath);
      await adapter.init();
      await connectCrystals(adapter, relativeCrystalPath(vaultPath, source), relativeCrystalPath(vaultPath, target), ports.validatorFor(settings()));
    } else {
      await forgeCrystal({ activeFile: source, vaultPath, settings: settings(), trigger: 'batch', syncEditor: false });
      void nudgeConnectionDiscoveryAfterCrystal();
    }
    await ackNightwatchResult(settings(), resultId);
    if (vault() === vaultPath) useNightwatchStore.getState().remove(resultId);
  } catch (err) {
    if (vault() === vaultPath) useNightwatchStore.getState().setError(err instanceof Error ? err.message : String(err));
  } finally {
    useNightwatchStore.getState().setBusy(resultId, false);
  }
}

let pendingReject: { proposal: NightwatchProposal; timer: ReturnType<typeof setTimeout> } | null = null;

async function recordRejectedPair(vaultPath: string, proposal: NightwatchProposal): Promise<void> {
  if (proposal.kind !== 'connection' || !proposal.targetPath) return;
  try {
    const keys = await loadPairLedger(vaultPath, 'rejected_pairs.json');
    await savePairLedger(vaultPath, 'rejected_pairs.json', mergePairKeys(keys, [pairKey(proposal.sourcePath, proposal.targetPath)]));
  } catch (err) {
    console.warn('[Nightwatch] record rejected pair failed:', err);
  }
}

function finalizeReject(proposal: NightwatchProposal): void {
  const vaultPath = vault();
  void ackNightwatchResult(settings(), proposal.resultId);
  if (vaultPath !== null) void recordRejectedPair(vaultPath, proposal);
}

export function rejectProposal(resultId: string): void {
  if (pendingReject) {
    clearTimeout(pendingReject.timer);
    finalizeReject(pendingReject.proposal);
    pendingReject = null;
    useNightwatchStore.getState().forgetReject();
  }
  const rejected = useNightwatchStore.getState().rejectNow(resultId);
  if (!rejected) return;
  const timer = setTimeout(() => {
    if (pendingReject?.proposal !== rejected.proposal) return;
    pendingReject = null;
    finalizeReject(rejected.proposal);
    useNightwatchStore.getState().forgetReject();
  }, REJECT_UNDO_MS);
  pendingReject = { proposal: rejected.proposal, timer };
}

export function undoRejectProposal(): void {
  if (!pendingReject) return;
  clearTimeout(pendingReject.timer);
  pendingReject = null;
  useNightwatchStore.getState().undoReject();
}
