// How a note is titled across the UI: an AI-given title, then the author's own, then the first
// heading, then the file name.

import { parseFrontMatterBlock, splitFrontMatter, type FrontMatterValue } from '../shell';

export interface ParsedNote {
  readonly frontmatter: Readonly<Record<string, FrontMatterValue>>;
  readonly body: string;
}

/** Front-matter data and body; a block that cannot be read gives no data and the whole text. */
export function parseMD(text: string): ParsedNote {
  const { block, body } = splitFrontMatter(text);
  if (block === null) return { frontmatter: {}, body: text };
  try {
    return { frontmatter: parseFrontMatterBlock(block), body };
  } catch {
    return { frontmatter: {}, body: text };
  }
}

function textValue(value: FrontMatterValue | undefined): string | null {
  if (typeof value === 'number') return String(value);
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
}

function stripMd(name: string): string {
  return name.endsWith('.md') ? name.slice(0, -'.md'.length) : name;
}

export function getTitle(text: string, fileName: string): string {
  const { frontmatter, body } = parseMD(text);
  const given = textValue(frontmatter.ai_title) ?? textValue(frontmatter.title);
  if (given !== null) return given;
  const heading = body.split(/\r?\n/).find((line) => line.startsWith('# '));
  if (heading !== undefined && heading.slice(2).trim() !== '') return heading.slice(2).trim();
  return stripMd(fileName);
}

/** The path's last component without a final ".md". */
export function getFileName(path: string): string {
  const parts = path.replace(/\\/g, '/').split('/');
  return stripMd(parts[parts.length - 1] ?? '');
}
