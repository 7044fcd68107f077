// What the export panel's preview shows: the note with its vault images inlined and its diagrams
// drawn. Both take time; a result that arrives after the note changed again is dropped.

import { useEffect, useState } from 'react';
import { type ExportDiagrams, renderDiagramsForExport } from './exportDiagrams';
import { resolveImagesForExport } from './resolveImagesForExport';
import { parseMarkdown } from './vizedParser';

export interface ExportPreviewSource {
  /** The text to preview: images inlined, or the raw text when they could not be resolved. */
  text: string;
  diagrams: ExportDiagrams;
  /** True while the images are being resolved. */
  rendering: boolean;
}

const no_diagrams: ExportDiagrams = new Map();

export function useExportPreviewSource(markdown: string, vaultPath: string | null, currentFilePath: string | null): ExportPreviewSource {
  const [resolved, setResolved] = useState<string | null>(null);
  const [diagrams, setDiagrams] = useState<ExportDiagrams>(no_diagrams);
  const blank = markdown.trim() === '';

  useEffect(() => {
    setResolved(null);
    if (!vaultPath || blank) return;
    let current = true;
    resolveImagesForExport(markdown, vaultPath, currentFilePath)
      .then((result) => current && setResolved(result.markdown))
      .catch(() => current && setResolved(markdown));
    return () => {
      current = false;
    };
  }, [markdown, vaultPath, currentFilePath, blank]);

  useEffect(() => {
    setDiagrams(no_diagrams);
    if (blank) return;
    let current = true;
    // A diagram that cannot be drawn previews as its code; the export itself says why it refuses.
    renderDiagramsForExport(parseMarkdown(markdown), { png: false })
      .then((drawn) => current && drawn.size > 0 && setDiagrams(drawn))
      .catch((err: unknown) => console.warn('[Vized Export] Diagram preview failed:', err));
    return () => {
      current = false;
    };
  }, [markdown, blank]);

  return { text: resolved ?? markdown, diagrams, rendering: !blank && !!vaultPath && resolved === null };
}
