// The eight export templates as DOCX style sets, the same ids and papers as the print page.
// Lengths are twips, font sizes half-points, line spacing 240ths of a line, border sizes
// eighths of a point; each set is frozen so one export cannot restyle the next.

import { AlignmentType, BorderStyle, LevelFormat } from 'docx';

export interface PageProperties {
  size: { width: number; height: number };
  margin: { top: number; bottom: number; left: number; right: number };
}

export interface RunStyle {
  font: string;
  size: number;
  color: string;
}

export interface HeadingStyle {
  font: string;
  size: number;
  color: string;
  bold: boolean;
  italics?: boolean;
  allCaps?: boolean;
  centred?: boolean;
  before?: number;
  after: number;
  line: number;
  border?: { size: number; color: string; space: number };
}

export interface BlockquoteStyle {
  indent: number;
  italics: boolean;
  color: string;
  line: number;
  border: { size: number; color: string; space: number } | null;
}

export interface CodeBlockStyle extends RunStyle {
  fill: string;
  line: number;
  before: number;
  after: number;
}

export interface TableStyle {
  borderColor: string;
  borderSize: number;
  verticalBorders: boolean;
  headerFill: string;
  headerColor: string;
  alternateFill: string | null;
  cellMargins: { top: number; bottom: number; left: number; right: number };
}

export interface HrStyle {
  size: number;
  color: string;
  before: number;
  after: number;
}

export interface FootnoteStyle extends RunStyle {
  line: number;
  separatorColor: string;
  separatorSize: number;
}

/** One item of a header or footer line; `page`/`pages` are the current page and the total. */
export type HeaderPart = { text: string } | { field: 'page' | 'pages' | 'section-title' | 'date' | 'title' | 'author' };

export interface HeaderLine {
  alignment: 'left' | 'center' | 'right';
  parts: HeaderPart[];
  run: Partial<RunStyle> & { italics?: boolean; allCaps?: boolean; characterSpacing?: number };
  line?: number;
}

export interface DocxStyleSet {
  templateMeta: { id: string; name: string };
  pageProperties: PageProperties;
  pagePropertiesUsLetter: PageProperties;
  documentStyles: {
    run: RunStyle;
    paragraph: { line: number; after: number; justified?: boolean };
    normal?: { firstLine?: number; justified?: boolean };
    headings: HeadingStyle[];
  };
  numberingConfig: typeof numbering_config;
  tableStyle: TableStyle;
  blockquoteStyle: BlockquoteStyle;
  codeBlockStyle: CodeBlockStyle;
  codeInlineStyle: { font: string; size: number; fill: string };
  hrStyle: HrStyle;
  footnoteStyle: FootnoteStyle;
  headerConfig: HeaderLine[];
  footerConfig: HeaderLine[];
}

export const PAGE_SIZES = {
  a4: { width: 11906, height: 16838 },
  'us-letter': { width: 12240, height: 15840 },
  a5: { width: 8391, height: 11906 },
  b5: { width: 9978, height: 14173 },
} as const;

const margins = (top: number, bottom: number, left: number, right: number) => ({ top, bottom, left, right });
const all = (n: number) => margins(n, n, n, n);
const page = (size: { width: number; height: number }, margin: PageProperties['margin']): PageProperties => ({ size: { ...size }, margin });
const a4 = (m: PageProperties['margin']) => page(PAGE_SIZES.a4, m);
const letter = (m: PageProperties['margin']) => page(PAGE_SIZES['us-letter'], m);

const list_indent = (level: number) => ({ paragraph: { indent: { left: 720 + 360 * level, hanging: 360 } } });

const numbering_config = Object.freeze([
  {
    reference: 'bullets',
    levels: ['•', '–', '·'].map((text, level) => ({ level, format: LevelFormat.BULLET, text, alignment: AlignmentType.LEFT, style: list_indent(level) })),
  },
  {
    reference: 'numbers',
    levels: [LevelFormat.DECIMAL, LevelFormat.LOWER_LETTER, LevelFormat.LOWER_ROMAN].map((format, level) => ({
      level,
      format,
      text: `%${level + 1}.`,
      alignment: AlignmentType.LEFT,
      style: list_indent(level),
    })),
  },
]);

