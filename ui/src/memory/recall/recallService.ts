// The side effects of a conversational recall: the settings it runs with, the vault's domain
// vocabulary (the crystal index's domain summary), the recall request with its crystal filters,
// the page's synthesis client, and the per-vault caches that must not outlive the vault.

import { getCurrentLocale } from '../../i18n';
import type { RemoteSettings } from '../../remote';
import { invoke, useAppStore, type RecallHit, type RecallRequestRecord } from '../../shell';
import { displayDomain, domainDisplayAliases } from '../domains';
import { crystalFiltersFor, matchVaultDomain } from './crystalFilters';
import { isCrystalHit } from './recallHits';
import type { RecallPorts } from './recallPorts';
import type { RecallFilters } from './recallTypes';
import { createSynthesisClient } from './synthesisClient';
import { forgetModifiedTimes } from './modifiedTimes';
import { forgetThumbnails } from './thumbnails';

export const recall_limit = 50;

export function recallSettings(): RemoteSettings {
  const { serverUrl, apiKey, outputLanguage } = useAppStore.getState().settings;
  return { serverUrl, apiKey, outputLanguage };
}

export function hasRemoteSettings(settings: RemoteSettings): boolean {
  return Boolean(settings.apiKey?.trim()) && Boolean(settings.serverUrl?.trim());
}

/** The vault's crystal domains; none when the crystal index cannot answer (a recall then sends no domain). */
export async function vaultDomains(): Promise<string[]> {
  try {
    return (await invoke('crystal_index_domain_summary', {})).map(([name]) => name).filter((name) => typeof name === 'string' && name.trim() !== '');
  } catch (error) {
    console.warn('[ConversationalRecall] domain vocabulary unavailable:', error);
    return [];
  }
}

/** The vault domain the plan's words name, or null. */
export async function planDomain(filters: RecallFilters): Promise<string | null> {
  if (!filters.domain_raw) return null;
  return matchVaultDomain(filters.domain_raw, await vaultDomains(), { aliases: domainDisplayAliases, display: displayDomain });
}

export interface RecallQuery {
  readonly query: string;
  readonly profiles: readonly string[];
  readonly filters: RecallFilters;
}

/** The recall request of a query: the crystal filters go in `query_context` only when one is set. */
export function recallRequest(query: RecallQuery, domain: string | null): RecallRequestRecord {
  const crystalFilters = crystalFiltersFor(query.filters, domain);
  return {
    protocol_version: 'cfp/0.1',
    query: query.query,
    profiles: [...query.profiles],
    limit: recall_limit,
    ...(crystalFilters !== null ? { query_context: { crystal_filters: crystalFilters } } : {}),
  };
}

/** A recall that found nothing because the engine could not run counts as failed, not as empty. */
export class RecallFailed extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'RecallFailed';
  }
}

/** Every hit of every group, in order; only crystals when the plan asks for crystals. */
export async function recallHits(ports: Pick<RecallPorts, 'recall'>, query: RecallQuery, vaultPath: string, settings: RemoteSettings): Promise<RecallHit[]> {
  const response = await ports.recall(recallRequest(query, await planDomain(query.filters)), vaultPath, settings);
  const hits = response.groups.flatMap((group) => group.hits);
  const blocking = (response.errors ?? []).find((error) => error.code === 'engine_unavailable');
  if (hits.length === 0 && blocking) throw new RecallFailed(`${blocking.code}: ${blocking.message}`);
  return query.filters.artifact_type === 'crystal' ? hits.filter(isCrystalHit) : hits;
}

export const pageSynthesis = createSynthesisClient({
  fetch: (input, init) => fetch(input, init),
  settings: recallSettings,
  locale: () => getCurrentLocale(),
});

/** Forgets what the page kept of the previous vault's recalls. */
export function forgetRecallCaches(): void {
  pageSynthesis.forget();
  forgetModifiedTimes();
  forgetThumbnails();
}
