// Finding the vault's audio files for the library, and the script that belongs to an audio
// file. The walks read folders through the audio file record and never throw.

import { audioFiles, joinVault } from '../brief/audioFiles';
import { audio_folder } from '../brief/briefNames';
import { claimId, month_day, titleFromFileName, type AudioHistoryItem } from './history';

export const audio_extensions = ['.wav', '.mp3', '.m4a', '.ogg', '.flac', '.aac', '.wma'];
const skipped_names = new Set(['.obsidian', '.trash', 'node_modules', '.git', '.DS_Store', 'QUORVANTIS_Prism']);

export const isAudioName = (name: string) => audio_extensions.some((ext) => name.toLowerCase().endsWith(ext));
const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1);
const stemOf = (path: string) => baseName(path).replace(/\.[^.]+$/, '');
const folderOf = (path: string) => path.slice(0, Math.max(0, path.lastIndexOf('/')));
const stamp_tail = /_\d{4}-\d{2}-\d{2}T[\d-]+Z?$/;

/** The stem without its trailing "_" + date-time stamp. */
export const stemBeforeStamp = (stem: string) => stem.replace(stamp_tail, '');

/** h = h × 31 + code, kept to 32 bits, in base 36 with "n" for the minus sign. */
export function scannedAudioId(relativePath: string): string {
  let h = 0;
  for (let i = 0; i < relativePath.length; i += 1) h = (Math.imul(h, 31) + relativePath.charCodeAt(i)) | 0;
  return `audio_${h.toString(36).replace('-', 'n')}`;
}

/** Breadth-first, absolute paths of the files below `root` that `keep` accepts. */
async function walk(root: string, enter: (name: string, path: string) => boolean, keep: (name: string) => boolean): Promise<string[]> {
  const found: string[] = [];
  const queue = [root.replace(/\/+$/, '')];
  while (queue.length > 0) {
    const folder = queue.shift() as string;
    for (const entry of await audioFiles().readDir(folder)) {
      if (entry.name.startsWith('.') || entry.isSymlink) continue;
      const path = `${folder}/${entry.name}`;
      if (entry.isDirectory) {
        if (enter(entry.name, path)) queue.push(path);
      } else if (keep(entry.name)) {
        found.push(path);
      }
    }
  }
  return found;
}

export interface ScanResult {
  readonly items: AudioHistoryItem[];
  readonly added: number;
}

/** The front matter's "key: value" lines of a Markdown text. */
export function frontMatterLine(text: string, key: string): string | null {
  if (!text.startsWith('---')) return null;
  const end = text.indexOf('\n---', 3);
  const head = end < 0 ? '' : text.slice(3, end);
  for (const line of head.split('\n')) {
    const trimmed = line.replace(/\r$/, '');
    if (trimmed.startsWith(`${key}: `)) return trimmed.slice(key.length + 2).trim();
  }
  return null;
}

interface ScriptIndex {
  /** Vault-relative paths of the Markdown files in the audio folder. */
  readonly paths: readonly string[];
  read(relative: string): Promise<string | null>;
}

function scriptIndex(vaultPath: string, markdown: readonly string[]): ScriptIndex {
  const cache = new Map<string, Promise<string | null>>();
  return {
    paths: markdown,
    read(relative) {
      let text = cache.get(relative);
      if (!text) {
        text = audioFiles()
          .readText(joinVault(vaultPath, relative))
          .catch(() => null);
        cache.set(relative, text);
      }
      return text;
    },
  };
}

async function scanScript(relative: string, index: ScriptIndex): Promise<string | null> {
  const stem = stemOf(relative);
  const same = `${folderOf(relative)}/${stem}.md`;
  if (index.paths.includes(same)) return same;
  const prefix = stemBeforeStamp(stem);
  if (prefix !== stem) {
    const started = index.paths.find((path) => baseName(path).startsWith(prefix));
    if (started) return started;
  }
  for (const path of index.paths) {
    const audio = frontMatterLine((await index.read(path)) ?? '', 'audio');
    if (audio !== null && (audio === relative || audio === baseName(relative))) return path;
  }
  return null;
}

