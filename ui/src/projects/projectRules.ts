// The small rules of the Projects views: which projects hold a member, how a member's origin
// reads, how many turns a conversation held, where the conversation menu opens, and which files
// are shown as images or previewed as text.

import type { MessageKey } from '../i18n';
import { normalizeVaultRelPath, type ProjectRecord, type Provenance } from './projectLedger';

export interface ProjectRef {
  readonly id: string;
  readonly title: string;
}

// The file members of a list of projects, by normalised path: a project page asks for every one of
// its members, and scanning every ledger for each made a page of 1,000 members a million path
// normalisations per render. The store replaces the list whenever a project changes, so a list
// once indexed stays as it was.
const file_holders = new WeakMap<readonly ProjectRecord[], Map<string, Set<ProjectRecord>>>();

function fileHoldersOf(projects: readonly ProjectRecord[]): Map<string, Set<ProjectRecord>> {
  let holders = file_holders.get(projects);
  if (holders) return holders;
  holders = new Map();
  for (const project of projects) {
    for (const member of project.members.files) {
      const path = normalizeVaultRelPath(member.path);
      const of = holders.get(path) ?? new Set<ProjectRecord>();
      of.add(project);
      holders.set(path, of);
    }
  }
  file_holders.set(projects, holders);
  return holders;
}

/** The projects that hold `path`: as a file member of their ledger or, for a note, by its stamp. */
export function projectsOfMember(path: string, projects: readonly ProjectRecord[], noteProjects: readonly string[]): ProjectRef[] {
  const holders = fileHoldersOf(projects).get(normalizeVaultRelPath(path));
  return projects.filter((project) => noteProjects.includes(project.id) || holders?.has(project)).map(({ id, title }) => ({ id, title }));
}

const via_keys: Readonly<Record<Provenance['via'], MessageKey>> = {
  pick: 'projects.via_pick',
  folder: 'projects.via_folder',
  drag: 'projects.via_drag',
  import: 'projects.via_import',
  recall: 'projects.via_recall',
  born: 'projects.via_born',
  agent: 'projects.via_agent',
};

export function provenanceKeys(provenance: Provenance): { by: MessageKey; via: MessageKey } {
  return { by: provenance.by === 'system' ? 'projects.by_system' : 'projects.by_you', via: via_keys[provenance.via] };
}

/** A turn is a question and its answer: half the messages, an unanswered question counting whole. */
export const turnsOf = (messageCount: number) => Math.ceil(Math.max(0, messageCount) / 2);

/** The conversation menu at the pointer, kept inside the window (never closer than 12 px to its corner). */
export function sessionMenuPlace(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return { left: Math.min(x, Math.max(12, width - 246)), top: Math.min(y, Math.max(12, height - 330)) };
}

const image_extensions = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'avif', 'heic', 'heif', 'tif', 'tiff', 'bmp']);
const text_extensions = new Set([
  'md',
  'markdown',
  'txt',
  'text',
  'py',
  'js',
  'jsx',
  'ts',
  'tsx',
  'json',
  'yaml',
  'yml',
  'html',
  'htm',
  'css',
  'scss',
  'xml',
  'csv',
  'toml',
  'ini',
  'sh',
  'rs',
  'go',
  'java',
  'c',
  'cpp',
  'h',
  'rb',
  'php',
  'sql',
  'log',
]);

const extension = (path: string) => {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
};

export const isImageMember = (path: string) => image_extensions.has(extension(path));
export const isTextMember = (path: string) => text_extensions.has(extension(path));
export const isMarkdownMember = (path: string) => /\.(md|markdown)$/i.test(path);
export const baseName = (path: string) => path.slice(path.replace(/\\/g, '/').lastIndexOf('/') + 1);
