// The topology's reads: the domains to pick from, largest first, and one domain's notes. The
// view shows what it gets; a failed read is an empty picker or an empty graph, never an error.

import { invoke, type CrystalIndexEntry } from '../../../shell';

/** The most a domain's graph reads: one page, every type and status, newest first. */
export const topology_entry_limit = 2000;

export interface TopologyDomain {
  readonly domain: string;
  readonly count: number;
}

/** The summary sorted by count, largest first; equal counts keep the summary's order. */
export function sortDomainsByCount(summary: readonly (readonly [string, number])[]): TopologyDomain[] {
  return summary.map(([domain, count]) => ({ domain, count })).sort((a, b) => b.count - a.count);
}

export async function fetchTopologyDomains(call: typeof invoke = invoke): Promise<TopologyDomain[]> {
  try {
    return sortDomainsByCount(await call('crystal_index_domain_summary'));
  } catch (err) {
    console.warn('[Topology] domain summary failed:', err);
    return [];
  }
}

export async function fetchDomainEntries(domain: string, call: typeof invoke = invoke): Promise<readonly CrystalIndexEntry[]> {
  try {
    return await call('crystal_index_query', { q: { domain: [domain], limit: topology_entry_limit } });
  } catch (err) {
    console.warn('[Topology] domain query failed:', err);
    return [];
  }
}
