// The topology view's state while it is shown: the domains of the open vault, the picked one,
// its notes, the model built from them (again when the rare concepts are unfolded) and the
// selection. Reads that arrive after the vault or the domain changed are dropped.

import { useEffect, useMemo, useState } from 'react';
import type { CrystalIndexEntry } from '../../../shell';
import type { TopoSelection } from './topoLayout';
import { buildTopoModel, type TopoModel } from './topoModel';
import { fetchDomainEntries, fetchTopologyDomains, type TopologyDomain } from './topologyService';

export interface TopologyState {
  /** Null while the summary is read. */
  readonly domains: readonly TopologyDomain[] | null;
  readonly domain: string | null;
  /** Null while the picked domain's notes are read. */
  readonly model: TopoModel | null;
  readonly unfolded: boolean;
  readonly selection: TopoSelection;
  pickDomain(domain: string): void;
  setUnfolded(unfolded: boolean): void;
  select(selection: TopoSelection): void;
}

export function useTopology(vaultPath: string | null): TopologyState {
  const [domains, setDomains] = useState<readonly TopologyDomain[] | null>(null);
  const [domain, setDomain] = useState<string | null>(null);
  const [entries, setEntries] = useState<readonly CrystalIndexEntry[] | null>(null);
  const [unfolded, setUnfolded] = useState(false);
  const [selection, setSelection] = useState<TopoSelection>(null);

  useEffect(() => {
    let live = true;
    setDomains(null);
    setDomain(null);
    if (vaultPath === null) return;
    void fetchTopologyDomains().then((list) => {
      if (!live) return;
      setDomains(list);
      setDomain((current) => current ?? list[0]?.domain ?? null);
    });
    return () => {
      live = false;
    };
  }, [vaultPath]);

  useEffect(() => {
    let live = true;
    setEntries(null);
    setSelection(null);
    if (domain === null) return;
    void fetchDomainEntries(domain).then((rows) => {
      if (live) setEntries(rows);
    });
    return () => {
      live = false;
    };
  }, [domain]);

  const model = useMemo(() => (entries === null ? null : buildTopoModel(entries, { conceptMinRefs: unfolded ? 1 : 2 })), [entries, unfolded]);

  return {
    domains,
    domain,
    model: domain === null && domains !== null ? buildTopoModel([]) : model,
    unfolded,
    selection,
    pickDomain: setDomain,
    setUnfolded: (next) => {
      setSelection(null);
      setUnfolded(next);
    },
    select: setSelection,
  };
}
