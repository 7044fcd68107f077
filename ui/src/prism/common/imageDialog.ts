// The open dialog for one image file, and its copy into the deck assets: every local image the
// deck views take in goes through here, so each lands in the deck folder and is referenced
// relatively (see importLocalImage).

import { t } from '../../i18n';
import { dialogService, useAppStore } from '../../shell';
import { importLocalImage } from '../assets/importLocalImage';

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'gif'] as const;
export const IMAGE_EXTENSIONS_WITH_SVG = [...IMAGE_EXTENSIONS, 'svg'] as const;

/** The chosen path, or null when cancelled or when the dialog failed (logged). */
export async function chooseImageFile(extensions: readonly string[], title?: string): Promise<string | null> {
  try {
    const chosen = await dialogService.open({ title, multiple: false, filters: [{ name: t('prism.dialog_filter_images'), extensions }] });
    if (Array.isArray(chosen)) return chosen[0] ?? null;
    return typeof chosen === 'string' ? chosen : null;
  } catch (err) {
    console.error('[Vovov] the image dialog failed:', err);
    return null;
  }
}

/**
 * Asks for an image and copies it into the assets (or the logo folder); answers the reference
 * to write, or null when cancelled. Without an open vault there is no deck folder to copy into,
 * and the chosen path is answered as it is.
 */
export async function chooseDeckImage(extensions: readonly string[], into: 'assets' | 'logo' = 'assets', title?: string): Promise<string | null> {
  const path = await chooseImageFile(extensions, title);
  if (!path) return null;
  const vaultPath = useAppStore.getState().vaultPath;
  if (!vaultPath) return path;
  return importLocalImage(path, vaultPath, into);
}
