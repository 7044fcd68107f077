// The side effects of the Projects views: loading and resolving projects into the view's store,
// and every change the views ask for (create, rename, delete, add and remove members, preview a
// member). Each change goes through the ledger and member modules and ends with the list loaded
// again; failures the user must see are answered, the rest are logged with "[QMC]".

import { fsService, invoke, shellFS, useAppStore, type ManifestEntry } from '../shell';
import {
  basenameCountsOf,
  getSanctumRootsSnapshot,
  isSanctumPath,
  loadImageAnalysis,
  no_image_analysis,
  resolveDerivedCrystals,
  type ImageAnalysis,
} from '../memory';
import { splitFrontMatter } from '../vault';
import {
  expandFolderToMembers,
  no_members,
  onProjectMembershipChanged,
  resolveProjectMembersForDisplay,
  toAbsPaths,
  toVaultRelativeMember,
} from './memberResolution';
import {
  createAndSaveProject,
  deleteProject,
  ledger_conflict,
  listProjects,
  readProject,
  removeFileMember,
  updateProject,
  type ProjectRecord,
  type ProvenanceVia,
} from './projectLedger';
import { addRelPathsToProject, landExternalFile, type StampFailure, unstampMdFromProject } from './projectMembers';
import { crystalMembersOf, loadProjectMdIndex, mdNotePathsOf } from './projectMdIndex';
import { isMarkdownMember, isTextMember } from './projectRules';
import { listProjectSessions, type SessionBrief } from './projectSessions';
import { useProjectsStore } from './projectsStore';

const store = () => useProjectsStore.getState();
const isCurrent = (vaultPath: string) => useAppStore.getState().vaultPath === vaultPath && store().vaultPath === vaultPath;
const gateSettings = () => {
  const { serverUrl, apiKey } = useAppStore.getState().settings;
  return { serverUrl, apiKey };
};

export async function loadProjectList(vaultPath: string): Promise<void> {
  const projects = await listProjects(vaultPath).catch((err: unknown) => {
    console.warn('[QMC] projects not listed:', err);
    return [] as ProjectRecord[];
  });
  if (isCurrent(vaultPath)) store().listLoaded(vaultPath, projects);
}

/** Resolves one project's members for the screen, then shows its ledger as now stored. */
export async function resolveProjectForDisplay(vaultPath: string, projectId: string): Promise<void> {
  store().startResolution();
  const resolution = store().resolution;
  const project = store().projects.find((entry) => entry.id === projectId) ?? (await readProject(vaultPath, projectId));
  const members = project ? await resolveProjectMembersForDisplay(vaultPath, project).catch(() => no_members) : no_members;
  if (store().resolution !== resolution || !isCurrent(vaultPath)) return;
  store().storeResolution(resolution, projectId, members);
  const stored = await readProject(vaultPath, projectId);
  if (stored && isCurrent(vaultPath)) store().replaceProject(stored);
}

/** Shows the vault's projects and keeps them current while the view lives; answers the stop. */
export function followProjectsView(vaultPath: string | null): () => void {
  store().showVault(vaultPath);
  if (vaultPath === null) return () => undefined;
  void loadProjectList(vaultPath);
  return onProjectMembershipChanged(() => {
    void loadProjectList(vaultPath).then(() => {
      const open = store().openId;
      if (open !== null && isCurrent(vaultPath)) void resolveProjectForDisplay(vaultPath, open);
    });
  });
}

export function openProjectPage(vaultPath: string, projectId: string): void {
  store().openProject(projectId);
  void resolveProjectForDisplay(vaultPath, projectId);
}

export async function createNamedProject(vaultPath: string, title: string): Promise<void> {
  const trimmed = title.trim();
  if (trimmed === '') return;
  try {
    await createAndSaveProject(vaultPath, { title: trimmed, now: new Date().toISOString() });
  } catch (err) {
    console.warn('[QMC] project not created:', err);
  }
  await loadProjectList(vaultPath);
}

function logConflict(err: unknown, action: string): void {
  if (err instanceof Error && err.message === ledger_conflict) console.warn(`[QMC] ${action}: the ledger changed meanwhile`);
  else console.warn(`[QMC] ${action} failed:`, err);
}

export async function renameProject(vaultPath: string, project: ProjectRecord, title: string): Promise<void> {
  const trimmed = title.trim();
  if (trimmed === '' || trimmed === project.title) return;
  await updateProject(vaultPath, { ...project, title: trimmed }, new Date().toISOString()).catch((err: unknown) => logConflict(err, 'rename'));
  await loadProjectList(vaultPath);
}

/** The project's notes split by privacy: private ones are withheld from the views as private files are. */
export function splitPrivateNotes(vaultPath: string, notes: readonly string[]): { shown: string[]; withheld: number } {
  const shown = notes.filter((path) => !isSanctumPath(toAbsPaths(vaultPath, [path])[0] ?? path));
  return { shown, withheld: notes.length - shown.length };
}

