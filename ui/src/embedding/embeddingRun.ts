// The embedding client's life in the main window: the server's whitelist and caps (fetched once),
// the store opened for each vault that becomes current and the background pass started after it,
// the settings' re-verification (plain and under the maintenance fence), and the upkeep of one
// changed file that the sidebar hands over after re-indexing it in the full-text index.
//
// Every pass belongs to one vault: it stops taking files once another vault is current, and its
// later progress never reaches the store for the new vault.

import { bytesToBase64, invoke, useAppStore, type ManifestEntry } from '../shell';
import { isSanctumPath } from '../memory';
import type { RemoteSettings } from '../remote';
import { openEmbeddingVaultAfterHandoff, registerEmbeddingIndexRunner, registerMaintenanceIndexRun } from '../settings';
import { createEmbeddingService, type EmbeddingService } from './EmbeddingService';
import { shell_embedding_files } from './embeddingCore';
import { extensionOfPath, inferMediaTypeAndMime, isEmbeddablePath, precheckFileSize } from './embeddingRules';
import type { EmbeddingIndexProgress, MaintenanceContext, PassCounters } from './embeddingTypes';

/** How long "Indexed" stays after a pass ends. */
export const index_done_linger_ms = 5000;

let service: EmbeddingService = createEmbeddingService();
let whitelistLoad: Promise<void> | null = null;

/** Test seam: a service over fake ports, and a fresh whitelist load. */
export function setEmbeddingServiceForTests(next: EmbeddingService): void {
  service = next;
  whitelistLoad = null;
}

function remoteSettings(): RemoteSettings {
  const { serverUrl, apiKey } = useAppStore.getState().settings;
  return { serverUrl, apiKey };
}

const isCurrentVault = (vaultPath: string) => useAppStore.getState().vaultPath === vaultPath;

// A pass needs both: without an address nothing is configured, and without a key every request
// would be refused, file after file, by the service.
function canEmbed(settings: RemoteSettings): boolean {
  return Boolean(settings.serverUrl) && Boolean(settings.apiKey);
}

/** The server's whitelist and caps, once per page; a failure keeps the built-in values. */
export function loadEmbeddingWhitelist(): Promise<void> {
  const settings = remoteSettings();
  if (!canEmbed(settings)) return Promise.resolve();
  whitelistLoad ??= (async () => {
    const [whitelist, caps, caps2] = await Promise.all([service.fetchWhitelist(settings), service.fetchCaps(settings), service.fetchCaps2(settings)]);
    const store = useAppStore.getState();
    store.setExtensionWhitelist(whitelist);
    console.info(`[EmbeddingService] whitelist cached: ${whitelist.length} extensions`);
    store.setEmbeddingCaps(caps);
    console.info('[EmbeddingService] caps cached:', caps);
    store.setEmbeddingCaps2(caps2);
    console.info('[EmbeddingService] caps2 cached:', caps2);
  })();
  return whitelistLoad;
}

function indexOf(
  vaultPath: string,
  manifest: readonly ManifestEntry[],
  onProgress: (progress: EmbeddingIndexProgress, counters: PassCounters) => void,
  stop: () => boolean,
  maintenance?: MaintenanceContext,
) {
  const store = useAppStore.getState();
  return service.indexVault(
    remoteSettings(),
    manifest,
    store.extensionWhitelist,
    store.embeddingCaps,
    (progress, counters) => onProgress({ ...progress, vaultPath }, counters),
    store.embeddingCaps2,
    stop,
    maintenance ? { maintenance } : {},
  );
}

/** Starts a background pass for `vaultPath` without waiting for it. */
export function runEmbeddingIndex(vaultPath: string, manifest?: readonly ManifestEntry[]): void {
  const files = manifest && manifest.length > 0 ? manifest : useAppStore.getState().fileManifest;
  if (!canEmbed(remoteSettings()) || files.length === 0) return;
  console.info('[EmbeddingService] Starting indexVault background run...');
  const publish = (progress: EmbeddingIndexProgress, counters: PassCounters) => {
    if (!isCurrentVault(vaultPath)) return;
    useAppStore.getState().setEmbeddingIndexProgress(progress);
    if (progress.running) return;
    console.info(
      `[EmbeddingService] indexVault done — embedded=${counters.embedded} skipped=${counters.skipped} rejected=${counters.rejected} failed=${counters.failed} total=${counters.total}`,
    );
    setTimeout(() => {
      const shown = useAppStore.getState().embeddingIndexProgress as EmbeddingIndexProgress | null;
      if (shown && shown.vaultPath === vaultPath && !shown.running) useAppStore.getState().setEmbeddingIndexProgress(null);
    }, index_done_linger_ms);
  };
  void indexOf(vaultPath, files, publish, () => !isCurrentVault(vaultPath)).catch((error) => {
    console.error('[EmbeddingService] indexVault failed:', error);
    if (isCurrentVault(vaultPath)) useAppStore.getState().setEmbeddingIndexProgress(null);
  });
}

