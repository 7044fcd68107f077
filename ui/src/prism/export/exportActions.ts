// What the settings tab's export and share buttons do with the open deck: ask where to save,
// write, and answer the path; a failure rejects with its error, so the tab reports exactly what
// happened. A share records its link in the deck's front matter, replacing an earlier one.

import { dialogService, fsService, useAppStore } from '../../shell';
import { setFrontmatterKey } from '../deck';
import { usePrismStore } from '../prismStore';
import { buildDeckHtml } from './deckHtml';
import { exportDeckToPdf, type ExportProgress } from './deckPdf';
import { exportDeckToPptx } from './deckPptx';
import { shareDeck, type ShareResult } from './share';
import './export.css';

export type ExportKind = 'html' | 'pdf' | 'pptx';

const extensions: Record<ExportKind, { name: string; extension: string }> = {
  html: { name: 'HTML', extension: 'html' },
  pdf: { name: 'PDF', extension: 'pdf' },
  pptx: { name: 'PowerPoint', extension: 'pptx' },
};

const fileStem = (title: unknown) => (typeof title === 'string' && title.trim() !== '' ? title.trim() : 'Untitled').replace(/[\\/:*?"<>|]+/g, '_');

/** Exports the open deck; answers the written path, or null when the dialog was cancelled. */
export async function exportOpenDeck(kind: ExportKind, title: string, onProgress?: ExportProgress): Promise<string | null> {
  const { presentation, currentTheme } = usePrismStore.getState();
  if (!presentation) return null;
  const { vaultPath } = useAppStore.getState();
  const { name, extension } = extensions[kind];
  const stem = fileStem(presentation.frontmatter.title);
  const defaultPath = vaultPath ? `${vaultPath.replace(/\/+$/, '')}/${stem}.${extension}` : `${stem}.${extension}`;
  const path = await dialogService.save({ title, defaultPath, filters: [{ name, extensions: [extension] }] });
  if (!path) return null;
  if (kind === 'html') await fsService.writeTextFile(path, await buildDeckHtml(presentation, currentTheme));
  else if (kind === 'pdf') await exportDeckToPdf(presentation, currentTheme, vaultPath, path, onProgress);
  else await exportDeckToPptx(presentation, currentTheme, path, onProgress);
  return path;
}

/** Shares the open deck and writes `share_url`, `share_slug` and `shared_at` into it. */
export async function shareOpenDeck(onProgress?: (message: string) => void): Promise<ShareResult | null> {
  const { presentation, currentTheme } = usePrismStore.getState();
  if (!presentation) return null;
  const { settings } = useAppStore.getState();
  const existing = presentation.frontmatter.share_slug;
  const result = await shareDeck(presentation, currentTheme, {
    serverUrl: settings.serverUrl ?? '',
    apiKey: settings.apiKey ?? '',
    onProgress,
    ...(typeof existing === 'string' && existing !== '' ? { existingSlug: existing } : {}),
  });
  const store = usePrismStore.getState();
  let text = store.scriptContent;
  text = setFrontmatterKey(text, 'share_url', JSON.stringify(result.url));
  text = setFrontmatterKey(text, 'share_slug', JSON.stringify(result.slug));
  text = setFrontmatterKey(text, 'shared_at', JSON.stringify(new Date().toISOString()));
  if (text !== store.scriptContent) store.setScriptContent(text);
  return result;
}