/** The notes stamped with the project: from the view's index when it is ready, else read now. */
export async function notesOfProject(vaultPath: string, projectId: string, ready: boolean, notes: readonly string[]): Promise<readonly string[]> {
  if (ready) return notes;
  const index = await loadProjectMdIndex(vaultPath, mdNotePathsOf(useAppStore.getState().fileManifest));
  return crystalMembersOf(index, projectId);
}

/**
 * Takes the project's stamp off its notes, then deletes its ledger. A note that keeps its stamp
 * keeps the ledger too, so no note is left pointing at a project that no longer exists; its
 * failures are answered.
 */
export async function deleteProjectWithStamps(
  vaultPath: string,
  projectId: string,
  notes: readonly string[],
  refreshIndex: () => Promise<void>,
): Promise<StampFailure[]> {
  const removal = await unstampMdFromProject(vaultPath, projectId, notes, gateSettings());
  if (removal.failures.length === 0) {
    await deleteProject(vaultPath, projectId).catch((err: unknown) => console.warn('[QMC] ledger not deleted:', err));
    if (store().openId === projectId) store().closeProject();
  }
  await refreshIndex();
  await loadProjectList(vaultPath);
  return removal.failures;
}

async function afterMembersChanged(vaultPath: string, projectId: string, refreshIndex: () => Promise<void>): Promise<void> {
  await refreshIndex();
  await loadProjectList(vaultPath);
  if (isCurrent(vaultPath)) await resolveProjectForDisplay(vaultPath, projectId);
}

export async function addMembers(
  vaultPath: string,
  projectId: string,
  relPaths: readonly string[],
  via: ProvenanceVia,
  refreshIndex: () => Promise<void>,
): Promise<void> {
  if (relPaths.length === 0) return;
  await addRelPathsToProject(vaultPath, projectId, relPaths, via, gateSettings()).catch((err: unknown) => console.warn('[QMC] members not added:', err));
  await afterMembersChanged(vaultPath, projectId, refreshIndex);
}

export async function addFolder(vaultPath: string, projectId: string, folder: string, refreshIndex: () => Promise<void>): Promise<void> {
  const { paths } = await expandFolderToMembers(vaultPath, folder);
  await addMembers(vaultPath, projectId, paths, 'folder', refreshIndex);
}

/** Files dropped on the page: vault files as they are (private ones left out), outside files landed in Imports first. */
export async function addDropped(vaultPath: string, projectId: string, paths: readonly string[], refreshIndex: () => Promise<void>): Promise<void> {
  const members: string[] = [];
  for (const path of paths) {
    const inside = toVaultRelativeMember(path, vaultPath);
    if (inside !== null && (path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path))) {
      if (!isSanctumPath(path.replace(/\\/g, '/'))) members.push(inside);
      continue;
    }
    try {
      members.push(await landExternalFile(vaultPath, path));
    } catch (err) {
      console.warn('[QMC] dropped file not landed:', path, err);
    }
  }
  await addMembers(vaultPath, projectId, members, 'drag', refreshIndex);
}

export async function removeFileFromProject(vaultPath: string, project: ProjectRecord, path: string): Promise<void> {
  await updateProject(vaultPath, { ...project, members: { files: removeFileMember(project.members.files, path) } }, new Date().toISOString()).catch(
    (err: unknown) => logConflict(err, 'remove member'),
  );
  await loadProjectList(vaultPath);
  if (isCurrent(vaultPath)) await resolveProjectForDisplay(vaultPath, project.id);
}

export async function removeNoteFromProject(vaultPath: string, projectId: string, path: string, refreshIndex: () => Promise<void>): Promise<void> {
  await unstampMdFromProject(vaultPath, projectId, [path], gateSettings()).catch((err: unknown) => console.warn('[QMC] stamp not removed:', err));
  await afterMembersChanged(vaultPath, projectId, refreshIndex);
}

/** The number of crystals distilled from the project's members; 0 when the lookup fails. */
export async function countDerivedCrystals(
  vaultPath: string,
  files: readonly string[],
  notes: readonly string[],
  manifest: readonly ManifestEntry[],
): Promise<number> {
  try {
    const found = await resolveDerivedCrystals({ vaultPath, relPaths: [...files, ...notes], basenameCounts: basenameCountsOf(manifest) });
    return found.paths.length;
  } catch {
    return 0;
  }
}

export function loadProjectSessions(vaultPath: string, projectId: string): Promise<SessionBrief[]> {
  return listProjectSessions(vaultPath, projectId, {
    listNames: async (folder) => (await shellFS.listFiles(folder, false)).map((path) => path.slice(path.lastIndexOf('/') + 1)),
    readFile: (path) => shellFS.readFile(path),
  });
}

export interface MemberPreview {
  readonly analysis: ImageAnalysis;
  /** Markdown to render, plain text to show as it is, or nothing to preview. */
  readonly markdown: string | null;
  readonly text: string | null;
}

