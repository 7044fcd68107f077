// The project scope a turn of the conversation on screen runs under. A conversation bound to a
// project with scope "only" works inside that project's members: its recall, its tools and its
// context block name them alone. The boundary is resolved once per turn, before its memory is
// recalled, and that snapshot is what the turn's run and a pending run keep.

import type { ScopeSource } from '../capabilities';
import { formatProjectContext, type ProjectContextScope, type ProjectScope } from '../memory';

export interface ResolvedProjectScope extends ProjectContextScope {
  readonly memberAbsPaths: readonly string[];
}

export interface ConversationScopePorts {
  binding(): { readonly project: string | null; readonly scope: 'only' | 'all' };
  vaultPath(): string | null;
  resolve(vaultPath: string, projectId: string): Promise<ResolvedProjectScope>;
}

export interface ConversationScope {
  /** Resolves the boundary once; later calls join the first. */
  prepare(): Promise<void>;
  /** What the tools check paths against; null when the conversation is not confined. */
  source(): ScopeSource | null;
  recallScope(): ProjectScope | undefined;
  /** The project context block, or null for the vault's own. */
  contextBlock(): string | null;
}

const unresolved = (projectId: string): ResolvedProjectScope => ({
  projectId,
  title: '',
  memberAbsPaths: [],
  namedDocuments: 0,
  attachments: 0,
  derivedDocuments: 0,
  missingMembers: 0,
  withheldPrivateMembers: 0,
});

export function createConversationScope(ports: ConversationScopePorts): ConversationScope {
  let preparing: Promise<void> | null = null;
  let current: ResolvedProjectScope | null = null;
  return {
    prepare() {
      preparing ??= (async () => {
        const { project, scope } = ports.binding();
        const vault = ports.vaultPath();
        if (project === null || scope !== 'only' || !vault) return;
        // A boundary that cannot be resolved confines the turn to nothing, never to the whole vault.
        current = await ports.resolve(vault, project).catch((error: unknown) => {
          console.warn('[chat] project boundary not resolved:', error);
          return unresolved(project);
        });
      })();
      return preparing;
    },
    source: () => (current ? { boundProjectId: current.projectId, memberAbsPaths: [...current.memberAbsPaths], snapshotAvailable: true } : null),
    recallScope: () => (current ? { memberAbsPaths: [...current.memberAbsPaths] } : undefined),
    contextBlock: () => (current ? formatProjectContext(current) : null),
  };
}
