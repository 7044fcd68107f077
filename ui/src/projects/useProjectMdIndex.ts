// The project Markdown index for a view: which notes each project holds and which projects hold
// a note, kept current while the view is shown. Not ready (and empty) until the vault's index
// has loaded, and again whenever the vault, `enabled` or the presence of a manifest changes (an
// empty vault's manifest counts as present once it was built).

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useAppStore } from '../shell';
import { crystalMembersOf, empty_md_index, manifestNotesFor, projectsOfMdIn, type ProjectMdIndex } from './projectMdIndex';
import { pageMdIndexPorts, ProjectMdIndexFeed, type MdIndexState } from './projectMdIndexFeed';

export interface ProjectMdIndexView {
  readonly ready: boolean;
  readonly index: ProjectMdIndex;
  crystalMembersFor(projectId: string): readonly string[];
  projectsOfMd(notePath: string): string[];
  refresh(): Promise<void>;
}

const not_ready: MdIndexState = { ready: false, index: empty_md_index };

export function useProjectMdIndex(vaultPath: string | null, options: { enabled: boolean }): ProjectMdIndexView {
  const hasManifest = useAppStore((s) => vaultPath !== null && manifestNotesFor(s, vaultPath) !== null);
  const [state, setState] = useState<MdIndexState>(not_ready);
  const feed = useRef<ProjectMdIndexFeed | null>(null);

  useEffect(() => {
    setState(not_ready);
    if (!options.enabled || vaultPath === null || !hasManifest) return;
    const notes = () => manifestNotesFor(useAppStore.getState(), vaultPath);
    const current = new ProjectMdIndexFeed(vaultPath, pageMdIndexPorts(notes), setState);
    feed.current = current;
    current.start();
    return () => {
      current.stop();
      if (feed.current === current) feed.current = null;
    };
  }, [options.enabled, vaultPath, hasManifest]);

  const refresh = useCallback(() => feed.current?.refresh() ?? Promise.resolve(), []);
  return useMemo(
    () => ({
      ready: state.ready,
      index: state.index,
      crystalMembersFor: (projectId: string) => crystalMembersOf(state.index, projectId),
      projectsOfMd: (notePath: string) => projectsOfMdIn(state.index, notePath),
      refresh,
    }),
    [state, refresh],
  );
}
