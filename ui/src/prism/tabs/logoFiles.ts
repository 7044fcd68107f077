// The logo gallery: the images of the logo folder inside the deck assets, by name in the
// locale's order, their previews resolved eight at a time. The folder is made when it is
// missing, so the first logo chosen has a place to go.

import { assetEnvironment, assetsFolder } from '../assets/assetFiles';
import { LOGO_FOLDER } from '../assets/importLocalImage';
import { resolveImageUrl } from '../assets/imageResolver';

export interface LogoImage {
  readonly name: string;
  /** The reference written into the deck: "assets/logo/<name>". */
  readonly reference: string;
  url?: string;
}

const logo_file = /\.(png|jpe?g|webp|gif|svg)$/i;

export async function listLogoImages(
  vaultPath: string,
  compare: (a: string, b: string) => number,
  onProgress: (logos: LogoImage[]) => void,
): Promise<LogoImage[]> {
  const environment = assetEnvironment();
  const folder = `${assetsFolder(vaultPath)}/${LOGO_FOLDER}`;
  try {
    if (!(await environment.exists(folder))) await environment.mkdir(folder);
    const entries = await environment.readDir(folder);
    const logos: LogoImage[] = entries
      .filter((entry) => !entry.isDirectory && logo_file.test(entry.name))
      .map((entry) => entry.name)
      .sort(compare)
      .map((name) => ({ name, reference: `assets/${LOGO_FOLDER}/${name}` }));
    onProgress([...logos]);
    for (let start = 0; start < logos.length; start += 8) {
      const batch = logos.slice(start, start + 8);
      const urls = await Promise.all(batch.map((logo) => resolveImageUrl(logo.reference)));
      urls.forEach((url, offset) => {
        const logo = logos[start + offset];
        if (logo && url) logo.url = url;
      });
      onProgress(logos.map((logo) => ({ ...logo })));
    }
    return logos;
  } catch (err) {
    console.error('[Vovov] reading the logo folder failed:', err);
    onProgress([]);
    return [];
  }
}
