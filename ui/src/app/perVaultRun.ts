// The per-vault start: whenever the open vault changes (and once at start), the per-vault
// stores are reset and the services of the new vault start. The private-folder set is prepared
// first; the memory services start only once it is ready, because before that every path counts
// as private and they could do nothing safe. The manifest and the full-text index do not depend
// on it and run in parallel.
//
// "Still the same" is the only guard against late results: each awaited step checks that the
// run's vault is still the open one, and a run for an older vault stops at its next check and
// never writes into the store for the new vault.

import { openEmbeddingStoreAndIndex } from '../embedding';
import { buildManifest, enrichManifestWithTags, publishManifest } from '../filetree';
import {
  buildSearchIndex,
  initSanctumSet,
  resetPerVaultStores,
  runIsotopeDrain,
  runIsotopeInjectionPool,
  startCrystalIndexClient,
  startNightwatchDrain,
} from '../memory';
import { buildValidateCrystalClient } from '../projects';
import { useSearchStore } from '../search';
import { useAppStore, whenPageIdle, type ManifestEntry } from '../shell';
import { isMemoryPersonaVerticalActive } from '../settings';

/** A service that starts for a vault once its private-folder set is ready. */
export interface VaultStarter {
  readonly name: string;
  start(vaultPath: string, manifest: readonly ManifestEntry[], isCurrent: () => boolean): Promise<void> | void;
}

export interface PerVaultServices {
  readonly buildManifest: (vaultPath: string) => Promise<ManifestEntry[]>;
  readonly enrichManifestWithTags: (entries: readonly ManifestEntry[]) => Promise<ManifestEntry[]>;
  readonly initSanctumSet: (vaultPath: string) => Promise<unknown>;
  readonly buildSearchIndex: (vaultPath: string, isCurrent: () => boolean) => Promise<number>;
  /** Started one after another, in this order, once the private-folder set is ready. */
  readonly afterPrivateSet: readonly VaultStarter[];
  /** Per-vault state of other features, cleared whenever the open vault changes. */
  readonly resets: readonly (() => void)[];
}

// The memory services in the order they start for a vault: the change producer with the
// isotope drain (the producer is not part of this build yet, so the drain stands alone), the
// Zidov Ovodo drain, the trait injection pool, the crystal index client, and last the embedding
// store's opening followed by the background pass.
export const change_producer_step: VaultStarter = { name: 'isotope drain', start: () => void runIsotopeDrain() };
// The drain waits on the remote service (and may go on into a discovery run); the crystal index
// client after it must not wait with it, or the crystal views stay empty for as long as the
// network takes.
export const zidov_ovodo_drain_step: VaultStarter = {
  name: 'Zidov Ovodo drain',
  start: () =>
    void startNightwatchDrain({ validatorFor: (s) => buildValidateCrystalClient(s.serverUrl ?? '', s.apiKey ?? '') }).catch((err) =>
      console.error('[App] Zidov Ovodo drain failed:', err),
    ),
};
export const injection_pool_step: VaultStarter = { name: 'isotope injection pool', start: (vaultPath) => runIsotopeInjectionPool(vaultPath) };
export const crystal_index_step: VaultStarter = { name: 'crystal index client', start: startCrystalIndexClient };
export const embedding_step: VaultStarter = { name: 'embedding store and background pass', start: openEmbeddingStoreAndIndex };

export const default_per_vault_services: PerVaultServices = {
  buildManifest,
  // The tags are read behind the first screen and whatever the page does after it.
  enrichManifestWithTags: (entries) => enrichManifestWithTags(entries, { beforeRead: whenPageIdle }),
  initSanctumSet,
  buildSearchIndex,
  afterPrivateSet: [change_producer_step, zidov_ovodo_drain_step, injection_pool_step, crystal_index_step, embedding_step],
  resets: [() => useSearchStore.getState().clear()],
};

// Errors that mean "this vault is no longer the one to work for": ended silently.
const silent_errors = new Set(['vault-context-stale', 'embedding-handoff-unavailable']);

async function runManifestAndServices(
  vaultPath: string,
  privateSetReady: Promise<boolean>,
  isCurrent: () => boolean,
  services: PerVaultServices,
): Promise<void> {
  let manifest: readonly ManifestEntry[] = [];
  // The services below take the manifest for its paths; only the tag views need the tags, so
  // the services do not wait for them.
  let tagged: Promise<void> = Promise.resolve();
  try {
    manifest = await services.buildManifest(vaultPath);
    if (!isCurrent()) return;
    publishManifest(vaultPath, manifest);
    console.info('[Manifest] Built:', manifest.length);
    tagged = services.enrichManifestWithTags(manifest).then(
      (enriched) => {
        if (isCurrent()) publishManifest(vaultPath, enriched);
      },
      (err) => console.error('[Manifest] Build failed:', err),
    );
  } catch (err) {
    console.error('[Manifest] Build failed:', err);
  }

  try {
    if (!(await privateSetReady) || !isCurrent()) return;
    for (const starter of services.afterPrivateSet) {
      if (!isCurrent()) return;
      try {
        await starter.start(vaultPath, manifest, isCurrent);
      } catch (err) {
        if (typeof err === 'string' && silent_errors.has(err)) return;
        console.error(`[App] ${starter.name} failed to start:`, err);
      }
    }
  } finally {
    await tagged;
  }
}

/**
 * Runs the per-vault start for `vaultPath` (null: no vault). `isCurrent` answers whether this
 * run is still the one to serve; the caller combines the store's vault with its own lifetime.
 */
export async function runPerVaultStart(
  vaultPath: string | null,
  isCurrent: () => boolean,
  services: PerVaultServices = default_per_vault_services,
): Promise<void> {
  resetPerVaultStores({ personaVerticalActive: isMemoryPersonaVerticalActive() });
  for (const reset of services.resets) reset();
  const store = useAppStore.getState();
  if (vaultPath === null) {
    store.setFileManifest([]);
    store.setEmbeddingIndexProgress(null);
    return;
  }

  const privateSetReady = services.initSanctumSet(vaultPath).then(
    () => true,
    (err) => {
      console.error('[Sanctum] set NOT ready — VaultWatcher/indexVault will not start (§5-1):', err);
      return false;
    },
  );
  const search = services.buildSearchIndex(vaultPath, isCurrent).then(
    (count) => console.info('[SearchIndex] Built:', count),
    (err) => console.error('[SearchIndex] Build failed:', err),
  );
  await Promise.all([runManifestAndServices(vaultPath, privateSetReady, isCurrent, services), search]);
}

/** A run is current while the store still holds its vault and its owner has not stopped it. */
export function stillTheSame(vaultPath: string | null, alive: () => boolean): () => boolean {
  return () => alive() && useAppStore.getState().vaultPath === vaultPath;
}
