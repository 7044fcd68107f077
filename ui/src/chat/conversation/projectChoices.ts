// The projects a conversation can belong to, as its project menu lists them: each with how many
// members it has, its ledger's files and the notes stamped with it. Conversations that belong to
// a project carry the same key in their notes but are not its members, so the history folder is
// not counted.

import type { ManifestEntry } from '../../shell';
import { HISTORY_DIR, frontMatterList, splitNote } from './historyNote';

export interface ProjectChoice {
  readonly id: string;
  readonly title: string;
  readonly members: number;
}

export interface ProjectChoicePorts {
  listProjects(
    vaultPath: string,
  ): Promise<ReadonlyArray<{ readonly id: string; readonly title: string; readonly members: { readonly files: readonly unknown[] } }>>;
  readText(path: string): Promise<string>;
}

const reads_at_once = 16;

/** How many notes of the manifest are stamped with each project. */
async function stampedNotes(manifest: readonly ManifestEntry[], ports: ProjectChoicePorts): Promise<Map<string, number>> {
  const notes = manifest.filter((entry) => !entry.isDir && entry.ext === 'md' && !entry.relativePath.startsWith(`${HISTORY_DIR}/`));
  const counts = new Map<string, number>();
  for (let at = 0; at < notes.length; at += reads_at_once) {
    const texts = await Promise.all(notes.slice(at, at + reads_at_once).map((entry) => ports.readText(entry.path).catch(() => '')));
    for (const text of texts) {
      for (const id of new Set(frontMatterList(splitNote(text).frontMatter ?? [], 'user:projects'))) counts.set(id, (counts.get(id) ?? 0) + 1);
    }
  }
  return counts;
}

export async function listProjectChoices(vaultPath: string, manifest: readonly ManifestEntry[], ports: ProjectChoicePorts): Promise<ProjectChoice[]> {
  const projects = await ports.listProjects(vaultPath);
  if (projects.length === 0) return [];
  const stamped = await stampedNotes(manifest, ports);
  return projects.map((project) => ({ id: project.id, title: project.title, members: project.members.files.length + (stamped.get(project.id) ?? 0) }));
}
