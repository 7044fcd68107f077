// Reads one snapshot of the vault's crystals from the crystal index: health first (an index that
// is not open or still empty means "wait", not "no crystals"), then the domain summary, the
// statistics, the visible crystals and today's resonances from the isotope traits at once, and
// every domain's crystals as soon as the summary has named the domains. Nothing here writes; the
// store decides what a failure means.
//
// The query command drops private rows after applying its page bounds, so a page can come back
// short while rows still follow. Where the vault has private folders the paging goes on to the
// first empty page; without any, the first short page is the last, as no row can be missing.

import { fsService, invoke, normalizeUiPath, type CommandAnswer, type CrystalIndexEntry, type CrystalQuery } from '../../shell';
import { getSanctumRootsSnapshot } from '../sanctumSet';
import {
  archivedQuery,
  CrystalIndexPendingError,
  failureText,
  isSanctumRootsFailure,
  mapCrystalEntry,
  pending_health_unavailable,
  pending_index_empty,
  pending_sanctum_roots,
  QUERY_PAGE_SIZE,
  visibleQuery,
  type CrystalCard,
  type CrystalIsland,
  type CrystalSnapshot,
} from './crystalCards';
import { groupCrystalTimeline, isOnLocalDay, localDateKey } from './crystalTimeline';
import { isotope_folder, traitFrontMatter } from '../isotopes/isotopeTraits';

export type CrystalInvoke = typeof invoke;

/** The folder listing and reading the resonance count needs; the shell's by default. */
export interface ResonanceFiles {
  readDir(path: string): Promise<ReadonlyArray<{ name: string; isDirectory: boolean }>>;
  readText(path: string): Promise<string>;
}

const shell_files: ResonanceFiles = { readDir: (path) => fsService.readDir(path), readText: (path) => fsService.readTextFile(path) };

export interface SnapshotOptions {
  readonly invoke?: CrystalInvoke;
  readonly now?: Date;
  /** Today's resonance count of the vault; never fails. */
  readonly readResonance?: (vaultPath: string, now: Date) => Promise<number>;
  /** Whether the vault has private folders whose rows the query may have dropped from a page. */
  readonly privateRowsPossible?: (vaultPath: string) => boolean;
}

function defaultPrivateRowsPossible(vaultPath: string): boolean {
  const roots = getSanctumRootsSnapshot(vaultPath);
  return roots === null || roots.length > 0;
}

/** Every row of `query`, page by page (see the module comment for where the paging stops). */
export async function pageCrystalQuery(call: CrystalInvoke, query: CrystalQuery, untilEmptyPage: boolean): Promise<CrystalIndexEntry[]> {
  const rows: CrystalIndexEntry[] = [];
  for (let offset = 0; ; offset += QUERY_PAGE_SIZE) {
    const page = await call('crystal_index_query', { q: { ...query, limit: QUERY_PAGE_SIZE, offset } });
    rows.push(...page);
    if (page.length === 0 || (page.length < QUERY_PAGE_SIZE && !untilEmptyPage)) return rows;
  }
}

/**
 * Rows of the open vault only. The core keeps the index of the vault opened last until the next
 * one is opened, so right after a switch it can still answer for the previous vault.
 */
function inVault(vaultPath: string, rows: readonly CrystalIndexEntry[]): CrystalIndexEntry[] {
  const root = `${normalizeUiPath(vaultPath)}/`;
  return rows.filter((row) => normalizeUiPath(row.file_path).startsWith(root));
}

/** How many resonances the vault's traits logged today; any failure counts nothing. */
export async function readResonanceToday(vaultPath: string, now: Date, files: ResonanceFiles = shell_files): Promise<number> {
  const folder = `${normalizeUiPath(vaultPath)}/${isotope_folder}`;
  let entries: Awaited<ReturnType<ResonanceFiles['readDir']>>;
  try {
    entries = await files.readDir(folder);
  } catch {
    return 0;
  }
  let count = 0;
  for (const entry of entries) {
    if (entry.isDirectory || !entry.name.endsWith('.md')) continue;
    let text: string;
    try {
      text = await files.readText(`${folder}/${entry.name}`);
    } catch {
      continue;
    }
    const log = traitFrontMatter(text)?.record['isotope:resonance_log'];
    if (!Array.isArray(log)) continue;
    for (const item of log) {
      if (typeof item === 'object' && item !== null && !Array.isArray(item) && isOnLocalDay((item as { ts?: unknown }).ts, now)) count += 1;
    }
  }
  return count;
}

async function checkHealth(call: CrystalInvoke): Promise<void> {
  let health: CommandAnswer<'crystal_index_health'> | null | undefined;
  try {
    health = await call('crystal_index_health');
  } catch (err) {
    throw new CrystalIndexPendingError(failureText(err));
  }
  if (health === null || health === undefined) throw new CrystalIndexPendingError(pending_health_unavailable);
  if (health.count === 0) throw new CrystalIndexPendingError(pending_index_empty);
}

/** One snapshot of the open vault's crystals, or an error (a `CrystalIndexPendingError` means wait). */
export async function fetchCrystalSnapshot(vaultPath: string, options: SnapshotOptions = {}): Promise<CrystalSnapshot> {
  const call = options.invoke ?? invoke;
  const now = options.now ?? new Date();
  const untilEmpty = (options.privateRowsPossible ?? defaultPrivateRowsPossible)(vaultPath);
  await checkHealth(call);
  try {
    // Each domain's paging starts as soon as the summary names the domains, beside the paging of
    // the visible crystals: both are chains of round trips, and waiting for one before the other
    // doubled the wait for the same queries.
    const summaryRead = call('crystal_index_domain_summary');
    const [summary, native, visibleRows, resonanceToday, islandRows] = await Promise.all([
      summaryRead,
      call('crystal_index_stats', { todayIsoPrefix: localDateKey(now) }),
      pageCrystalQuery(call, visibleQuery, untilEmpty),
      (options.readResonance ?? ((vault, day) => readResonanceToday(vault, day)))(vaultPath, now).catch(() => 0),
      summaryRead.then((domains) => Promise.all(domains.map(([domain]) => pageCrystalQuery(call, { ...visibleQuery, domain: [domain] }, untilEmpty)))),
    ]);
    const visible = inVault(vaultPath, visibleRows).map((row) => mapCrystalEntry(row));
    const islands: CrystalIsland[] = summary
      .map(([domain], idx) => {
        const crystals = inVault(vaultPath, islandRows[idx]!).map((row) => mapCrystalEntry(row, domain));
        return { domain, count: crystals.length, crystals };
      })
      .filter((island) => island.count > 0);
    const today = visible.filter((card: CrystalCard) => isOnLocalDay(card.createdAt, now)).length;
    return {
      islands,
      timeline: groupCrystalTimeline(visible, now),
      stats: { ...native, total: visible.length, domains: islands.length, today },
      resonanceToday,
    };
  } catch (err) {
    if (isSanctumRootsFailure(failureText(err))) throw new CrystalIndexPendingError(pending_sanctum_roots);
    throw err;
  }
}

/** The archived crystals, each card carrying its first domain. */
export async function fetchArchivedCrystals(vaultPath: string, options: Pick<SnapshotOptions, 'invoke' | 'privateRowsPossible'> = {}): Promise<CrystalCard[]> {
  const call = options.invoke ?? invoke;
  const untilEmpty = (options.privateRowsPossible ?? defaultPrivateRowsPossible)(vaultPath);
  const rows = await pageCrystalQuery(call, archivedQuery, untilEmpty);
  return inVault(vaultPath, rows).map((row) => mapCrystalEntry(row));
}
