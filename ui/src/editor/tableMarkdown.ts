// Markdown tables as the editor's grid sees them: which lines form a table, its cells and
// alignments, and the text written back after an edit. Separator rows are rewritten in one
// normalised form, so a grid edit never keeps a ragged "|-|:--|" row.

export type Align = 'left' | 'center' | 'right';

export interface ParsedTable {
  readonly header: readonly (readonly string[])[];
  readonly body: readonly (readonly string[])[];
  readonly aligns: readonly Align[];
  readonly columns: number;
}

export function isTableLine(line: string): boolean {
  const trimmed = line.trim();
  return trimmed.includes('|') && (trimmed.startsWith('|') || trimmed.includes(' | '));
}

function stripOuterPipes(line: string): string {
  let trimmed = line.trim();
  if (trimmed.startsWith('|')) trimmed = trimmed.slice(1);
  if (trimmed.endsWith('|') && !trimmed.endsWith('\\|')) trimmed = trimmed.slice(0, -1);
  return trimmed;
}

// A "\|" is a pipe inside a cell, not a cell border.
const cell_border = /(?<!\\)\|/;

export function isSeparatorLine(line: string): boolean {
  if (!isTableLine(line)) return false;
  return stripOuterPipes(line)
    .split('|')
    .every((cell) => /^\s*:?-{2,}:?\s*$/.test(cell));
}

export function splitCells(line: string): string[] {
  return stripOuterPipes(line)
    .split(cell_border)
    .map((cell) => cell.trim());
}

function alignOf(cell: string): Align {
  const trimmed = cell.trim();
  if (trimmed.startsWith(':') && trimmed.endsWith(':')) return 'center';
  if (trimmed.endsWith(':')) return 'right';
  return 'left';
}

export function parseTable(lines: readonly string[]): ParsedTable {
  const rows = lines.filter((line) => line.trim() !== '');
  const separator = rows.findIndex(isSeparatorLine);
  const header = separator < 0 ? [] : rows.slice(0, separator).map(splitCells);
  const body = (separator < 0 ? rows : rows.slice(separator + 1)).map(splitCells);
  const columns = Math.max(1, ...header.map((row) => row.length), ...body.map((row) => row.length));
  const separatorCells = separator < 0 ? [] : splitCells(rows[separator] ?? '');
  const aligns = Array.from({ length: columns }, (_, i) => alignOf(separatorCells[i] ?? ''));
  return { header, body, aligns, columns };
}

const separator_cell: Readonly<Record<Align, string>> = {
  center: ':--------:',
  right: '---------:',
  left: '----------',
};

function rowText(cells: readonly string[], columns: number): string {
  const padded = Array.from({ length: columns }, (_, i) => cells[i] ?? '');
  return `| ${padded.join(' | ')} |`;
}

export function buildTableMarkdown(table: ParsedTable): string {
  const lines = table.header.map((row) => rowText(row, table.columns));
  if (table.header.length > 0) {
    lines.push(`| ${Array.from({ length: table.columns }, (_, i) => separator_cell[table.aligns[i] ?? 'left']).join(' | ')} |`);
  }
  for (const row of table.body) lines.push(rowText(row, table.columns));
  return lines.join('\n');
}

export interface TableRun {
  /** 0-based line numbers, inclusive. */
  readonly first: number;
  readonly last: number;
  readonly caption: string | null;
}

const caption_line = /^<!-- table: (.*) -->$/;

export function captionOf(line: string): string | null {
  const match = caption_line.exec(line.trim());
  return match ? (match[1] ?? '') : null;
}

/** Table runs outside fenced code and a leading front-matter block. */
export function findTables(lines: readonly string[]): TableRun[] {
  const runs: TableRun[] = [];
  let frontEnd = -1;
  if (lines.length >= 3 && lines[0] === '---') frontEnd = lines.indexOf('---', 1);
  let inFence = false;
  let i = frontEnd >= 0 ? frontEnd + 1 : 0;
  while (i < lines.length) {
    const line = lines[i] ?? '';
    if (line.trimStart().startsWith('```')) {
      inFence = !inFence;
      i++;
      continue;
    }
    if (inFence || !isTableLine(line)) {
      i++;
      continue;
    }
    let last = i;
    while (last + 1 < lines.length && isTableLine(lines[last + 1] ?? '')) last++;
    const run = lines.slice(i, last + 1);
    if (run.length >= 2 && run.some(isSeparatorLine)) {
      runs.push({ first: i, last, caption: i > 0 ? captionOf(lines[i - 1] ?? '') : null });
    }
    i = last + 1;
  }
  return runs;
}

/** The table with `columns` columns (at least one): cells padded or cut, new columns left-aligned. */
export function withColumns(table: ParsedTable, columns: number): ParsedTable {
  const count = Math.max(1, columns);
  const fit = (row: readonly string[]) => Array.from({ length: count }, (_, i) => row[i] ?? '');
  return {
    header: table.header.map(fit),
    body: table.body.map(fit),
    aligns: Array.from({ length: count }, (_, i) => table.aligns[i] ?? 'left'),
    columns: count,
  };
}

/** One empty body row more, or one less (at least one body row stays). */
export function withBodyRows(table: ParsedTable, delta: 1 | -1): ParsedTable {
  if (delta > 0) return { ...table, body: [...table.body, Array.from({ length: table.columns }, () => '')] };
  return table.body.length <= 1 ? table : { ...table, body: table.body.slice(0, -1) };
}

export function captionLine(caption: string): string {
  return `<!-- table: ${caption} -->`;
}
