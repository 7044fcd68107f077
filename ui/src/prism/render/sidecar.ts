// The render sidecar: generated slide HTML kept beside the deck, matched to slides by hashes of
// their text so the Markdown stays readable and remains the source of truth. Reading never
// throws; any problem means "no sidecar" and the deck renders through its layouts.

import { parsePresentation } from '../deck/parse';
import type { Presentation, Slide } from '../deck/types';
import { FIELD_SEP, fnv1a } from './hash';
import { patchGenerativeText, slideStructureHash } from './slideTextSlots';
import { shellDeckFiles, type DeckFiles } from './deckFiles';

export interface PrismRenderSidecarEntry {
  hash?: string;
  structureHash?: string;
  index?: number;
  renderPath?: string;
  html?: string;
  source?: string;
  gate?: { repairRounds?: number; fixes?: unknown };
  updatedAt?: string;
}

export interface PrismRenderSidecar {
  version: 1 | 2;
  deckPath: string;
  updatedAt: string;
  slides: Record<string, PrismRenderSidecarEntry>;
}

export function renderSidecarPath(deckPath: string): string {
  return `${deckPath}.render.json`;
}

export function emptyRenderSidecar(deckPath: string): PrismRenderSidecar {
  return { version: 2, deckPath, updatedAt: new Date().toISOString(), slides: {} };
}

export function slideContentHash(slide: Pick<Slide, 'layout' | 'title' | 'bodyMarkdown'>): string {
  return fnv1a([slide.layout || 'default', slide.title, slide.bodyMarkdown].join(FIELD_SEP));
}

function readSidecarRecord(raw: unknown): PrismRenderSidecar | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const record = raw as Record<string, unknown>;
  if (record.version !== 1 && record.version !== 2) return null;
  if (typeof record.slides !== 'object' || record.slides === null || Array.isArray(record.slides)) return null;
  return raw as PrismRenderSidecar;
}

export async function readRenderSidecar(deckPath: string, files: DeckFiles = shellDeckFiles): Promise<PrismRenderSidecar | null> {
  try {
    return readSidecarRecord(JSON.parse(await files.readTextFile(renderSidecarPath(deckPath))));
  } catch {
    return null;
  }
}

export async function writeRenderSidecar(deckPath: string, sidecar: PrismRenderSidecar, files: DeckFiles = shellDeckFiles): Promise<string> {
  const path = renderSidecarPath(deckPath);
  const record = { ...sidecar, deckPath, updatedAt: new Date().toISOString() };
  await files.writeTextFile(path, JSON.stringify(record, null, 2));
  return path;
}

function mergeSlide(slide: Slide, sidecar: PrismRenderSidecar, entries: PrismRenderSidecarEntry[]): Slide {
  const entry = sidecar.version === 2 ? sidecar.slides[slideContentHash(slide)] : sidecar.slides[String(slide.index + 1)];
  if (!entry) {
    if (sidecar.version !== 2) return slide;
    const structure = slideStructureHash(slide);
    const match = entries.find((candidate) => candidate.structureHash === structure && typeof candidate.html === 'string' && candidate.html !== '');
    if (!match?.html) return slide;
    const patched = patchGenerativeText(match.html, slide);
    if (!patched) return slide;
    return { ...slide, renderPath: 'generative', generativeHtml: patched.html, isTextPatched: true };
  }
  if (entry.renderPath === 'generative') {
    if (typeof entry.html === 'string' && entry.html.trim() !== '') return { ...slide, renderPath: 'generative', generativeHtml: entry.html };
    return { ...slide, renderPath: 'generative' };
  }
  if (typeof entry.renderPath === 'string') return { ...slide, renderPath: entry.renderPath };
  return slide;
}

export function mergeSidecar(presentation: Presentation, sidecar: PrismRenderSidecar | null | undefined): Presentation {
  if (!sidecar) return presentation;
  const entries = Object.values(sidecar.slides);
  if (entries.length === 0) return presentation;
  return { ...presentation, slides: presentation.slides.map((slide) => mergeSlide(slide, sidecar, entries)) };
}

export function rebuildPresentation(text: string, sidecar: PrismRenderSidecar | null | undefined): Presentation {
  return mergeSidecar(parsePresentation(text), sidecar);
}

export type NakedValueKind = 'color' | 'rgb' | 'px' | 'font-family';

export interface NakedValue {
  kind: NakedValueKind;
  value: string;
}

const naked_scans: ReadonlyArray<readonly [NakedValueKind, RegExp, (match: RegExpMatchArray) => boolean]> = [
  ['color', /(?<!&)#[0-9a-fA-F]{3,8}\b/g, () => true],
  ['rgb', /rgba?\(\s*\d/g, () => true],
  ['px', /-?\d*\.?\d+px\b/g, (match) => !/^-?0*\.?0*px$/.test(match[0])],
  ['font-family', /font-family\s*:\s*([^;"'}]*)/gi, (match) => !(match[1] ?? '').trim().startsWith('var(--prism-')],
];

/** Hard-coded design values that generated HTML must take from the theme variables instead. */
export function findRuntimeNakedValues(html: string): NakedValue[] {
  const found: NakedValue[] = [];
  for (const [kind, pattern, counts] of naked_scans) {
    for (const match of html.matchAll(pattern)) {
      if (counts(match)) found.push({ kind, value: match[0] });
    }
  }
  return found;
}
