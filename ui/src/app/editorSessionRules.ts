// Which tabs the editor session keeps between runs: documents and pinned media tabs. Previews
// and engine views are recreated on demand and are not saved.

import { resolveWorkspaceSurface } from '../shell';

export interface SavedSession {
  readonly openTabs: readonly string[];
  readonly activeFile: string | null;
}

function isSavedTab(id: string): boolean {
  const kind = resolveWorkspaceSurface(id).kind;
  return kind === 'document' || kind === 'facet_asset';
}

export function sessionToSave(openTabs: readonly string[], activeFile: string | null): SavedSession {
  const saved = openTabs.filter(isSavedTab);
  const active = activeFile !== null && saved.includes(activeFile) ? activeFile : (saved[0] ?? null);
  return { openTabs: saved, activeFile: active };
}