const markdown_preview_chars = 8000;
const text_preview_chars = 2000;

/** Never rejects: a file that cannot be read is shown without a preview. */
export async function loadMemberPreview(vaultPath: string, path: string): Promise<MemberPreview> {
  const analysis = await loadImageAnalysis(path, vaultPath).catch(() => no_image_analysis);
  if (analysis.found || !isTextMember(path)) return { analysis, markdown: null, text: null };
  const content = await shellFS.readFile(toAbsPaths(vaultPath, [path])[0]!).catch(() => null);
  if (content === null) return { analysis, markdown: null, text: null };
  if (isMarkdownMember(path)) return { analysis, markdown: splitFrontMatter(content).body.slice(0, markdown_preview_chars), text: null };
  return { analysis, markdown: null, text: content.slice(0, text_preview_chars) };
}

const excluded_folders = new Set(['.git', '.obsidian', '.trash', '.DS_Store', 'node_modules', '.stfolder', '.stversions', '.quorvantis', '.quorvantis_sys']);
export const FILE_SCAN_CAP = 6000;

export interface PickerRow {
  /** Vault-relative. */
  readonly path: string;
  readonly name: string;
  readonly depth: number;
}

const isExcludedFolder = (name: string) => name.startsWith('.') || excluded_folders.has(name);
const isUnderRoot = (path: string, roots: readonly string[]) => roots.some((root) => path === root || path.startsWith(`${root}/`));

/** The private roots of the vault: the page's copy when loaded, else the core's answer. */
async function privateRoots(vaultPath: string): Promise<string[]> {
  const snapshot = getSanctumRootsSnapshot(vaultPath);
  if (snapshot !== null) return snapshot;
  const roots = await invoke('sanctum_resolve_roots', { vaultPath });
  return roots.map((root) => root.replace(/\\/g, '/').replace(/\/+$/, ''));
}

async function walkVault(root: string, kind: 'folders' | 'files', cap: number): Promise<{ absolute: string; depth: number }[]> {
  const found: { absolute: string; depth: number }[] = [];
  const walk = async (folder: string, depth: number): Promise<void> => {
    const entries = await fsService.readDir(folder).catch(() => []);
    const sorted = [...entries].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    for (const entry of sorted) {
      if (found.length >= cap) return;
      const path = `${folder}/${entry.name}`;
      if (entry.isDirectory) {
        if (isExcludedFolder(entry.name) || entry.isSymlink) continue;
        if (kind === 'folders') found.push({ absolute: path, depth });
        await walk(path, depth + 1);
      } else if (kind === 'files' && !entry.name.startsWith('.')) {
        found.push({ absolute: path, depth });
      }
    }
  };
  await walk(root, 0);
  return found;
}

function rowsOf(vaultPath: string, entries: readonly { absolute: string }[], roots: readonly string[]): PickerRow[] {
  const root = vaultPath.replace(/\\/g, '/').replace(/\/+$/, '');
  return entries
    .filter((entry) => entry.absolute.startsWith(`${root}/`) && !isUnderRoot(entry.absolute, roots))
    .map((entry) => {
      const path = entry.absolute.slice(root.length + 1);
      const segments = path.split('/');
      return { path, name: segments[segments.length - 1]!, depth: segments.length - 1 };
    })
    .filter((row) => !/^quorvantis\/history(\/|$)/i.test(row.path));
}

/** The folders a project may take: every vault folder outside the private ones, never the vault itself. */
export async function folderPickerRows(vaultPath: string, compare: (a: string, b: string) => number): Promise<PickerRow[]> {
  const roots = await privateRoots(vaultPath);
  const manifest = useAppStore.getState().fileManifest.filter((entry) => entry.isDir);
  const entries =
    manifest.length > 0 ? manifest.map((entry) => ({ absolute: entry.path })) : await walkVault(vaultPath.replace(/\/+$/, ''), 'folders', Infinity);
  const rows = rowsOf(vaultPath, entries, roots).filter((row) => !row.path.split('/').some(isExcludedFolder));
  return manifest.length > 0 ? rows.sort((a, b) => compare(a.path, b.path)) : rows;
}

export async function filePickerRows(vaultPath: string): Promise<PickerRow[]> {
  const roots = await privateRoots(vaultPath);
  const root = `${vaultPath.replace(/\/+$/, '')}/`;
  const manifest = useAppStore
    .getState()
    .fileManifest.filter((entry) => !entry.isDir && entry.path.startsWith(root))
    .slice(0, FILE_SCAN_CAP);
  const entries =
    manifest.length > 0 ? manifest.map((entry) => ({ absolute: entry.path })) : await walkVault(vaultPath.replace(/\/+$/, ''), 'files', FILE_SCAN_CAP);
  const visible = (row: PickerRow) => !row.name.startsWith('.') && !row.path.split('/').slice(0, -1).some(isExcludedFolder);
  const rows = rowsOf(vaultPath, entries, roots).filter(visible);
  return rows.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
}
