// The project boundary of a conversation bound to a project: which vault-relative paths the
// assistant's file tools may touch. Without a bound project every path is allowed.

import type { ScopeSource } from './handlerEnvironment';

function normaliseRelative(path: string, vaultPath: string): string {
  let text = path.replace(/\\/g, '/');
  const vault = vaultPath.replace(/\\/g, '/').replace(/\/+$/, '');
  if (vault !== '' && text.startsWith(`${vault}/`)) text = text.slice(vault.length + 1);
  return text.replace(/^\/+/, '').normalize('NFC');
}

export interface ProjectBoundary {
  readonly bound: boolean;
  readonly snapshotAvailable: boolean;
  readonly projectId: string | null;
  readonly members: ReadonlySet<string>;
  allows(path: string): boolean;
  allowsParent(path: string): boolean;
}

export function projectBoundaryOf(scope: ScopeSource | null | undefined, vaultPath: string): ProjectBoundary {
  const bound = typeof scope?.boundProjectId === 'string' && scope.boundProjectId !== '';
  const members = new Set((scope?.memberAbsPaths ?? []).map((path) => normaliseRelative(path, vaultPath)));
  return {
    bound,
    snapshotAvailable: scope?.snapshotAvailable ?? true,
    projectId: bound ? scope!.boundProjectId : null,
    members,
    allows: (path) => !bound || members.has(normaliseRelative(path, vaultPath)),
    allowsParent(path) {
      if (!bound) return true;
      const parent = normaliseRelative(path, vaultPath).replace(/\/+$/, '');
      if (parent === '' || parent === '.') return members.size > 0;
      return [...members].some((member) => member.startsWith(`${parent}/`));
    },
  };
}

export { normaliseRelative };
