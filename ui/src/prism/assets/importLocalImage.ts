// A local image the user picks (the drawer's local file, the script's image insert, a slide
// background, a logo) is copied into the deck folder's assets and referenced relatively: the
// image resolver reads only files inside the deck folder, and an absolute path from elsewhere
// would show nothing here and break on every other device.
//
// A name already in the folder is reused only when its bytes are equal; a different file of the
// same name gets the first free "<stem>-<n>" variant, so an earlier image is never replaced and a
// re-picked file is not copied twice. Names are reduced to letters, digits, ".", "_" and "-" (CJK
// kept), because the reference is written into a directive comment that a "-->" would close.

import { assetEnvironment, assetsFolder } from './assetFiles';

export const LOGO_FOLDER = 'logo';

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let idx = 0; idx < a.length; idx += 1) if (a[idx] !== b[idx]) return false;
  return true;
}

/** The file name the copy is stored under, before any variant: safe for a directive value. */
export function assetFileName(sourcePath: string): string {
  const name = sourcePath.replace(/\\/g, '/').split('/').pop() ?? '';
  const safe = name.replace(/[^A-Za-z0-9._\-\u4e00-\u9fff]/g, '_').replace(/^\.+/, '');
  const dot = safe.lastIndexOf('.');
  const stem = dot < 0 ? safe : safe.slice(0, dot);
  if (/[A-Za-z0-9\u4e00-\u9fff]/.test(stem)) return safe;
  return `image${dot < 0 ? '' : safe.slice(dot)}`;
}

export function variantName(name: string, n: number): string {
  const dot = name.lastIndexOf('.');
  return dot <= 0 ? `${name}-${n}` : `${name.slice(0, dot)}-${n}${name.slice(dot)}`;
}

/**
 * Copies `sourcePath` into the assets (or their logo folder) of the vault's deck folder and
 * answers the relative reference ("assets/<name>" or "assets/logo/<name>"). Rejects with the
 * shell's error when the source cannot be read or the copy cannot be written.
 */
export async function importLocalImage(sourcePath: string, vaultPath: string, into: 'assets' | 'logo' = 'assets'): Promise<string> {
  const environment = assetEnvironment();
  const bytes = await environment.readFile(sourcePath);
  const folder = into === 'logo' ? `${assetsFolder(vaultPath)}/${LOGO_FOLDER}` : assetsFolder(vaultPath);
  const prefix = into === 'logo' ? `assets/${LOGO_FOLDER}` : 'assets';
  await environment.mkdir(folder).catch(() => undefined);
  const base = assetFileName(sourcePath);
  for (let n = 0; ; n += 1) {
    const name = n === 0 ? base : variantName(base, n);
    const target = `${folder}/${name}`;
    if (await environment.exists(target)) {
      const present = await environment.readFile(target).catch(() => null);
      if (present && sameBytes(present, bytes)) return `${prefix}/${name}`;
      continue;
    }
    await environment.writeFile(target, bytes);
    return `${prefix}/${name}`;
  }
}