/** Six headings of one face from sizes, colours and (before, after, line) triples. */
function headings(font: string, sizes: number[], colors: string[], spacing: (number | null)[][], extra: Partial<HeadingStyle>[] = []): HeadingStyle[] {
  return sizes.map((pt, i) => {
    const [before, after, line] = spacing[Math.min(i, spacing.length - 1)]!;
    return { font, size: pt * 2, color: colors[i]!, bold: true, ...(before === null ? {} : { before: before! }), after: after!, line: line!, ...extra[i] };
  });
}

const consolas_footnote = { font: 'Consolas', size: 16, color: '999999', line: 224, separatorColor: 'CCCCCC', separatorSize: 4 };
const cell_60_120 = margins(60, 60, 120, 120);
const code_f5f5f0 = (size: number, line: number, before: number, after: number): CodeBlockStyle => ({
  font: 'Consolas',
  size,
  color: '1A1A1A',
  fill: 'F5F5F0',
  line,
  before,
  after,
});
const inline_consolas = { font: 'Consolas', size: 20, fill: 'F5F5F0' };
const page_centre = (font: string, size: number, color: string): HeaderLine[] => [
  { alignment: 'center', parts: [{ field: 'page' }], run: { font, size, color } },
];

type TemplateDraft = Omit<DocxStyleSet, 'numberingConfig'>;

