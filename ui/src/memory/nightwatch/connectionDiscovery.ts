// Connection discovery: from time to time a page of the vault's crystals is compared by vector,
// pairs already linked, asked about or rejected are dropped, and at most 12 candidates go to
// the service for judgement. The schedule lives in the discovery state file: at most one
// passive run per 6 hours (10 minutes after a new crystal), walking the crystals 400 at a time.
//
// A run that finds the crystals without any vector (the embedding pass has not reached them)
// puts the state back as it was before the run: otherwise the 6-hour spacing would hold back
// discovery long after the vectors arrived.

import { invoke, type CrystalIndexEntry } from '../../shell';
import type { RemoteSettings } from '../../remote';
import { runCrystalWork } from '../crystalIndexClient';
import { isSanctumPath } from '../sanctumSet';
import {
  loadDiscoveryState,
  loadPairLedger,
  mergePairKeys,
  pairKey,
  saveDiscoveryState,
  savePairLedger,
  type DiscoveryState,
  type NightwatchSettings,
} from './nightwatchFiles';
import { postConnectionCandidates, type ConnectionCandidate } from './nightwatchRemote';

export const MIN_INTERVAL_MS = 21_600_000;
export const MIN_INTERVAL_AFTER_CRYSTAL_MS = 600_000;
export const MAX_CRYSTALS_PER_RUN = 400;
export const MAX_CANDIDATES = 12;
const neighbours_per_crystal = 6;
const min_pair_score = 0.72;

export type DiscoveryTrigger = 'passive' | 'crystal-added';

export interface DiscoveryRun {
  readonly crystals: number;
  readonly candidates: number;
  readonly proposed: number;
  readonly notIndexed?: boolean;
}

/** What discovery reads of the page: the open vault, its settings and the clock. */
export interface DiscoveryContext {
  readonly vaultPath: () => string | null;
  readonly settings: () => RemoteSettings;
  readonly now: () => number;
  readonly watchedFolders: (vaultPath: string) => Promise<NightwatchSettings>;
  readonly setScanning: (scanning: boolean) => void;
  /** Called after a run that produced proposals. */
  readonly onProposed: () => void;
}

export function shouldDiscover(folders: number, crystalCount: number, state: DiscoveryState | null, now: number, trigger: DiscoveryTrigger): boolean {
  if (folders === 0 || crystalCount < 2) return false;
  if (state === null) return true;
  const interval = trigger === 'crystal-added' ? MIN_INTERVAL_AFTER_CRYSTAL_MS : MIN_INTERVAL_MS;
  if (now - state.lastRunAt < interval) return false;
  if (state.lastWasCapped || state.nextOffset > 0) return true;
  return crystalCount > state.lastCrystalCount;
}

/** The offset of this run and the one the next run starts at (0 once the end is reached). */
export function discoveryPage(state: DiscoveryState | null, count: number): { offset: number; next: number } {
  const saved = state?.nextOffset ?? 0;
  const offset = saved > 0 && saved < count ? saved : 0;
  const next = offset + MAX_CRYSTALS_PER_RUN >= count ? 0 : offset + MAX_CRYSTALS_PER_RUN;
  return { offset, next };
}

const noteName = (path: string) => (path.split('/').pop() ?? '').replace(/\.md$/i, '');

function linked(a: CrystalIndexEntry, b: CrystalIndexEntry): boolean {
  return a.connections.includes(noteName(b.file_path)) || b.connections.includes(noteName(a.file_path));
}

export async function discoverConnectionCandidates(
  crystals: readonly CrystalIndexEntry[],
  asked: ReadonlySet<string>,
  rejected: ReadonlySet<string>,
): Promise<ConnectionCandidate[]> {
  const byPath = new Map<string, CrystalIndexEntry>();
  for (const crystal of crystals) {
    if (crystal.file_path === '' || isSanctumPath(crystal.file_path)) continue;
    byPath.set(crystal.file_path, crystal);
  }
  if (byPath.size < 2) return [];
  let pairs: readonly { a: string; b: string; score: number }[];
  try {
    pairs = await invoke('embedding_pairwise_top', { filePaths: [...byPath.keys()], topKPerItem: neighbours_per_crystal, minScore: min_pair_score });
  } catch (err) {
    console.warn('[ConnectionDiscovery] pairwise search failed:', err);
    return [];
  }
  const candidates: ConnectionCandidate[] = [];
  for (const pair of pairs) {
    const a = byPath.get(pair.a);
    const b = byPath.get(pair.b);
    if (!a || !b || linked(a, b)) continue;
    const key = pairKey(a.file_path, b.file_path);
    if (asked.has(key) || rejected.has(key)) continue;
    candidates.push({ aPath: a.file_path, aTitle: a.title, bPath: b.file_path, bTitle: b.title });
    if (candidates.length >= MAX_CANDIDATES) break;
  }
  return candidates;
}

