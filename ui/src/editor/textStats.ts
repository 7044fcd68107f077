// Counting and outline helpers of the document editor. CJK text has no blanks between words,
// so each CJK character counts as a word on its own; everything else is split on white space.

const cjk_char = /[\u4E00-\u9FFF\u3400-\u4DBF\uF900-\uFAFF\u3040-\u309F\u30A0-\u30FF\uAC00-\uD7AF]/g;

export function countWords(text: string): number {
  if (text.trim() === '') return 0;
  const cjk = text.match(cjk_char)?.length ?? 0;
  const rest = text.replace(cjk_char, ' ').trim();
  return cjk + (rest === '' ? 0 : rest.split(/\s+/).length);
}

/** UTF-16 length, as the editor measures positions. */
export function countChars(text: string): number {
  return text.length;
}

export function countParagraphs(text: string): number {
  return text.split(/\n\s*\n/).filter((block) => block.trim() !== '').length;
}

export function estimateReadingTime(words: number): number {
  return Math.ceil(words / 250);
}

export interface Heading {
  readonly level: number;
  readonly text: string;
  /** 1-based. */
  readonly line: number;
}

const heading_line = /^(#{1,6})\s+(.+)$/;

/** Headings outside a leading front-matter block and outside fenced code. */
export function extractHeadings(text: string): Heading[] {
  const lines = text.split('\n');
  const headings: Heading[] = [];
  let start = 0;
  if (lines[0] === '---') {
    const close = lines.indexOf('---', 1);
    if (close > 0) start = close + 1;
  }
  let inFence = false;
  for (let i = start; i < lines.length; i++) {
    const line = lines[i] ?? '';
    if (line.startsWith('```')) {
      inFence = !inFence;
      continue;
    }
    if (inFence) continue;
    const match = heading_line.exec(line);
    if (!match) continue;
    const headingText = (match[2] ?? '').replace(/[\s#]+$/, '');
    if (headingText === '') continue;
    headings.push({ level: (match[1] ?? '').length, text: headingText, line: i + 1 });
  }
  return headings;
}