function dateFor(mtimeMs: number | null, name: string): string {
  if (mtimeMs !== null && mtimeMs > 0) return month_day(new Date(mtimeMs));
  const found = /(\d{4})-(\d{2})-(\d{2})/.exec(name);
  if (found) {
    const at = new Date(Number(found[1]), Number(found[2]) - 1, Number(found[3]));
    if (!Number.isNaN(at.getTime())) return month_day(at);
  }
  return 'Imported';
}

/** The vault's audio files that the history does not hold yet, as new items after the old ones. */
export async function scanVaultAudio(vaultPath: string, history: readonly AudioHistoryItem[]): Promise<ScanResult> {
  const root = vaultPath.replace(/\/+$/, '');
  const audioRoot = `${root}/${audio_folder}`;
  const managed = await walk(
    audioRoot,
    () => true,
    (name) => isAudioName(name) || name.toLowerCase().endsWith('.md'),
  );
  const elsewhere = await walk(root, (name, path) => !skipped_names.has(name) && path !== audioRoot, isAudioName);
  const relative = (path: string) => path.slice(root.length + 1);
  const index = scriptIndex(vaultPath, managed.filter((path) => path.toLowerCase().endsWith('.md')).map(relative));
  const files = [...new Set([...managed.filter((path) => isAudioName(path)), ...elsewhere])];
  const known = new Set(history.map((item) => item.filePath));
  const knownNames = new Set(history.map((item) => baseName(item.filePath)).filter((name) => name !== ''));
  const taken = new Set(history.map((item) => item.id));
  const added: AudioHistoryItem[] = [];
  for (const path of files) {
    const rel = relative(path);
    const name = baseName(rel);
    if (known.has(rel) || knownNames.has(name)) continue;
    known.add(rel);
    const script = path.startsWith(`${audioRoot}/`) ? await scanScript(rel, index) : null;
    const scriptText = script !== null ? await index.read(script) : null;
    const stat = await audioFiles().stat(path);
    added.push({
      id: claimId(scannedAudioId(rel), taken),
      title: titleFromFileName(name),
      duration: 0,
      date: dateFor(stat?.mtimeMs ?? null, name),
      filePath: rel,
      scriptPath: script ?? '',
      mode: (scriptText !== null ? frontMatterLine(scriptText, 'mode') : null) || 'imported',
      lang: '',
      favorite: false,
      playlists: [],
    });
  }
  return { items: [...history, ...added], added: added.length };
}

export interface FoundScript {
  readonly path: string;
  readonly text: string;
  /** Found by its "audio:" line or its name's start: worth remembering as the item's script. */
  readonly remember: boolean;
}

/** The script of a playing item, by the Now Playing view's rules. */
export async function findScript(
  vaultPath: string,
  item: Pick<AudioHistoryItem, 'filePath' | 'scriptPath'>,
  safe: (path: string) => string | null,
): Promise<FoundScript | null> {
  const read = (relative: string) =>
    audioFiles()
      .readText(joinVault(vaultPath, relative))
      .catch(() => null);
  const given = item.scriptPath ? safe(item.scriptPath) : null;
  if (given !== null) {
    const text = await read(given);
    if (text !== null) return { path: given, text, remember: false };
  }
  if (item.filePath === '') return null;
  const sibling = `${folderOf(item.filePath) ? `${folderOf(item.filePath)}/` : ''}${stemOf(item.filePath)}.md`;
  if (safe(sibling) !== null) {
    const text = await read(sibling);
    if (text !== null) return { path: sibling, text, remember: false };
  }
  const root = vaultPath.replace(/\/+$/, '');
  const markdown = (await audioFiles().listFiles(`${root}/${audio_folder}`, true))
    .filter((path) => path.toLowerCase().endsWith('.md'))
    .map((path) => path.slice(root.length + 1));
  const name = baseName(item.filePath);
  for (const path of markdown) {
    const text = await read(path);
    const audio = text !== null ? frontMatterLine(text, 'audio') : null;
    if (text !== null && audio !== null && (audio === item.filePath || audio === name || audio.endsWith(name))) return { path, text, remember: true };
  }
  const prefix = stemBeforeStamp(stemOf(item.filePath));
  for (const path of markdown) {
    if (!baseName(path).startsWith(prefix)) continue;
    const text = await read(path);
    if (text !== null) return { path, text, remember: true };
  }
  return null;
}
