// The shapes the catalog side of the media engine reads and writes: catalog entries and
// operations as the core's catalog commands take them, the asset records it resolves files to,
// and the events it reports to the runtime.

import type { FacetFileObservation } from '../../shell';

export type { FacetFileObservation };

export type FacetLocationStatus = 'available' | 'missing' | 'offline' | 'permission_denied';

/** An asset record as the vault keeps it under ".quorvantis/facet/assets" (only the fields read here are typed). */
export interface FacetCatalogAsset {
  readonly schema: 'quorvantis.facet.asset';
  readonly schema_version: string;
  readonly asset_id: string;
  readonly media_type: 'image' | 'video';
  readonly origin: 'discovered' | 'imported' | 'generated';
  readonly content: { readonly fingerprint: string; readonly byte_length: number; readonly mime_type: string };
  readonly location: {
    readonly kind: 'vault_file';
    readonly vault_relative_path: string;
    readonly status: FacetLocationStatus;
    readonly observed_at: string;
  };
  readonly technical: { readonly width: number | null; readonly height: number | null; readonly duration_seconds?: number };
  readonly lineage: { readonly produced_by_run_id: string | null };
  readonly created_at: string;
  readonly updated_at: string;
}

export interface FacetCatalogIndexEntry {
  readonly key: string;
  readonly location: string;
  readonly observation: FacetFileObservation;
  readonly verifiedFingerprint: string;
  readonly assetId: string;
  readonly verifiedByteLength: number;
  readonly verifiedAt: string;
  readonly hashVersion: 'sha256-v1';
}

export type FacetCatalogCheckpointOperation =
  { readonly kind: 'upsert'; readonly entry: FacetCatalogIndexEntry } | { readonly kind: 'observe'; readonly key: string };

export type FacetCatalogDeltaOperation =
  { readonly kind: 'upsert'; readonly entry: FacetCatalogIndexEntry } | { readonly kind: 'tombstone'; readonly key: string };

export interface FacetCatalogPerformance {
  readonly snapshotEntries: number;
  readonly walkedDirectories: number;
  readonly observedFiles: number;
  readonly hashedFiles: number;
  readonly hashBytes: number;
  readonly thumbnailHits: number | null;
  readonly thumbnailMisses: number | null;
  readonly mountedMediaNodes: number | null;
  readonly activeWorkers: number | null;
  readonly cancelAckMs: number | null;
  readonly stageDurationMs: { readonly snapshot?: number; readonly scan?: number };
  readonly terminalCode: string | null;
}

export type FacetCatalogEvent = { readonly generation: number } & (
  | { readonly kind: 'scan_started' }
  | {
      readonly kind: 'progress';
      readonly discoveredCount: number;
      readonly bufferedCount: number;
      readonly skippedCount: number;
      readonly failureCount: number;
    }
  | { readonly kind: 'failure'; readonly code: string }
  | { readonly kind: 'assets_added'; readonly assets: readonly FacetCatalogAsset[]; readonly entries: readonly FacetCatalogIndexEntry[] }
  | { readonly kind: 'assets_removed'; readonly assetIds: readonly string[] }
  | { readonly kind: 'identity_complete'; readonly discoveredCount: number; readonly skippedCount: number; readonly failureCount: number }
  | { readonly kind: 'scan_cancelled'; readonly reason: string }
  | {
      readonly kind: 'snapshot_loaded';
      readonly entryCount: number;
      readonly assets: readonly FacetCatalogAsset[];
      readonly entries: readonly FacetCatalogIndexEntry[];
      readonly failureCount: number;
    }
  | { readonly kind: 'performance'; readonly metrics: FacetCatalogPerformance }
);

export type FacetWalkItem =
  | { readonly kind: 'directory' }
  | { readonly kind: 'file'; readonly file: { readonly vaultRelativePath: string; readonly observation: FacetFileObservation } }
  | { readonly kind: 'failure'; readonly failure: { readonly vaultRelativePath: string; readonly code: string } }
  | { readonly kind: 'skipped'; readonly count: number }
  | { readonly kind: 'done' };

/**
 * A change the watcher reports. Besides the three kinds of single files, a folder that left
 * the vault's tree ("folder_removed") or arrived in it ("folder_added") is reported as the
 * folder itself: the runtime knows which catalogued locations lie below it.
 */
export interface FacetWatchChange {
  readonly vaultRelativePath: string;
  readonly kind: 'upsert_candidate' | 'remove' | 'revalidate' | 'folder_removed' | 'folder_added';
}

/** A batch from the watcher; `overflow` is set when the shell lost changes and asks for a rescan. */
export interface FacetWatchBatch {
  readonly changes: readonly FacetWatchChange[];
  readonly overflow: boolean;
}
