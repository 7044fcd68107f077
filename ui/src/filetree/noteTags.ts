// Tags of a Markdown note: the front matter's `tags` (a block list or an inline list) merged
// with the inline "#tag" words of the body, lower-cased, distinct, in first-seen order.

import { fsService } from '../shell';

const front_matter = /^---\r?\n([\s\S]*?)\r?\n---(?:\r?\n|$)/;
const inline_tag = /(?:^|\s)#([\w\u4e00-\u9fff\u3400-\u4dbf-]+)/g;

function cleanItem(raw: string): string {
  let item = raw.trim();
  if (item.startsWith('"') || item.startsWith("'")) item = item.slice(1);
  if (item.endsWith('"') || item.endsWith("'")) item = item.slice(0, -1);
  return item.toLowerCase();
}

function frontMatterTags(block: string): string[] {
  const lines = block.split(/\r?\n/);
  const idx = lines.findIndex((line) => /^tags:/.test(line));
  if (idx < 0) return [];
  const rest = lines[idx]!.slice('tags:'.length).trim();
  const block_items: string[] = [];
  for (let next = idx + 1; next < lines.length; next++) {
    const match = /^\s+-(.*)$/.exec(lines[next]!);
    if (!match) break;
    block_items.push(match[1]!);
  }
  if (block_items.length > 0) return block_items.map(cleanItem).filter((tag) => tag !== '');
  const inline = /^\[(.*)\]$/.exec(rest);
  if (!inline) return [];
  return inline[1]!
    .split(',')
    .map(cleanItem)
    .filter((tag) => tag !== '');
}

/** The tags of a note's text. */
export function tagsOfText(text: string): string[] {
  const match = front_matter.exec(text);
  const found = match ? frontMatterTags(match[1]!) : [];
  const body = match ? text.slice(match[0].length) : text;
  for (const inline of body.matchAll(inline_tag)) found.push(inline[1]!.toLowerCase());
  return [...new Set(found)];
}

/** Lower-case tags of a Markdown file; null when it cannot be read. */
export async function readMergedTags(file: string): Promise<string[] | null> {
  try {
    return tagsOfText(await fsService.readTextFile(file));
  } catch {
    return null;
  }
}

/** Lower-case tags of a Markdown file; a read failure gives none. */
export async function extractMergedTags(file: string): Promise<string[]> {
  return (await readMergedTags(file)) ?? [];
}