async function anyIndexed(crystals: readonly CrystalIndexEntry[]): Promise<boolean> {
  for (const crystal of crystals.slice(0, 3)) {
    try {
      const vector = await invoke('embedding_get_vector', { filePath: crystal.file_path });
      if (Array.isArray(vector) && vector.length > 0) return true;
    } catch {
      // a store not yet open counts as not indexed
    }
  }
  return false;
}

export function createConnectionDiscovery(context: DiscoveryContext) {
  let running = false;
  let checking = false;

  async function runConnectionDiscovery(offset: number): Promise<DiscoveryRun | null> {
    const vault = context.vaultPath();
    const settings = context.settings();
    if (running || vault === null || !settings.apiKey) return null;
    running = true;
    context.setScanning(true);
    const same = () => context.vaultPath() === vault;
    try {
      let crystals: readonly CrystalIndexEntry[];
      try {
        crystals = await runCrystalWork(vault, () => invoke('crystal_index_query', { q: { limit: MAX_CRYSTALS_PER_RUN, offset } }));
      } catch {
        return null;
      }
      if (crystals.length < 2) return { crystals: crystals.length, candidates: 0, proposed: 0 };
      const [asked, rejected] = await Promise.all([loadPairLedger(vault, 'asked_pairs.json'), loadPairLedger(vault, 'rejected_pairs.json')]);
      const candidates = await discoverConnectionCandidates(crystals, new Set(asked), new Set(rejected));
      if (!same()) return null;
      if (candidates.length === 0) {
        const indexed = await anyIndexed(crystals);
        return { crystals: crystals.length, candidates: 0, proposed: 0, ...(indexed ? {} : { notIndexed: true }) };
      }
      const answer = await postConnectionCandidates(settings, candidates);
      if (!same()) return null;
      if (answer === null) return { crystals: crystals.length, candidates: candidates.length, proposed: 0 };
      try {
        await savePairLedger(
          vault,
          'asked_pairs.json',
          mergePairKeys(
            asked,
            candidates.map((c) => pairKey(c.aPath, c.bPath)),
          ),
        );
      } catch (err) {
        console.warn('[ConnectionDiscovery] persist asked pairs failed:', err);
      }
      if (answer.proposed > 0) context.onProposed();
      return { crystals: crystals.length, candidates: candidates.length, proposed: answer.proposed };
    } catch (err) {
      console.warn('[ConnectionDiscovery] run failed:', err);
      return null;
    } finally {
      running = false;
      context.setScanning(false);
    }
  }

  async function maybeRunConnectionDiscovery(trigger: DiscoveryTrigger = 'passive'): Promise<DiscoveryRun | null> {
    const vault = context.vaultPath();
    if (checking || vault === null || !context.settings().apiKey) return null;
    checking = true;
    try {
      const { folders } = await context.watchedFolders(vault);
      if (folders.length === 0) return null;
      // Through the crystal queue, which opens this vault's index first: the core holds the index
      // of the vault opened last, which need not be this one yet.
      const { total } = await runCrystalWork(vault, () => invoke('crystal_index_stats', { todayIsoPrefix: '' }));
      const before = await loadDiscoveryState(vault);
      if (!shouldDiscover(folders.length, total, before, context.now(), trigger)) return null;
      if (context.vaultPath() !== vault) return null;
      const { offset, next } = discoveryPage(before, total);
      const started: DiscoveryState = { lastRunAt: context.now(), lastCrystalCount: total, nextOffset: next, lastWasCapped: false };
      await saveDiscoveryState(vault, started);
      const run = await runConnectionDiscovery(offset);
      if (context.vaultPath() !== vault) return run;
      if (run?.notIndexed) await saveDiscoveryState(vault, before);
      else if (run !== null && run.candidates >= MAX_CANDIDATES) await saveDiscoveryState(vault, { ...started, lastWasCapped: true });
      return run;
    } catch (err) {
      console.warn('[ConnectionDiscovery] scheduler failed:', err);
      return null;
    } finally {
      checking = false;
    }
  }

  return {
    runConnectionDiscovery,
    maybeRunConnectionDiscovery,
    nudgeConnectionDiscoveryAfterCrystal: () => maybeRunConnectionDiscovery('crystal-added'),
  };
}

export type ConnectionDiscovery = ReturnType<typeof createConnectionDiscovery>;
