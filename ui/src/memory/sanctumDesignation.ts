// Sealing a vault folder as private and unsealing it again. A folder is private when its
// `.sanctum` marker carries an id the vault's registry trusts, so both steps touch the marker and
// the registry's `sanctum_ids`, then refresh the page's and the core's root set.
//
// Order matters for protection: sealing writes the marker and trusts its id before it purges the
// folder's vectors, and purges them before the set refresh, so a refresh that fails never leaves
// vectors of a sealed folder in the store. Unsealing checks the folder against the roots on disk
// before it touches anything. A copy of a sealed folder carries the same marker id; the id stays
// trusted while any other root still carries it.

import { invoke, normalizeUiPath, type CommandAnswer } from '../shell';
import { refreshSanctumSet } from './sanctumSetService';

export type SanctumMarker = NonNullable<CommandAnswer<'sanctum_marker_read'>>;

export const seal_refresh_failed = '🛑 圣所已写入磁盘, 但内存集刷新失败 —— 保护要到重启后才生效。请重启 app 确认。';
export const not_a_root_prefix = '🛑 不是已指定的圣所根: ';
export const unseal_refresh_failed = '🛑 marker 已删, 但内存集刷新失败 —— 解除要到重启后才生效。';

export interface Designation {
  readonly marker: SanctumMarker;
  /** Vector rows (chunks) removed from the embedding store. */
  readonly purgedVectors: number;
}

export async function designateSanctum(vaultPath: string, folder: string): Promise<Designation> {
  const dirPath = normalizeUiPath(folder);
  const marker = await invoke('sanctum_marker_write', { dirPath });
  const registry = await invoke('sanctum_registry_load', { vaultPath });
  if (!registry.sanctum_ids.includes(marker.id)) {
    await invoke('sanctum_registry_save', { vaultPath, registry: { ...registry, sanctum_ids: [...registry.sanctum_ids, marker.id] } });
  }
  const purgedVectors = await invoke('sanctum_purge_vectors', { dirPath });
  if (!(await refreshSanctumSet(vaultPath))) throw new Error(seal_refresh_failed);
  return { marker, purgedVectors };
}

/**
 * True when one of `roots` carries a marker with `id`. A marker that cannot be read is not a
 * copy: such a folder stays private whatever the registry says.
 */
export async function hasOtherCopy(roots: readonly string[], id: string): Promise<boolean> {
  for (const root of roots) {
    const marker = await invoke('sanctum_marker_read', { dirPath: root }).catch(() => null);
    if (marker?.id === id) return true;
  }
  return false;
}

export async function revokeSanctum(vaultPath: string, folder: string): Promise<void> {
  const dirPath = normalizeUiPath(folder);
  const roots = (await invoke('sanctum_resolve_roots', { vaultPath })).map(normalizeUiPath);
  if (!roots.includes(dirPath)) throw new Error(`${not_a_root_prefix}${dirPath}`);
  // A damaged marker made the folder a root without an id to trust; removing it is how the user
  // unseals such a folder, and no registry id is then released.
  const marker = await invoke('sanctum_marker_read', { dirPath }).catch(() => null);
  await invoke('sanctum_marker_remove', { dirPath });
  const others = roots.filter((root) => root !== dirPath);
  if (marker !== null && (others.length === 0 || !(await hasOtherCopy(others, marker.id)))) {
    const registry = await invoke('sanctum_registry_load', { vaultPath });
    const kept = registry.sanctum_ids.filter((id) => id !== marker.id);
    if (kept.length !== registry.sanctum_ids.length) await invoke('sanctum_registry_save', { vaultPath, registry: { ...registry, sanctum_ids: kept } });
  }
  if (!(await refreshSanctumSet(vaultPath))) throw new Error(unseal_refresh_failed);
}
