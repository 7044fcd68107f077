// "Start Editing": hands the generated deck to the editor. Card images that are still remote
// (http or https) are saved into the deck's asset folder first, one after another, so the deck
// does not depend on the service's links; a failed image leaves its slide as it was.

import { useAppStore } from '../../shell';
import { assetEnvironment, assetsFolder, assetStamp, cacheImageBlobUrl, generatedImageExtension, mediaTypeForPath } from '../assets';
import { _replaceSlideImage } from '../deck';
import { usePrismStore } from '../prismStore';
import { endGenerationView, useGenerateView } from './generationSession';
import { loadAssembledDeck } from './wizardRun';

const key_unsafe = /[^A-Za-z0-9_\-\u4e00-\u9fff]/g;

/** The file-name key of a run's images: its description or "untitled", made safe. */
export function wizardImageKey(description: unknown, now = Date.now()): string {
  const text = typeof description === 'string' && description !== '' ? description : 'untitled';
  return text.replace(key_unsafe, '_').slice(0, 40) || `deck_${now}`;
}

async function saveRemoteImages(text: string, vaultPath: string): Promise<string> {
  const store = usePrismStore.getState();
  const remote = store.generateSlots.filter((slot) => /^https?:/i.test(slot.imageUrl ?? ''));
  if (remote.length === 0) return text;
  const files = assetEnvironment();
  const folder = assetsFolder(vaultPath);
  await files.mkdir(folder).catch(() => undefined);
  const key = wizardImageKey(store.generateConfig?.description);
  let done = 0;
  useGenerateView.setState({ saving: { done, total: remote.length } });
  for (const slot of remote) {
    const url = slot.imageUrl as string;
    try {
      const response = await files.fetch(url);
      if (!response.ok) {
        console.warn('[Vovov Wizard] Failed to fetch image:', response.status);
      } else {
        const bytes = new Uint8Array(await response.arrayBuffer());
        const path = `${folder}/slide_${slot.index + 1}_${key}_${assetStamp()}.${generatedImageExtension(url)}`;
        await files.writeFile(path, bytes);
        const meta = { prompt: slot.imagePrompt ?? null, source: 'ai', deckId: key, slideIndex: slot.index, createdAt: new Date().toISOString() };
        await files.writeTextFile(path.replace(/\.[^.]+$/, '.meta.json'), JSON.stringify(meta, null, 2)).catch(() => undefined);
        cacheImageBlobUrl(path, files.createObjectUrl(bytes, mediaTypeForPath(path)));
        text = _replaceSlideImage(text, slot.index + 1, path);
      }
    } catch (err) {
      console.warn('[Vovov Wizard] downloadImageForWizard failed:', err);
    }
    done += 1;
    useGenerateView.setState({ saving: { done, total: remote.length } });
  }
  useGenerateView.setState({ saving: null });
  return text;
}

export async function startEditing(): Promise<void> {
  const { assembledPath, deckText } = useGenerateView.getState();
  if (assembledPath && usePrismStore.getState().currentFilePath !== assembledPath) await loadAssembledDeck(assembledPath);
  const store = usePrismStore.getState();
  let text = assembledPath && store.currentFilePath === assembledPath ? store.scriptContent : deckText;
  if (text.trim() === '') return;
  const vaultPath = useAppStore.getState().vaultPath;
  if (vaultPath) text = await saveRemoteImages(text, vaultPath);
  usePrismStore.getState().setScriptContent(text);
  endGenerationView();
  usePrismStore.setState({ view: 'editor', generateConfig: null, generateSlots: [] });
}
