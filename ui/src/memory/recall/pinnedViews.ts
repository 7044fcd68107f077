// Pinned views: a question with its filters, modality, profiles and synthesis, kept in the vault
// as one file per view in ".quorvantis/views", named by the view's id with ".yaml". The file is a
// YAML front matter with an empty body, so that it reads like every other note record.
//
// The id becomes a file name, so only ids of the form "view-" and letters, digits, "_" or "-" are
// written, read or deleted: nothing else can reach a path outside the folder. Files that do not
// parse, or lack such an id or a text query, are skipped when the views are listed.

import { stringify } from 'yaml';
import { fsService, parseYamlBlock, shellFS, splitFrontMatter } from '../../shell';
import { default_recall_profiles, recall_modalities, type PinnedView, type RecallFilters, type RecallModality, type SynthesisKind } from './recallTypes';

export const views_folder = '.quorvantis/views';
export const max_title_chars = 200;

const view_id = /^view-[A-Za-z0-9_-]+$/;

export function isViewId(id: unknown): id is string {
  return typeof id === 'string' && view_id.test(id);
}

export function viewsFolder(vaultPath: string): string {
  return `${vaultPath.replace(/\\/g, '/').replace(/\/+$/, '')}/${views_folder}`;
}

function viewPath(vaultPath: string, id: string): string {
  return `${viewsFolder(vaultPath)}/${id}.yaml`;
}