const drafts: TemplateDraft[] = [
  {
    templateMeta: { id: 'sovereign', name: 'Sovereign' },
    pageProperties: a4(margins(1701, 1418, 1814, 1588)),
    pagePropertiesUsLetter: letter(margins(1728, 1440, 1800, 1584)),
    documentStyles: {
      run: { font: 'Georgia', size: 22, color: '1A1A1A' },
      paragraph: { line: 385, after: 200 },
      headings: headings(
        'Georgia',
        [28, 22, 16, 13, 11, 11],
        ['111111', '111111', '333333', '333333', '555555', '555555'],
        [
          [0, 320, 672],
          [560, 240, 550],
          [480, 160, 416],
          [400, 120, 351],
          [320, 80, 308],
        ],
        [{ border: { size: 12, color: 'B8860B', space: 8 } }],
      ),
    },
    tableStyle: {
      borderColor: 'DDDDDD',
      borderSize: 4,
      verticalBorders: false,
      headerFill: 'FAFAF8',
      headerColor: '111111',
      alternateFill: 'FAFAF8',
      cellMargins: cell_60_120,
    },
    blockquoteStyle: { indent: 320, italics: true, color: '555555', line: 363, border: { size: 24, color: '1A1A1A', space: 8 } },
    codeBlockStyle: code_f5f5f0(19, 285, 0, 0),
    codeInlineStyle: inline_consolas,
    hrStyle: { size: 4, color: 'CCCCCC', before: 480, after: 480 },
    footnoteStyle: consolas_footnote,
    headerConfig: [{ alignment: 'right', parts: [{ text: 'QUORVANTIS  ⬡' }], run: { font: 'Consolas', size: 14, color: '999999', characterSpacing: 20 } }],
    footerConfig: page_centre('Consolas', 16, '999999'),
  },
  {
    templateMeta: { id: 'academica', name: 'Academica' },
    pageProperties: a4(all(1440)),
    pagePropertiesUsLetter: letter(all(1440)),
    documentStyles: {
      run: { font: 'Palatino Linotype', size: 24, color: '1A1A1A' },
      paragraph: { line: 552, after: 0 },
      normal: { firstLine: 720, justified: true },
      headings: headings(
        'Palatino Linotype',
        [26, 20, 14, 12, 12, 12],
        ['111111', '111111', '333333', '555555', '555555', '555555'],
        [
          [240, 240, 780],
          [160, 160, 600],
          [120, 120, 420],
          [120, 120, 360],
          [120, 120, 360],
        ],
        [{ centred: true }, {}, { italics: true }],
      ),
    },
    tableStyle: {
      borderColor: 'DDDDDD',
      borderSize: 8,
      verticalBorders: false,
      headerFill: 'F5F5F5',
      headerColor: '111111',
      alternateFill: 'FAFAF8',
      cellMargins: cell_60_120,
    },
    blockquoteStyle: { indent: 360, italics: true, color: '555555', line: 363, border: { size: 12, color: '1A1A1A', space: 8 } },
    codeBlockStyle: code_f5f5f0(20, 300, 120, 120),
    codeInlineStyle: inline_consolas,
    hrStyle: { size: 4, color: 'CCCCCC', before: 240, after: 240 },
    footnoteStyle: consolas_footnote,
    headerConfig: [{ alignment: 'center', parts: [], run: { font: 'Palatino Linotype', size: 18, italics: true } }],
    footerConfig: page_centre('Palatino Linotype', 18, '999999'),
  },
  {
    templateMeta: { id: 'executive', name: 'Executive' },
    pageProperties: a4(margins(1418, 1134, 1418, 1134)),
    pagePropertiesUsLetter: letter(margins(1418, 1134, 1418, 1134)),
    documentStyles: {
      run: { font: 'Calibri', size: 22, color: '1E293B' },
      paragraph: { line: 330, after: 160 },
      headings: headings(
        'Calibri',
        [28, 22, 16, 11, 11, 11],
        ['2563EB', '1E293B', '475569', '64748B', '64748B', '64748B'],
        [
          [240, 280, 672],
          [160, 160, 528],
          [120, 120, 384],
          [120, 120, 264],
          [120, 120, 264],
        ],
        [{ border: { size: 24, color: '2563EB', space: 1 } }],
      ),
    },
    tableStyle: {
      borderColor: 'E2E8F0',
      borderSize: 8,
      verticalBorders: true,
      headerFill: '2563EB',
      headerColor: 'FFFFFF',
      alternateFill: 'F8FAFC',
      cellMargins: cell_60_120,
    },
    blockquoteStyle: { indent: 360, italics: true, color: '374151', line: 346, border: { size: 24, color: '2563EB', space: 24 } },
    codeBlockStyle: code_f5f5f0(20, 300, 120, 120),
    codeInlineStyle: inline_consolas,
    hrStyle: { size: 8, color: 'E5E7EB', before: 400, after: 400 },
    footnoteStyle: consolas_footnote,
    headerConfig: [{ alignment: 'right', parts: [{ field: 'date' }], run: { font: 'Calibri', size: 16, color: 'AAAAAA' } }],
    footerConfig: [
      { alignment: 'left', parts: [{ text: 'Confidential' }], run: { font: 'Calibri', size: 14, color: 'AAAAAA', allCaps: true } },
      { alignment: 'right', parts: [{ field: 'page' }], run: { font: 'Calibri', size: 16, color: '999999' } },
    ],
  },
  {
    templateMeta: { id: 'legal', name: 'Legal' },
    pageProperties: a4(all(1440)),
    pagePropertiesUsLetter: letter(all(1440)),
    documentStyles: {
      run: { font: 'Times New Roman', size: 24, color: '111111' },
      paragraph: { line: 240, after: 120, justified: true },
      headings: headings(
        'Times New Roman',
        [14, 13, 12, 12, 12, 12],
        Array(6).fill('111111'),
        [
          [240, 240, 280],
          [160, 160, 260],
          [120, 120, 240],
          [80, 80, 240],
          [80, 80, 240],
        ],
        [{ allCaps: true }, {}, { italics: true }, { bold: false }, { bold: false }, { bold: false }],
      ),
    },
    tableStyle: {
      borderColor: '000000',
      borderSize: 8,
      verticalBorders: true,
      headerFill: 'F5F5F5',
      headerColor: '000000',
      alternateFill: null,
      cellMargins: cell_60_120,
    },
    blockquoteStyle: { indent: 320, italics: true, color: '666666', line: 360, border: { size: 8, color: '000000', space: 8 } },
    codeBlockStyle: { font: 'Courier New', size: 20, color: '000000', fill: 'F5F5F5', line: 240, before: 120, after: 120 },
    codeInlineStyle: { font: 'Courier New', size: 20, fill: 'F5F5F5' },
    hrStyle: { size: 8, color: '000000', before: 400, after: 400 },
    footnoteStyle: { font: 'Times New Roman', size: 18, color: '666666', line: 270, separatorColor: '000000', separatorSize: 8 },
    headerConfig: [{ alignment: 'center', parts: [], run: { font: 'Times New Roman', size: 18, allCaps: true } }],
    footerConfig: [
      {
        alignment: 'right',
        parts: [{ text: 'Page ' }, { field: 'page' }, { text: ' of ' }, { field: 'pages' }],
        run: { font: 'Times New Roman', size: 18, color: '666666' },
      },
    ],
  },
  {
    templateMeta: { id: 'manuscript', name: 'Manuscript' },
    pageProperties: letter(all(1440)),
    pagePropertiesUsLetter: letter(all(1440)),
    documentStyles: {
      run: { font: 'Courier New', size: 24, color: '000000' },
      paragraph: { line: 480, after: 0 },
      headings: headings(
        'Courier New',
        [12, 12, 12, 12, 12, 12],
        Array(6).fill('000000'),
        [[0, 0, 480]],
        [{ allCaps: true, centred: true }, {}, { bold: false }, { bold: false }, { bold: false }, { bold: false }],
      ),
    },
    tableStyle: {
      borderColor: 'CCCCCC',
      borderSize: 4,
      verticalBorders: false,
      headerFill: 'FFFFFF',
      headerColor: '000000',
      alternateFill: null,
      cellMargins: all(80),
    },
    blockquoteStyle: { indent: 720, italics: true, color: '333333', line: 480, border: { size: 4, color: '000000', space: 8 } },
    codeBlockStyle: { font: 'Courier New', size: 24, color: '000000', fill: 'FFFFFF', line: 480, before: 0, after: 0 },
    codeInlineStyle: { font: 'Courier New', size: 24, fill: 'FFFFFF' },
    hrStyle: { size: 4, color: 'CCCCCC', before: 240, after: 240 },
    footnoteStyle: { font: 'Courier New', size: 20, color: '666666', line: 400, separatorColor: 'CCCCCC', separatorSize: 4 },
    headerConfig: [
      { alignment: 'right', parts: [{ field: 'author' }, { text: ' / Page ' }, { field: 'page' }], run: { font: 'Courier New', size: 24 }, line: 480 },
    ],
    footerConfig: [{ alignment: 'left', parts: [], run: {} }],
  },
  {
    templateMeta: { id: 'technical', name: 'Technical' },
    pageProperties: a4(margins(1134, 1134, 1418, 1134)),
    pagePropertiesUsLetter: letter(all(1440)),
    documentStyles: {
      run: { font: 'Calibri', size: 22, color: '1F2937' },
      paragraph: { line: 357, after: 160 },
      headings: headings(
        'Calibri',
        [24, 18, 14, 12, 11, 11],
        ['4F46E5', '1F2937', '1F2937', '1F2937', '1F2937', '1F2937'],
        [
          [240, 160, 560],
          [160, 160, 400],
          [120, 120, 340],
          [80, 80, 280],
          [80, 80, 260],
        ],
        [{ border: { size: 24, color: '4F46E5', space: 8 } }],
      ),
    },
    tableStyle: {
      borderColor: 'E5E7EB',
      borderSize: 8,
      verticalBorders: true,
      headerFill: 'F9FAFB',
      headerColor: '111111',
      alternateFill: 'FAFAF8',
      cellMargins: all(80),
    },
    blockquoteStyle: { indent: 320, italics: false, color: '4B5563', line: 357, border: { size: 32, color: '6366F1', space: 0 } },
    codeBlockStyle: { font: 'Consolas', size: 18, color: 'D4D4D4', fill: '1E1E1E', line: 279, before: 0, after: 160 },
    codeInlineStyle: { font: 'Consolas', size: 19, fill: 'F3F4F6' },
    hrStyle: { size: 8, color: 'E5E7EB', before: 400, after: 400 },
    footnoteStyle: { font: 'Calibri', size: 16, color: '9CA3AF', line: 256, separatorColor: 'E5E7EB', separatorSize: 8 },
    headerConfig: [{ alignment: 'left', parts: [{ field: 'section-title' }], run: { font: 'Calibri', size: 16, color: '9CA3AF' } }],
    footerConfig: page_centre('Calibri', 16, '9CA3AF'),
  },
  {
    templateMeta: { id: 'editorial', name: 'Editorial' },
    pageProperties: a4(margins(1985, 1418, 1701, 1701)),
    pagePropertiesUsLetter: letter(margins(1985, 1418, 1701, 1701)),
    documentStyles: {
      run: { font: 'Calibri', size: 22, color: '1A1A1A' },
      paragraph: { line: 352, after: 200 },
      headings: headings(
        'Calibri',
        [36, 24, 16, 12, 11, 11],
        ['111111', '111111', '333333', '333333', '555555', '555555'],
        [
          [1200, 240, 756],
          [480, 200, 552],
          [240, 120, 400],
          [120, 100, 288],
          [null, 100, 264],
        ],
        [{ font: 'Georgia' }, { font: 'Georgia' }],
      ),
    },
    tableStyle: {
      borderColor: 'DDDDDD',
      borderSize: 4,
      verticalBorders: false,
      headerFill: 'F5F5F0',
      headerColor: '111111',
      alternateFill: 'FAFAF8',
      cellMargins: cell_60_120,
    },
    blockquoteStyle: { indent: 480, italics: true, color: '333333', line: 630, border: { size: 8, color: 'CCCCCC', space: 1 } },
    codeBlockStyle: code_f5f5f0(18, 216, 120, 120),
    codeInlineStyle: inline_consolas,
    hrStyle: { size: 4, color: 'CCCCCC', before: 240, after: 240 },
    footnoteStyle: { font: 'Calibri', size: 17, color: '999999', line: 204, separatorColor: 'CCCCCC', separatorSize: 4 },
    headerConfig: [{ alignment: 'left', parts: [], run: {} }],
    footerConfig: [{ alignment: 'right', parts: [{ field: 'page' }], run: { font: 'Calibri', size: 16, color: '999999' } }],
  },
  {
    templateMeta: { id: 'cn-business', name: 'CN Business' },
    pageProperties: a4(margins(1440, 1440, 1798, 1798)),
    pagePropertiesUsLetter: letter(margins(1440, 1440, 1798, 1798)),
    documentStyles: {
      run: { font: 'SimSun', size: 24, color: '000000' },
      paragraph: { line: 360, after: 120 },
      normal: { firstLine: 480 },
      headings: headings(
        'SimHei',
        [22, 16, 14, 12, 12, 12],
        Array(6).fill('000000'),
        [
          [480, 240, 682],
          [240, 120, 480],
          [120, 100, 420],
          [null, 100, 360],
          [null, 100, 360],
        ],
        [{ centred: true }],
      ),
    },
    tableStyle: {
      borderColor: '000000',
      borderSize: 12,
      verticalBorders: false,
      headerFill: 'FFFFFF',
      headerColor: '000000',
      alternateFill: 'FAFAF8',
      cellMargins: cell_60_120,
    },
    blockquoteStyle: { indent: 480, italics: false, color: '000000', line: 420, border: null },
    codeBlockStyle: { font: 'Consolas', size: 20, color: '000000', fill: 'F5F5F0', line: 240, before: 120, after: 120 },
    codeInlineStyle: inline_consolas,
    hrStyle: { size: 4, color: 'CCCCCC', before: 320, after: 320 },
    footnoteStyle: { font: 'SimSun', size: 18, color: '666666', line: 216, separatorColor: 'CCCCCC', separatorSize: 4 },
    headerConfig: [{ alignment: 'center', parts: [{ field: 'title' }], run: { font: 'SimHei', size: 18, color: '999999' } }],
    footerConfig: page_centre('SimSun', 18, '999999'),
  },
];

function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const inner of Object.values(value)) deepFreeze(inner);
  }
  return value;
}

export const TEMPLATE_REGISTRY: Readonly<Record<string, DocxStyleSet>> = deepFreeze(
  Object.fromEntries(drafts.map((draft) => [draft.templateMeta.id, { ...draft, numberingConfig: numbering_config }])),
);

export const single_border = (size: number, color: string, space = 0) => ({ style: BorderStyle.SINGLE, size, color, space });
