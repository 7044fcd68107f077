// Mermaid diagrams of an exported note, drawn once in the application's own page: the print page
// runs no diagram library and the preview frame runs no script at all. The PDF gets each diagram
// as inline SVG, the DOCX as a PNG drawn from that SVG on a canvas. Labels are SVG text rather
// than HTML inside foreignObject, which a canvas refuses to draw and a printed page may drop.

import DOMPurify from 'dompurify';
import type { Code, Root, RootContent } from 'mdast';
import { diagramSettings } from './diagramSettings';
import { walkTree } from './treeWalk';

export interface ExportDiagram {
  /** Sanitised SVG with explicit width and height. */
  svg: string;
  /** CSS pixels. */
  width: number;
  height: number;
  /** The same drawing as PNG at twice the size; null until asked for. */
  png: Uint8Array | null;
}

/** Drawn diagrams by their source text. */
export type ExportDiagrams = ReadonlyMap<string, ExportDiagram>;

export class DiagramRenderError extends Error {
  override readonly name = 'DiagramRenderError';
}

export const isDiagram = (node: { type: string; lang?: string | null }) => node.type === 'code' && (node.lang ?? '').toLowerCase() === 'mermaid';

/** The sources of the note's diagram blocks, in order, each once. */
export function diagramSources(tree: Root): string[] {
  const sources = new Set<string>();
  walkTree(tree, (node) => {
    if (isDiagram(node as Code)) sources.add((node as Code).value);
  });
  return [...sources];
}

/** Puts each drawn diagram in place of its code block; a block without a drawing stays code. */
export function placeDiagrams(tree: Root, diagrams: ExportDiagrams): void {
  walkTree(tree, (node) => {
    const children = node.children as RootContent[] | undefined;
    if (!children) return;
    children.forEach((child, index) => {
      const drawn = isDiagram(child as Code) ? diagrams.get((child as Code).value) : undefined;
      if (!drawn) return;
      children[index] = {
        type: 'exportDiagram',
        data: { hName: 'figure', hProperties: { className: ['vized-diagram'] }, hChildren: [{ type: 'raw', value: drawn.svg }] },
      } as unknown as RootContent;
    });
  });
}

type Mermaid = (typeof import('mermaid'))['default'];

let mermaid_module: Promise<Mermaid> | null = null;
let next_id = 0;

function loadMermaid(): Promise<Mermaid> {
  mermaid_module ??= import('mermaid').then(({ default: mermaid }) => mermaid);
  return mermaid_module;
}

// The editor's diagram settings, on white paper and with SVG labels.
const export_look = diagramSettings({ theme: 'default', htmlLabels: false });

function configure(mermaid: Mermaid): void {
  mermaid.initialize(export_look);
}

// The library keeps one configuration for the whole page, and the editor sets its own (dark
// theme, HTML labels) before each of its diagrams, at any moment of an export's drawing. A
// directive inside the diagram outlives that: what it names wins over the page's settings for
// that one diagram. It goes after the diagram's own front matter, which must open the text.
const export_directive = `%%{init: ${JSON.stringify({
  theme: export_look.theme,
  fontFamily: export_look.fontFamily,
  themeVariables: export_look.themeVariables,
  htmlLabels: export_look.htmlLabels,
  flowchart: export_look.flowchart,
})}}%%`;

export function withExportDirective(source: string): string {
  const front = /^---[ \t]*\r?\n[\s\S]*?\r?\n---[ \t]*(?:\r?\n|$)/.exec(source);
  if (!front) return `${export_directive}\n${source}`;
  const end = front[0].length;
  return `${source.slice(0, end)}${front[0].endsWith('\n') ? '' : '\n'}${export_directive}\n${source.slice(end)}`;
}

async function drawDiagram(mermaid: Mermaid, source: string): Promise<ExportDiagram> {
  configure(mermaid);
  let svg: string;
  try {
    ({ svg } = await mermaid.render(`vized-diagram-${Date.now()}-${next_id++}`, withExportDirective(source)));
  } catch (err) {
    throw new DiagramRenderError(err instanceof Error ? err.message : String(err));
  }
  const clean = DOMPurify.sanitize(svg, { USE_PROFILES: { svg: true, svgFilters: true } });
  const root = new DOMParser().parseFromString(clean, 'image/svg+xml').documentElement;
  const box = (root.getAttribute('viewBox') ?? '').split(/[\s,]+/).map(Number);
  const width = Math.ceil(box[2] ?? Number(root.getAttribute('width')));
  const height = Math.ceil(box[3] ?? Number(root.getAttribute('height')));
  if (root.nodeName !== 'svg' || !(width > 0) || !(height > 0)) throw new DiagramRenderError('the diagram has no size');
  root.setAttribute('width', String(width));
  root.setAttribute('height', String(height));
  root.removeAttribute('style');
  return { svg: new XMLSerializer().serializeToString(root), width, height, png: null };
}

async function rasterize(diagram: ExportDiagram): Promise<Uint8Array> {
  const scale = 2;
  const image = new Image();
  image.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(diagram.svg)}`;
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = diagram.width * scale;
  canvas.height = diagram.height * scale;
  const context = canvas.getContext('2d');
  if (!context) throw new DiagramRenderError('no canvas to draw the diagram on');
  context.fillStyle = '#FFFFFF';
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.drawImage(image, 0, 0, canvas.width, canvas.height);
  const blob = await new Promise<Blob | null>((done) => canvas.toBlob(done, 'image/png'));
  if (!blob) throw new DiagramRenderError('the diagram could not be turned into an image');
  return new Uint8Array(await blob.arrayBuffer());
}

// Drawings by source: the preview redraws on every change of text, and the export that follows
// it draws nothing again.
const drawn = new Map<string, ExportDiagram>();
const max_kept = 32;

/**
 * Draws every diagram block of the note; with `png`, each also as PNG. Rejects with a
 * `DiagramRenderError` carrying the diagram library's message when one cannot be drawn.
 */
export async function renderDiagramsForExport(tree: Root, options: { png: boolean }): Promise<Map<string, ExportDiagram>> {
  const sources = diagramSources(tree);
  const out = new Map<string, ExportDiagram>();
  if (sources.length === 0) return out;
  const mermaid = await loadMermaid();
  // One after another: the library keeps one configuration for the whole page.
  for (const source of sources) {
    let diagram = drawn.get(source);
    if (!diagram) {
      diagram = await drawDiagram(mermaid, source);
      if (drawn.size >= max_kept) drawn.delete(drawn.keys().next().value!);
      drawn.set(source, diagram);
    }
    if (options.png && diagram.png === null) diagram.png = await rasterize(diagram);
    out.set(source, diagram);
  }
  return out;
}