/** "view-" and a UUID; where the page has none, the time in base 36, "-" and 8 random base-36 characters. */
export function newViewId(): string {
  if (typeof crypto.randomUUID === 'function') return `view-${crypto.randomUUID()}`;
  const random = Array.from(crypto.getRandomValues(new Uint8Array(8)), (byte) => (byte % 36).toString(36)).join('');
  return `view-${Date.now().toString(36)}-${random}`;
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const words = (value: unknown): string | undefined => (typeof value === 'string' && value.trim() !== '' ? value : undefined);
const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** The filters of a stored view, keeping only the fields a plan writes, each of its own type. */
export function readFilters(value: unknown): RecallFilters {
  if (!isRecord(value)) return {};
  const out: { -readonly [K in keyof RecallFilters]?: RecallFilters[K] } = {};
  const range = value.time_range;
  if (isRecord(range) && typeof range.from === 'string' && typeof range.to === 'string') {
    out.time_range = { from: range.from, to: range.to, label: typeof range.label === 'string' ? range.label : '' };
  }
  const domain = words(value.domain_raw);
  if (domain !== undefined) out.domain_raw = domain;
  const project = words(value.project_raw);
  if (project !== undefined) out.project_raw = project;
  if (value.artifact_type === 'crystal' || value.artifact_type === 'all') out.artifact_type = value.artifact_type;
  const band = value.confidence_band;
  if (isRecord(band) && (finite(band.min) || finite(band.max))) {
    out.confidence_band = { ...(finite(band.min) ? { min: band.min } : {}), ...(finite(band.max) ? { max: band.max } : {}) };
  }
  const status = words(value.status_raw);
  if (status !== undefined) out.status_raw = status;
  return out;
}

/** The view a file holds, with its defaults filled in; null when it is not a view. */
export function parseView(text: string): PinnedView | null {
  let data: unknown;
  try {
    const { block } = splitFrontMatter(text);
    if (block === null) return null;
    data = parseYamlBlock(block);
  } catch {
    return null;
  }
  if (!isRecord(data) || !isViewId(data.id) || typeof data.query !== 'string') return null;
  const profiles = Array.isArray(data.profiles) ? data.profiles.filter((p): p is string => typeof p === 'string' && p.trim() !== '') : [];
  const created = typeof data.created_at === 'string' ? data.created_at : '';
  const modality = recall_modalities.find((kind) => kind === data.modality);
  const kind: SynthesisKind | undefined = data.synthesisKind === 'digest' || data.synthesisKind === 'evolution' ? data.synthesisKind : undefined;
  return {
    id: data.id,
    title: (words(data.title) ?? data.query).slice(0, max_title_chars),
    query: data.query,
    filters: readFilters(data.filters),
    ...(modality !== undefined ? { modality } : {}),
    profiles: profiles.length > 0 ? profiles : [...default_recall_profiles],
    ...(kind !== undefined ? { synthesisKind: kind } : {}),
    ...(kind !== undefined && typeof data.synthesis_json === 'string' ? { synthesis_json: data.synthesis_json } : {}),
    created_at: created,
    updated_at: typeof data.updated_at === 'string' && data.updated_at !== '' ? data.updated_at : created,
  };
}

/** The file text of a view: its fields in their order as front matter, and an empty body. */
export function renderView(view: PinnedView): string {
  const data: Record<string, unknown> = { id: view.id, title: view.title, query: view.query, filters: view.filters };
  if (view.modality !== undefined) data.modality = view.modality;
  data.profiles = [...view.profiles];
  if (view.synthesisKind !== undefined) data.synthesisKind = view.synthesisKind;
  if (view.synthesisKind !== undefined && view.synthesis_json !== undefined) data.synthesis_json = view.synthesis_json;
  data.created_at = view.created_at;
  data.updated_at = view.updated_at;
  return `---\n${stringify(data, { lineWidth: 0 })}---\n`;
}

const timeOf = (text: string) => {
  const at = Date.parse(text);
  return Number.isNaN(at) ? Number.NEGATIVE_INFINITY : at;
};

/** Every readable view of the vault, the most recently updated first. */
export async function listViews(vaultPath: string): Promise<PinnedView[]> {
  const folder = viewsFolder(vaultPath);
  let names: string[];
  try {
    names = (await fsService.readDir(folder)).filter((entry) => entry.isFile && entry.name.endsWith('.yaml')).map((entry) => entry.name);
  } catch {
    return [];
  }
  const views: PinnedView[] = [];
  for (const name of names) {
    try {
      const view = parseView(await shellFS.readFile(`${folder}/${name}`));
      if (view !== null) views.push(view);
    } catch {
      // An unreadable file is not a view.
    }
  }
  return views.sort((a, b) => timeOf(b.updated_at) - timeOf(a.updated_at));
}

/** Writes the view's file, creating the folder; rejects an id of the wrong form. */
export async function saveView(vaultPath: string, view: PinnedView): Promise<void> {
  if (!isViewId(view.id)) throw new Error(`not a view id: ${view.id}`);
  await shellFS.writeFile(viewPath(vaultPath, view.id), renderView(view));
}

/** Removes the view's file when it exists; rejects an id of the wrong form. */
export async function deleteView(vaultPath: string, id: string): Promise<void> {
  if (!isViewId(id)) throw new Error(`not a view id: ${id}`);
  const path = viewPath(vaultPath, id);
  if (await fsService.exists(path)) await fsService.remove(path);
}

export interface ViewDraft {
  readonly title?: string;
  readonly query: string;
  readonly filters: RecallFilters;
  readonly modality: RecallModality | null;
  readonly profiles: readonly string[];
  readonly synthesisKind: SynthesisKind | null;
  readonly synthesis: unknown;
}

/** A new view of the draft, saved; null (nothing written) for a question that is blank. */
export async function createAndSaveView(vaultPath: string, draft: ViewDraft, now: Date = new Date()): Promise<PinnedView | null> {
  const query = draft.query.trim();
  if (query === '') return null;
  const at = now.toISOString();
  const withSynthesis = draft.synthesisKind !== null && draft.synthesis !== null && draft.synthesis !== undefined;
  const view: PinnedView = {
    id: newViewId(),
    title: (draft.title?.trim() || query).slice(0, max_title_chars),
    query,
    filters: draft.filters,
    ...(draft.modality !== null ? { modality: draft.modality } : {}),
    profiles: draft.profiles.length > 0 ? [...draft.profiles] : [...default_recall_profiles],
    ...(withSynthesis ? { synthesisKind: draft.synthesisKind!, synthesis_json: JSON.stringify(draft.synthesis) } : {}),
    created_at: at,
    updated_at: at,
  };
  await saveView(vaultPath, view);
  return view;
}
