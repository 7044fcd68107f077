// Files from outside the vault that go with a message are kept beside the history notes, in
// `QUORVANTIS/history/assets`, so the note's references still open after the turn. Images are
// re-encoded as JPEG, so they are stored as ".jpg" whatever the attached name said. A name that
// is taken gets "_2", "_3"… — an earlier attachment is never overwritten.

import type { AttachmentRef, ContextItem } from '../conversation';

export const ASSETS_DIR = 'QUORVANTIS/history/assets';
export const IMAGE_MAX_WIDTH = 1200;
export const IMAGE_QUALITY = 0.8;

export interface AttachmentFiles {
  exists(path: string): Promise<boolean>;
  mkdir(path: string): Promise<void>;
  writeBytes(path: string, bytes: Uint8Array): Promise<void>;
}

/** Decodes an image, scales it to at most `maxWidth` pixels wide keeping its ratio, encodes JPEG. */
export type JpegEncoder = (bytes: Uint8Array, mimeType: string, maxWidth: number, quality: number) => Promise<Uint8Array>;

export interface SavedAttachments {
  refs: AttachmentRef[];
  /** Lines for images that could not be saved, e.g. "[📷 photo.png]". */
  failedLines: string[];
}

// The attached file's name is outside input: only a plain extension of letters and digits goes
// into the stored name, so no name can step out of the assets folder.
function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  const ext = dot <= 0 ? '' : name.slice(dot + 1).toLowerCase();
  return /^[a-z0-9]{1,12}$/.test(ext) ? ext : '';
}

function decodeBase64(data: string): Uint8Array {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let idx = 0; idx < binary.length; idx++) bytes[idx] = binary.charCodeAt(idx);
  return bytes;
}

/** "stem.ext", or the first of "stem_2.ext", "stem_3.ext"… that does not exist yet. */
export async function freeAssetName(files: Pick<AttachmentFiles, 'exists'>, folder: string, stem: string, ext: string): Promise<string> {
  for (let n = 1; ; n++) {
    const name = n === 1 ? `${stem}.${ext}` : `${stem}_${n}.${ext}`;
    if (!(await files.exists(`${folder}/${name}`))) return name;
  }
}

type AssetKind = 'image' | 'audio' | 'file';

function assetKindOf(item: ContextItem): AssetKind {
  if (item.fileType === 'image') return 'image';
  if (item.fileType === 'audio' || (item.mimeType ?? '').startsWith('audio/')) return 'audio';
  return 'file';
}

export interface SaveAttachmentsOptions {
  vaultPath: string;
  files: AttachmentFiles;
  encodeJpeg: JpegEncoder;
  now?: () => number;
}

/** Saves the outside items of a message and answers their references, in the items' order. */
export async function saveAttachments(items: readonly ContextItem[], options: SaveAttachmentsOptions): Promise<SavedAttachments> {
  const outside = items.filter((item) => item.type === 'external');
  const refs: AttachmentRef[] = [];
  const failedLines: string[] = [];
  if (outside.length === 0) return { refs, failedLines };
  const folder = `${options.vaultPath.replace(/\/+$/, '')}/${ASSETS_DIR}`;
  const now = options.now ?? Date.now;
  let folderReady = false;
  const ensureFolder = async () => {
    if (folderReady) return;
    if (!(await options.files.exists(folder))) await options.files.mkdir(folder);
    folderReady = true;
  };

  for (const item of outside) {
    const kind = assetKindOf(item);
    try {
      await ensureFolder();
      const source = decodeBase64(item.base64Data ?? '');
      if (kind === 'image') {
        const jpeg = await options.encodeJpeg(source, item.mimeType ?? '', IMAGE_MAX_WIDTH, IMAGE_QUALITY);
        const name = await freeAssetName(options.files, folder, `img_${now()}`, 'jpg');
        await options.files.writeBytes(`${folder}/${name}`, jpeg);
        refs.push({ name: item.name, path: `assets/${name}`, kind: 'image' });
      } else if (kind === 'audio') {
        const name = await freeAssetName(options.files, folder, `audio_${now()}`, extensionOf(item.name) || 'webm');
        await options.files.writeBytes(`${folder}/${name}`, source);
        refs.push({ name: 'Voice', path: `assets/${name}`, kind: 'voice' });
      } else {
        const name = await freeAssetName(options.files, folder, `file_${now()}`, extensionOf(item.name) || 'bin');
        await options.files.writeBytes(`${folder}/${name}`, source);
        refs.push({ name: item.name, path: `assets/${name}`, kind: 'file' });
      }
    } catch (error) {
      console.warn('[chat] attachment not saved:', item.name, error);
      // An unsaved image still names itself in the message; other files are sent without a reference.
      if (kind === 'image') failedLines.push(`[📷 ${item.name}]`);
    }
  }
  return { refs, failedLines };
}

/** The browser's encoder: decode through an image bitmap, scale on a canvas, encode JPEG. */
export const canvasJpegEncoder: JpegEncoder = async (bytes, mimeType, maxWidth, quality) => {
  const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type: mimeType || 'application/octet-stream' }));
  const scale = bitmap.width > maxWidth ? maxWidth / bitmap.width : 1;
  const width = Math.max(1, Math.round(bitmap.width * scale));
  const height = Math.max(1, Math.round(bitmap.height * scale));
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('no 2d canvas for the image');
  context.drawImage(bitmap, 0, 0, width, height);
  bitmap.close();
  const blob = await new Promise<Blob | null>((done) => canvas.toBlob(done, 'image/jpeg', quality));
  if (!blob) throw new Error('the image could not be encoded');
  return new Uint8Array(await blob.arrayBuffer());
};
