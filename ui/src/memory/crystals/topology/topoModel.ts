// The knowledge topology of one domain: its crystals and ore (other crystal kinds) as nodes,
// lineage and association edges between them, and the concepts their unresolved connection
// tokens name. A token names a note by its id or its file name; one that names nothing is a
// concept, unless it looks like a crystal or trait id (an id whose note is gone or private),
// which is only counted. Concepts named by fewer notes than the threshold are folded away.

import type { CrystalIndexEntry } from '../../../shell';

export type TopoBand = 'crystal' | 'ore' | 'concept';

export interface TopoNode {
  readonly id: string;
  readonly label: string;
  readonly band: TopoBand;
  readonly confidence: number;
  readonly domain: readonly string[];
  /** Concepts only: the notes naming it. */
  readonly refs?: number;
  /** Concepts only: pairs of its notes not already joined by an edge. */
  readonly bridges?: number;
  /** Concepts only: the sorted union of its notes' domains. */
  readonly conceptDomains?: readonly string[];
}

export interface TopoEdge {
  readonly from: string;
  readonly to: string;
  readonly kind: 'lineage' | 'assoc';
}

export interface TopoStats {
  readonly crystals: number;
  readonly ore: number;
  readonly concepts: number;
  readonly conceptsFolded: number;
  readonly lineageEdges: number;
  readonly assocEdges: number;
  readonly droppedUuidTokens: number;
}

export interface TopoModel {
  readonly nodes: readonly TopoNode[];
  readonly edges: readonly TopoEdge[];
  readonly stats: TopoStats;
}

export const default_concept_min_refs = 2;

const id_like = /^(crys|iso)-[0-9a-fA-F-]{8,}$/;

const stem = (path: string) => {
  const name = path.slice(path.replace(/\\/g, '/').lastIndexOf('/') + 1);
  return name.replace(/\.md$/, '');
};

/**
 * The pairs among `refs` not already joined by an edge. A hub concept names hundreds of notes,
 * so the pairs are not walked one by one: every pair counts, less those an edge joins, which are
 * found from each note's few neighbours. A note listed twice makes a pair with itself, never joined.
 */
function bridgesOf(refs: readonly CrystalIndexEntry[], neighbours: ReadonlyMap<string, ReadonlySet<string>>): number {
  const times = new Map<string, number>();
  for (const entry of refs) times.set(entry.file_path, (times.get(entry.file_path) ?? 0) + 1);
  let joinedPairs = 0;
  for (const [path, count] of times) {
    for (const other of neighbours.get(path) ?? []) {
      const otherCount = other > path ? times.get(other) : undefined;
      if (otherCount !== undefined) joinedPairs += count * otherCount;
    }
  }
  return (refs.length * (refs.length - 1)) / 2 - joinedPairs;
}

export function buildTopoModel(entries: readonly CrystalIndexEntry[], options: { conceptMinRefs?: number } = {}): TopoModel {
  const minRefs = options.conceptMinRefs ?? default_concept_min_refs;
  const byId = new Map<string, CrystalIndexEntry>();
  const byName = new Map<string, CrystalIndexEntry>();
  for (const entry of entries) {
    if (entry.quor_id !== '') byId.set(entry.quor_id, entry);
    byName.set(stem(entry.file_path), entry);
  }
  const resolve = (token: string) => byId.get(token) ?? byName.get(token);

  const nodes: TopoNode[] = entries.map((entry) => ({
    id: entry.file_path,
    label: entry.title || stem(entry.file_path),
    band: entry.crystal_type === 'crystal' ? 'crystal' : 'ore',
    confidence: typeof entry.confidence === 'number' ? entry.confidence : 0,
    domain: entry.domain,
  }));

  const edges: TopoEdge[] = [];
  const edgeKeys = new Set<string>();
  // The notes each note is joined to by an edge, either way.
  const neighbours = new Map<string, Set<string>>();
  const join = (a: string, b: string) => {
    const known = neighbours.get(a);
    if (known) known.add(b);
    else neighbours.set(a, new Set([b]));
  };
  const addEdge = (from: string, to: string, kind: TopoEdge['kind']) => {
    const key = `${kind}\u0000${from}\u0000${to}`;
    if (edgeKeys.has(key)) return;
    edgeKeys.add(key);
    edges.push({ from, to, kind });
    join(from, to);
    join(to, from);
  };

  let droppedUuidTokens = 0;
  const conceptRefs = new Map<string, CrystalIndexEntry[]>();
  for (const entry of entries) {
    const unresolved = new Set<string>();
    const parents = new Set(entry.lineage_parents);
    const link = (token: string, kind: TopoEdge['kind']) => {
      if (token === '') return;
      const target = resolve(token);
      if (target && target.file_path !== entry.file_path) addEdge(entry.file_path, target.file_path, kind);
      else unresolved.add(token);
    };
    for (const token of entry.lineage_parents) link(token, 'lineage');
    for (const token of entry.connections) if (!parents.has(token)) link(token, 'assoc');
    for (const token of unresolved) {
      if (id_like.test(token)) {
        droppedUuidTokens += 1;
        continue;
      }
      const refs = conceptRefs.get(token);
      if (refs) refs.push(entry);
      else conceptRefs.set(token, [entry]);
    }
  }

  // Bridges count against the edges between notes only, before any concept edge is added.
  let conceptsFolded = 0;
  const conceptEdges: TopoEdge[] = [];
  for (const [token, refs] of conceptRefs) {
    if (refs.length < minRefs) {
      conceptsFolded += 1;
      continue;
    }
    const bridges = bridgesOf(refs, neighbours);
    const conceptDomains = [...new Set(refs.flatMap((entry) => entry.domain))].sort();
    nodes.push({ id: token, label: token, band: 'concept', confidence: 0, domain: conceptDomains, refs: refs.length, bridges, conceptDomains });
    for (const entry of refs) conceptEdges.push({ from: entry.file_path, to: token, kind: 'assoc' });
  }
  edges.push(...conceptEdges);

  return {
    nodes,
    edges,
    stats: {
      crystals: nodes.filter((node) => node.band === 'crystal').length,
      ore: nodes.filter((node) => node.band === 'ore').length,
      concepts: nodes.filter((node) => node.band === 'concept').length,
      conceptsFolded,
      lineageEdges: edges.filter((edge) => edge.kind === 'lineage').length,
      assocEdges: edges.filter((edge) => edge.kind === 'assoc').length,
      droppedUuidTokens,
    },
  };
}
