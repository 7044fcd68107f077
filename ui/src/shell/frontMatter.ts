// A small front-matter reader for the notes the UI titles and tags: a leading block between
// "---" lines holding YAML of the shapes notes use in practice: `key: scalar`, inline lists
// `[a, b]`, block lists of `- item` lines, and one level of nested `key: scalar` lines.
// Anything else is a parse error, which callers treat as "no front matter" rather than guess.

import { parse, type ParseOptions, type SchemaOptions } from 'yaml';

export interface FrontMatterSplit {
  /** The block's text without its fences, or null when the text has no block. */
  readonly block: string | null;
  readonly body: string;
}

const block_pattern = /^---[ \t]*\r?\n([\s\S]*?)\r?\n---[ \t]*(?:\r?\n|$)/;

export function splitFrontMatter(text: string): FrontMatterSplit {
  const match = block_pattern.exec(text);
  if (!match) return { block: null, body: text };
  return { block: match[1] ?? '', body: text.slice(match[0].length) };
}

/** A value that holds itself: what an alias inside the node it names (`a: &a [*a]`) becomes. */
function holdsItself(value: unknown, ancestors: Set<object> = new Set()): boolean {
  if (typeof value !== 'object' || value === null) return false;
  if (ancestors.has(value)) return true;
  ancestors.add(value);
  const children = value instanceof Map ? [...value.values()] : Object.values(value);
  const found = children.some((child) => holdsItself(child, ancestors));
  ancestors.delete(value);
  return found;
}

/**
 * Every YAML block the page reads goes through here. The parser already refuses a block whose
 * aliases would expand without bound (its alias count limit); an alias inside the node it names
 * would still come back as a value that holds itself, which every later walk, copy or
 * serialisation of the record would follow for ever, so it throws here instead.
 */
export function parseYamlBlock(block: string, options: ParseOptions & SchemaOptions = {}): unknown {
  const data: unknown = parse(block, options);
  if (holdsItself(data)) throw new SyntaxError('YAML alias lies inside the node it names');
  return data;
}

/**
 * The YAML record of a block that is about to be rewritten: an empty record without a block or
 * with a blank one, else the block's mapping. A block that holds anything else (a list, a line of
 * text, only comments) throws instead, since rewriting the note from an empty record would drop
 * what the user wrote there. A block that is not YAML throws the parser's error.
 */
export function frontMatterRecordForRewrite(block: string | null): Record<string, unknown> {
  if (block === null || block.trim() === '') return {};
  const parsed: unknown = parseYamlBlock(block);
  if (typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)) return parsed as Record<string, unknown>;
  throw new Error('front matter is not a key-value block; the note is left unchanged');
}

export type FrontMatterValue = string | number | boolean | null | FrontMatterValue[] | { [key: string]: FrontMatterValue };

const key_line = /^([A-Za-z0-9_][\w .-]*?)[ \t]*:(?:[ \t]+(.*))?$/;

function unquote(raw: string): string {
  if (raw.length >= 2 && raw.startsWith('"') && raw.endsWith('"')) return raw.slice(1, -1).replace(/\\"/g, '"');
  if (raw.length >= 2 && raw.startsWith("'") && raw.endsWith("'")) return raw.slice(1, -1).replace(/''/g, "'");
  return raw;
}

function readScalar(raw: string): FrontMatterValue {
  const value = raw.replace(/[ \t]+#.*$/, '').trim();
  if (value === '' || value === '~' || value === 'null') return null;
  if (value === 'true') return true;
  if (value === 'false') return false;
  if (/^-?\d+(\.\d+)?$/.test(value)) return Number(value);
  if (value.startsWith('[') && value.endsWith(']')) {
    const inner = value.slice(1, -1).trim();
    return inner === '' ? [] : inner.split(',').map((item) => readScalar(item));
  }
  return unquote(value);
}

/** The block's data; throws a SyntaxError on a line this reader does not understand. */
export function parseFrontMatterBlock(block: string): Record<string, FrontMatterValue> {
  const data: Record<string, FrontMatterValue> = {};
  let openKey: string | null = null;
  for (const line of block.split(/\r?\n/)) {
    if (line.trim() === '' || line.trimStart().startsWith('#')) continue;
    const indented = /^[ \t]/.test(line);
    if (indented && openKey !== null) {
      const item = /^[ \t]+-(?:[ \t]+(.*))?$/.exec(line);
      const current = data[openKey];
      if (item && (current === null || Array.isArray(current))) {
        data[openKey] = [...(Array.isArray(current) ? current : []), readScalar(item[1] ?? '')];
        continue;
      }
      const nested = key_line.exec(line.trim());
      if (nested && (current === null || (typeof current === 'object' && !Array.isArray(current)))) {
        data[openKey] = { ...(current ?? {}), [nested[1] as string]: readScalar(nested[2] ?? '') };
        continue;
      }
      throw new SyntaxError(`front matter: cannot read line "${line}"`);
    }
    const entry = key_line.exec(line);
    if (!entry || indented) throw new SyntaxError(`front matter: cannot read line "${line}"`);
    const key = entry[1] as string;
    data[key] = readScalar(entry[2] ?? '');
    openKey = data[key] === null ? key : null;
  }
  return data;
}
