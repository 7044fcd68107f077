// Reading and merging a Markdown note's front matter through the shell's text files. A note
// whose front matter cannot be read answers no keys; a merge over a front matter that is not a
// key-value block is refused, and the note stays as it was.

import { stringify } from 'yaml';
import { shellFS, type ShellFileService } from '../shell';
import { frontMatterRecordForRewrite, parseYamlBlock, splitFrontMatter } from '../shell';

export type FrontMatterRecord = Record<string, unknown>;
type NoteFiles = Pick<ShellFileService, 'readFile' | 'writeFile'>;

export async function readNoteFrontMatter(path: string, files: NoteFiles = shellFS): Promise<FrontMatterRecord> {
  try {
    const { block } = splitFrontMatter(await files.readFile(path));
    if (block === null) return {};
    const data: unknown = parseYamlBlock(block);
    return typeof data === 'object' && data !== null && !Array.isArray(data) ? (data as FrontMatterRecord) : {};
  } catch (error) {
    console.error(`[NoteFrontMatter] reading failed: ${path}`, error);
    return {};
  }
}

export async function mergeNoteFrontMatter(path: string, patch: FrontMatterRecord, files: NoteFiles = shellFS): Promise<void> {
  const { block, body } = splitFrontMatter(await files.readFile(path));
  const merged = { ...frontMatterRecordForRewrite(block), ...patch };
  await files.writeFile(path, `---\n${stringify(merged)}---\n${body}`);
}
