// What the media drawer puts on the current slide: a library image, a local file (copied into
// the assets), a video link (with the history), a stock photo (saved into the assets) or a
// request to the director for a generated image.

import { useAppStore } from '../../shell';
import { _downloadImageToLocal } from '../assets/assetLibrary';
import { titleKey } from '../assets/assetNames';
import { chooseDeckImage, IMAGE_EXTENSIONS_WITH_SVG } from '../common/imageDialog';
import { removeSlideVideo, setSlideDirective, setSlideVideo } from '../deck/edits';
import { aiImageMessage } from '../editor/stageRules';
import { usePrismStore } from '../prismStore';
import { extractVideoId, videoWatchUrl } from '../surface/video';
import { loadMediaHistory, saveMediaHistory, withVideo } from './mediaHistory';
import { trackStockPhotoDownload, type StockPhoto } from './stockPhotos';

const store = () => usePrismStore.getState();

function write(next: (text: string) => string): void {
  const text = store().scriptContent;
  const changed = next(text);
  if (changed !== text) store().setScriptContent(changed);
}

export const setSlideImage = (reference: string) => write((text) => setSlideDirective(text, store().currentSlideIndex, 'image', reference));

/** Asks for a local image and puts it on the slide; false when cancelled. */
export async function insertLocalFile(): Promise<boolean> {
  const reference = await chooseDeckImage(IMAGE_EXTENSIONS_WITH_SVG);
  if (!reference) return false;
  setSlideImage(reference);
  return true;
}

/** Writes the watch link into the slide and puts the video first in the history. */
export async function insertVideo(link: string): Promise<boolean> {
  const id = extractVideoId(link);
  if (!id) return false;
  write((text) => setSlideVideo(text, store().currentSlideIndex + 1, videoWatchUrl(id)));
  const vaultPath = useAppStore.getState().vaultPath;
  if (vaultPath) {
    const history = await loadMediaHistory(vaultPath, store().presentation?.frontmatter);
    if (!history.some((entry) => entry.id === id)) await saveMediaHistory(vaultPath, withVideo(history, id));
  }
  return true;
}

export const removeVideo = () => write((text) => removeSlideVideo(text, store().currentSlideIndex + 1));

/** Saves the photo into the assets (with its record) and links it; without a vault, or when saving fails, links it remotely. */
export async function insertStockPhoto(photo: StockPhoto): Promise<void> {
  const settings = useAppStore.getState().settings;
  if (photo.links?.download_location) trackStockPhotoDownload(settings, photo.links.download_location);
  const vaultPath = useAppStore.getState().vaultPath;
  const slide = store().currentSlideIndex;
  const deckPath = store().currentFilePath;
  let reference = photo.urls.regular;
  if (vaultPath) {
    const key = titleKey(String(store().presentation?.frontmatter.title ?? ''));
    const saved = await _downloadImageToLocal(photo.urls.regular, slide, vaultPath, null, 'unsplash', photo.alt_description ?? null, {
      nameKey: key,
      deckId: key,
      extra: { unsplashUser: photo.user?.name ?? '', unsplashId: photo.id },
    });
    if (saved) reference = saved;
  }
  // The person may have left the deck while the photo downloaded.
  if (store().currentFilePath !== deckPath) return;
  write((text) => setSlideDirective(text, slide, 'image', reference));
}

/** Hands the director an image request for the current slide. */
export function requestAiImage(request: string): void {
  const index = store().currentSlideIndex;
  const title = store().presentation?.slides[index]?.title ?? '';
  window.dispatchEvent(new CustomEvent('prism:ai-image-request', { detail: { message: aiImageMessage(index + 1, title, request), slideIndex: index } }));
}
