// What the recall views borrow from the features that build on memory: the search feature's
// retrieval agent and its page recall client (a query vector from the embedding service, then the
// core's recall), its media buckets and manifest lists, and the embedding pass's progress rule.
// Importing them would close an import circle (search → chat → memory), so the sidebar, which
// shows these views and imports both, hands them in once it stands.

import type { ManifestEntry, RecallHit, RecallRequestRecord, RecallResponse } from '../../shell';
import type { RemoteSettings } from '../../remote';
import type { RecallModality, RecallPlan } from './recallTypes';

export interface RecallPorts {
  /** The conversational plan: rules, then the model's slots when the settings reach the service. Throws the agent's coded errors. */
  compile(query: string, options: { readonly settings: RemoteSettings }): Promise<RecallPlan>;
  /** The search panel's rule plan of the words (a file asked for by name is a navigation query there). */
  rulePlan(query: string): RecallPlan;
  recall(request: RecallRequestRecord, vaultPath: string, settings: RemoteSettings): Promise<RecallResponse>;
  bucketOf(hit: RecallHit): RecallModality;
  /** The manifest's best name matches of the words, best first. */
  navHits(manifest: readonly ManifestEntry[], query: string): ManifestEntry[];
  /** The files carrying the tag of a "#tag" query. */
  tagMatches(manifest: readonly ManifestEntry[], query: string): ManifestEntry[];
  progressPercent(current: number, total: number): number;
  /** Opens the add-to-project sheet with these hits (absolute paths). */
  offerToProject(vaultPath: string, paths: readonly string[]): void;
}

let registered: RecallPorts | null = null;

export function registerRecallPorts(ports: RecallPorts): void {
  registered = ports;
}

/** The ports, or null before the sidebar handed them in. */
export function recallPorts(): RecallPorts | null {
  return registered;
}