/** The re-verification's pass under the fence: completes when the pass ends, raises on any failure. */
export async function runEmbeddingIndexForMaintenance(vaultPath: string, context: MaintenanceContext): Promise<void> {
  if (!remoteSettings().serverUrl) throw new Error('embedding-service-unavailable');
  const publish = (progress: EmbeddingIndexProgress) => {
    if (!isCurrentVault(vaultPath)) throw new Error('vault-context-stale');
    useAppStore.getState().setEmbeddingIndexProgress(progress);
  };
  await indexOf(vaultPath, useAppStore.getState().fileManifest, publish, () => context.signal.aborted || !isCurrentVault(vaultPath), context);
  if (!isCurrentVault(vaultPath)) throw new Error('vault-context-stale');
}

// Answers of the hand-off that mean "this vault is no longer the one to open for".
const silent_open_errors = new Set(['vault-context-stale', 'embedding-handoff-unavailable']);
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/**
 * The vault effect's last step: open the store through the settings' maintenance hand-off, then
 * start the pass. A failed open starts no pass.
 */
export async function openEmbeddingStoreAndIndex(vaultPath: string, manifest: readonly ManifestEntry[], isCurrent: () => boolean): Promise<void> {
  let report: unknown;
  try {
    report = await openEmbeddingVaultAfterHandoff(vaultPath, (token) => service.openLocalVault(vaultPath, token));
  } catch (error) {
    if (!silent_open_errors.has(messageOf(error))) console.error('[EmbeddingService] openLocalVault failed:', error);
    return;
  }
  if (!isCurrent()) return;
  console.info('[EmbeddingService] Local vault opened:', report);
  await loadEmbeddingWhitelist();
  if (!isCurrent()) return;
  runEmbeddingIndex(vaultPath, manifest);
}

/**
 * The embedding upkeep of one changed file, on the change path: a file that is gone loses its
 * vectors; one that exists is embedded unless its content hash is already stored.
 */
export async function _fanOutToEmbeddingService(path: string): Promise<void> {
  const store = useAppStore.getState();
  const accepted = new Set(store.extensionWhitelist.map((ext) => ext.toLowerCase()));
  if (!accepted.has(extensionOfPath(path)) || !isEmbeddablePath(path) || isSanctumPath(path)) return;
  const settings = remoteSettings();
  const files = shell_embedding_files;
  if (!(await files.exists(path))) {
    await service.upsert(settings, { file_path: path, deleted: true });
    useAppStore.getState().removeEmbeddingReject(path);
    return;
  }
  if (!canEmbed(settings)) return;
  const { media_type: mediaType, mime_type: mime } = inferMediaTypeAndMime(path);
  if (mediaType === 'text') {
    const outcome = await service.upsert(settings, { file_path: path, content: await files.readText(path), media_type: 'text' });
    if (outcome.outcome === 'embedded' || outcome.outcome === 'skipped') useAppStore.getState().removeEmbeddingReject(path);
    return;
  }
  const size = await files.size(path);
  const reason = precheckFileSize(mediaType, size, store.embeddingCaps, store.embeddingCaps2);
  if (reason !== null) {
    console.warn(`[searchEngine] embedding skip ${path} (${size} bytes) — ${reason}`);
    useAppStore.getState().addEmbeddingReject(path, reason);
    return;
  }
  const bytes = await files.readBytes(path);
  const outcome = await service.upsert(settings, { file_path: path, content_base64: bytesToBase64(bytes), mime_type: mime, media_type: mediaType });
  if (outcome.outcome === 'rejected_oversize') useAppStore.getState().addEmbeddingReject(path, 'size_cap_exceeded');
  else useAppStore.getState().removeEmbeddingReject(path);
}

/**
 * Re-indexes one changed file in the full-text index and hands it to the embedding upkeep in any
 * case: while the full-text index is still being built the command answers "Search index not
 * built yet", and a deleted image was never in the full-text index at all, yet both must reach
 * the vector store (or the image's vectors would stay in recall). Rejects with the command's
 * error after the hand-off.
 */
export async function reindexFile(path: string): Promise<void> {
  const handOff = () =>
    void _fanOutToEmbeddingService(path).catch((error) => console.error(`[searchEngine] EmbeddingService fan-out failed for ${path}:`, error));
  try {
    await invoke('search_reindex_file', { filePath: path });
  } finally {
    handOff();
  }
}

/** Registers the passes the settings start; answers the function that withdraws them. */
export function startEmbeddingClient(): () => void {
  const unregister = registerEmbeddingIndexRunner((vaultPath) => runEmbeddingIndex(vaultPath));
  registerMaintenanceIndexRun(runEmbeddingIndexForMaintenance);
  return unregister;
}
