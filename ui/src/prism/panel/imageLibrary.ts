// The image library of the deck assets: every image whose name parses, with the prompt and
// source of its metadata record and the deck that uses it, newest first; and its grouping by
// deck. The scan reports the list at once and again as previews resolve.

import { fsService } from '../../shell';
import { assetsFolder } from '../assets/assetFiles';
import { listAssetImages } from '../assets/assetLibrary';
import { parseAssetFileName, type ParsedAssetName } from '../assets/assetNames';
import { parsePresentation } from '../deck/parse';
import { fileNameOf, listDeckPaths } from './deckLibrary';

export interface LibraryItem extends ParsedAssetName {
  url?: string;
  imagePrompt?: string;
  deckTitle?: string;
}

export interface AssetMeta {
  prompt?: string | null;
  source?: string;
}

export interface DeckImageUse {
  deckTitle: string;
  prompt?: string;
}

/** Items from parsed names, their records (by name without extension) and the decks' uses (by file name). */
export function libraryItems(
  names: readonly { name: string; url?: string }[],
  folder: string,
  metas: ReadonlyMap<string, AssetMeta>,
  uses: ReadonlyMap<string, DeckImageUse>,
): LibraryItem[] {
  const items: LibraryItem[] = [];
  for (const { name, url } of names) {
    const parsed = parseAssetFileName(name, folder);
    if (!parsed) continue;
    const item: LibraryItem = { ...parsed };
    if (url) item.url = url;
    const meta = metas.get(name.replace(/\.[^.]+$/, ''));
    if (meta?.prompt) item.imagePrompt = meta.prompt;
    if (meta?.source === 'unsplash' || meta?.source === 'ai') item.source = meta.source;
    const use = uses.get(name);
    if (use) {
      item.deckTitle = use.deckTitle;
      if (!item.imagePrompt && use.prompt) item.imagePrompt = use.prompt;
    }
    items.push(item);
  }
  return items.sort((a, b) => b.timestampMs - a.timestampMs);
}

export interface LibraryGroup {
  readonly name: string;
  readonly items: LibraryItem[];
}

/** Groups by deck title, else deck id; the group with the newest image first. */
export function groupByDeck(items: readonly LibraryItem[]): LibraryGroup[] {
  const groups = new Map<string, LibraryItem[]>();
  for (const item of items) {
    const name = item.deckTitle ?? item.deckId;
    const group = groups.get(name);
    if (group) group.push(item);
    else groups.set(name, [item]);
  }
  const newest = (group: readonly LibraryItem[]) => Math.max(...group.map((item) => item.timestampMs));
  return [...groups.entries()].map(([name, group]) => ({ name, items: group })).sort((a, b) => newest(b.items) - newest(a.items));
}

/** Fills `columns` lists in turn (item 0 to the first, 1 to the second, …). */
export function intoColumns<T>(items: readonly T[], columns: number): T[][] {
  const out: T[][] = Array.from({ length: columns }, () => []);
  items.forEach((item, idx) => out[idx % columns]?.push(item));
  return out;
}

async function readMetas(folder: string, names: readonly string[]): Promise<Map<string, AssetMeta>> {
  const metas = new Map<string, AssetMeta>();
  for (const name of names) {
    try {
      const raw: unknown = JSON.parse(await fsService.readTextFile(`${folder}/${name}`));
      if (typeof raw === 'object' && raw !== null) metas.set(name.slice(0, -'.meta.json'.length), raw as AssetMeta);
    } catch {
      // an unreadable record leaves its image without prompt and source
    }
  }
  return metas;
}

async function deckImageUses(vaultPath: string): Promise<Map<string, DeckImageUse>> {
  const uses = new Map<string, DeckImageUse>();
  for (const path of await listDeckPaths(vaultPath)) {
    try {
      const presentation = parsePresentation(await fsService.readTextFile(path));
      const deckTitle = presentation.frontmatter.title || fileNameOf(path).replace(/\.md$/i, '');
      for (const slide of presentation.slides) {
        if (!slide.image || slide.image === 'none') continue;
        const use: DeckImageUse = { deckTitle };
        if (slide.imagePrompt) use.prompt = slide.imagePrompt;
        uses.set(fileNameOf(slide.image), use);
      }
    } catch (err) {
      console.error('[Vovov] skipping an unreadable deck in the image library:', fileNameOf(path), err);
    }
  }
  return uses;
}

/** The library of the open vault; `onUpdate` gets the list at once and after each batch of previews. */
export async function scanImageLibrary(vaultPath: string, onUpdate: (items: LibraryItem[]) => void): Promise<void> {
  const folder = assetsFolder(vaultPath);
  const entries = await fsService.readDir(folder).catch(() => []);
  const metas = await readMetas(
    folder,
    entries.filter((entry) => entry.name.endsWith('.meta.json')).map((entry) => entry.name),
  );
  const uses = await deckImageUses(vaultPath);
  await listAssetImages(vaultPath, 6, (images) => onUpdate(libraryItems(images, folder, metas, uses)));
}
