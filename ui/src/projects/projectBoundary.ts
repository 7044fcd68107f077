// A project's boundary as the assistant sees it: its notes, its files as they are now (moved
// ones relocated, private ones withheld), and the crystals distilled from them. Private notes
// are withheld like private files: their names never reach the model; they only raise the
// count of members kept out.

import { useAppStore, type ManifestEntry } from '../shell';
import { basenameCountsOf, isSanctumPath, resolveDerivedCrystals } from '../memory';
import { resolveProjectMembers, toAbsPaths } from './memberResolution';
import { crystalMembersOf, loadProjectMdIndex, mdNotePathsOf, type ProjectMdIndex } from './projectMdIndex';
import { readProject, type ProjectRecord } from './projectLedger';

export interface ProjectBoundary {
  readonly project: ProjectRecord;
  /** Vault-relative notes stamped with the project. */
  readonly md: string[];
  /** Vault-relative files of the ledger, where they are now. */
  readonly files: string[];
  /** Vault-relative crystals distilled from the members. */
  readonly derivedMd: string[];
  readonly missing: string[];
  readonly blockedPrivate: number;
  /** Every member above as an absolute path. */
  readonly memberAbsPaths: string[];
}

export interface BoundaryOptions {
  /** The caller's project index; without it the index is loaded over the manifest's notes. */
  readonly mdIndex?: ProjectMdIndex;
  readonly manifest?: readonly ManifestEntry[];
}

function relativeTo(vaultPath: string, absolutePath: string): string {
  const root = `${vaultPath.replace(/\\/g, '/').replace(/\/+$/, '')}/`;
  return absolutePath.startsWith(root) ? absolutePath.slice(root.length) : absolutePath.replace(/^\/+/, '');
}

export async function resolveProjectBoundary(vaultPath: string, projectId: string, options: BoundaryOptions = {}): Promise<ProjectBoundary | null> {
  const project = await readProject(vaultPath, projectId);
  if (!project) return null;
  const manifest = options.manifest ?? useAppStore.getState().fileManifest;
  const members = await resolveProjectMembers(vaultPath, project);
  const index = options.mdIndex ?? (await loadProjectMdIndex(vaultPath, mdNotePathsOf(manifest)));
  const notes = crystalMembersOf(index, projectId);
  const md = notes.filter((path) => !isSanctumPath(toAbsPaths(vaultPath, [path])[0] ?? path));
  const derived = await resolveDerivedCrystals({ vaultPath, relPaths: [...members.files, ...md], basenameCounts: basenameCountsOf(manifest) });
  const derivedMd = derived.paths.map((path) => relativeTo(vaultPath, path));
  return {
    project,
    md,
    files: members.files,
    derivedMd,
    missing: members.missingFiles,
    blockedPrivate: members.blockedByPrivate + (notes.length - md.length),
    memberAbsPaths: [...toAbsPaths(vaultPath, [...md, ...members.files]), ...derived.paths],
  };
}

/** The answer of the assistant's project lookup; null when the project does not exist. */
export async function resolveProjectCapability(vaultPath: string, projectId: string, options: BoundaryOptions = {}): Promise<Record<string, unknown> | null> {
  const boundary = await resolveProjectBoundary(vaultPath, projectId, options);
  if (!boundary) return null;
  return {
    project_id: boundary.project.id,
    title: boundary.project.title,
    filters: boundary.project.filters ?? {},
    members: { md: boundary.md, files: boundary.files, derived_md: boundary.derivedMd },
    missing: boundary.missing,
    blocked_private: boundary.blockedPrivate,
    counts: { documents: boundary.md.length, attachments: boundary.files.length },
  };
}

/** What a conversation confined to its project works under: the members and the counts its context block names. */
export interface ConversationProjectScope {
  readonly projectId: string;
  readonly title: string;
  /** Every member as an absolute path: the only files its tools and recall may reach. */
  readonly memberAbsPaths: string[];
  readonly namedDocuments: number;
  readonly attachments: number;
  readonly derivedDocuments: number;
  readonly missingMembers: number;
  readonly withheldPrivateMembers: number;
}

/**
 * The scope of a conversation bound to `projectId` with scope "only". A project that is gone gives
 * an empty boundary, so the conversation finds nothing rather than the whole vault; one that
 * cannot be read rejects, and the conversation's scope confines the turn to nothing as well.
 */
export async function resolveConversationScope(vaultPath: string, projectId: string, options: BoundaryOptions = {}): Promise<ConversationProjectScope> {
  const boundary = await resolveProjectBoundary(vaultPath, projectId, options);
  return {
    projectId,
    title: boundary?.project.title ?? '',
    memberAbsPaths: boundary?.memberAbsPaths ?? [],
    namedDocuments: boundary?.md.length ?? 0,
    attachments: boundary?.files.length ?? 0,
    derivedDocuments: boundary?.derivedMd.length ?? 0,
    missingMembers: boundary?.missing.length ?? 0,
    withheldPrivateMembers: boundary?.blockedPrivate ?? 0,
  };
}
