// The crystals distilled from a set of vault files (a project's members): the crystal index knows
// each crystal's origin, written as the source's path with or without ".md", or by its bare name.
// Each file is looked up in those three forms in turn, a later form only for the files an earlier
// one did not find. The index answers a batch of origins per call (a project of 1,000 files was
// 1,000 round trips per form); a lookup given one origin at a time keeps at most 16 in flight. A
// failed lookup finds nothing.

import { invoke, type CommandAnswer, type ManifestEntry } from '../../shell';

export type DerivedForm = 'rel' | 'rel+md' | 'basename';

export interface DerivedCrystals {
  /** Absolute paths of the crystals, first occurrence kept, the given files left out. */
  readonly paths: string[];
  /** How many of the given files have at least one crystal. */
  readonly originsWithCrystals: number;
  readonly byForm: Partial<Record<DerivedForm, number>>;
}

export interface DerivedCrystalsRequest {
  readonly vaultPath: string;
  readonly relPaths: readonly string[];
  /** Files per name without extension, over the whole manifest (`basenameCountsOf`). */
  readonly basenameCounts: ReadonlyMap<string, number>;
}

type Rows = CommandAnswer<'crystal_index_by_origin'>;
type ByOrigin = (originPath: string) => Promise<Rows>;
/** One answer per origin, in their order; a failure finds nothing for each. */
type ByOrigins = (originPaths: readonly string[]) => Promise<Rows[]>;

const lookups_in_flight = 16;
// Well under the index's bound of 4096, so one batch holds the index only briefly.
const origins_per_call = 500;

const core_lookup: ByOrigins = async (originPaths) => {
  const answers: Rows[] = [];
  for (let at = 0; at < originPaths.length; at += origins_per_call) {
    const batch = originPaths.slice(at, at + origins_per_call);
    answers.push(...(await invoke('crystal_index_by_origin_batch', { originPaths: batch }).catch(() => batch.map((): Rows => []))));
  }
  return answers;
};

/** A lookup of one origin at a time as a batch lookup, at most 16 in flight. */
const oneByOne =
  (lookup: ByOrigin): ByOrigins =>
  async (originPaths) => {
    const answers: Rows[] = [];
    for (let at = 0; at < originPaths.length; at += lookups_in_flight) {
      const group = originPaths.slice(at, at + lookups_in_flight);
      answers.push(...(await Promise.all(group.map((origin) => lookup(origin).catch((): Rows => [])))));
    }
    return answers;
  };
const forms: readonly DerivedForm[] = ['rel', 'rel+md', 'basename'];

export function basenameCountsOf(manifest: readonly ManifestEntry[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const entry of manifest) if (!entry.isDir) counts.set(entry.name, (counts.get(entry.name) ?? 0) + 1);
  return counts;
}

const withoutMd = (path: string) => path.replace(/\.md$/i, '');

function lookupValue(form: DerivedForm, path: string, basenameCounts: ReadonlyMap<string, number>): string | null {
  if (form === 'rel') return withoutMd(path);
  if (form === 'rel+md') return /\.md$/i.test(path) ? path : null;
  const base = withoutMd(path.slice(path.lastIndexOf('/') + 1));
  // A bare name says something only for a file in a folder, and only when no other file shares it.
  return base !== withoutMd(path) && basenameCounts.get(base) === 1 ? base : null;
}

export async function resolveDerivedCrystals(request: DerivedCrystalsRequest, lookup?: ByOrigin): Promise<DerivedCrystals> {
  const lookupMany = lookup ? oneByOne(lookup) : core_lookup;
  const paths: string[] = [];
  const byForm: DerivedCrystals['byForm'] = {};
  let originsWithCrystals = 0;
  if (request.relPaths.length === 0) return { paths, originsWithCrystals, byForm };
  const root = request.vaultPath.replace(/\\/g, '/').replace(/\/+$/, '');
  const relative = request.relPaths.map((path) => path.replace(/\\/g, '/').replace(/^\/+/, ''));
  const own = new Set(relative.map((path) => `${root}/${path}`));
  const collected = new Set<string>();
  let open = relative;
  for (const form of forms) {
    const asked = open.map((path) => ({ path, value: lookupValue(form, path, request.basenameCounts) })).filter((item) => item.value !== null);
    const resolved = new Set<string>();
    const rows = await lookupMany(asked.map((item) => item.value!));
    asked.forEach((item, j) => {
      const answer = rows[j] ?? [];
      if (answer.length === 0) return;
      resolved.add(item.path);
      for (const row of answer) {
        const path = row.file_path.replace(/\\/g, '/');
        if (own.has(path) || collected.has(path)) continue;
        collected.add(path);
        paths.push(path);
      }
    });
    if (resolved.size > 0) byForm[form] = resolved.size;
    originsWithCrystals += resolved.size;
    open = open.filter((path) => !resolved.has(path));
    if (open.length === 0) break;
  }
  return { paths, originsWithCrystals, byForm };
}
