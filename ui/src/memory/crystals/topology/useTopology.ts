// The topology view's state while it is shown: the domains of the open vault, the picked one,
// its notes, the model built from them (again when the rare concepts are unfolded) and the
// selection. Reads that arrive after the vault or the domain changed are dropped; the domain
// summary is read again whenever the crystal index announces a change of the open vault.

import { useEffect, useMemo, useState } from 'react';
import { samePath, type CrystalIndexEntry } from '../../../shell';
import { crystal_index_changed_event, type CrystalIndexChangedDetail } from '../../crystalIndexClient';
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
    let reads = 0;
    setDomains(null);
    setDomain(null);
    if (vaultPath === null) return;
    const read = () => {
      const ticket = ++reads;
      void fetchTopologyDomains().then((list) => {
        if (!live || ticket !== reads) return;
        setDomains(list);
        setDomain((current) => (current !== null && list.some((entry) => entry.domain === current) ? current : (list[0]?.domain ?? null)));
      });
    };
    // A view opened while the index is still being built would keep the empty summary it read
    // first; the index's announcements bring the picker up to date (the picked domain stays).
    const onIndexChanged = (event: Event) => {
      const changed = (event as CustomEvent<CrystalIndexChangedDetail | undefined>).detail?.vaultPath;
      if (changed === undefined || samePath(changed, vaultPath)) read();
    };
    read();
    window.addEventListener(crystal_index_changed_event, onIndexChanged);
    return () => {
      live = false;
      window.removeEventListener(crystal_index_changed_event, onIndexChanged);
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
