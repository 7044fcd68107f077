// Writes one Markdown note as a DOCX file in one of the export templates. The tree is the one
// the print page sees; images arrive already inlined, so nothing is fetched while writing.

import {
  AlignmentType,
  Document,
  ExternalHyperlink,
  Footer,
  Header,
  ImageRun,
  type IParagraphOptions,
  type IRunOptions,
  Math as DocxMath,
  Packer,
  PageNumber,
  Paragraph,
  type ParagraphChild,
  ShadingType,
  SimpleField,
  Table,
  TableBorders,
  TableCell,
  TableLayoutType,
  TableRow,
  TextRun,
  WidthType,
} from 'docx';
import type {
  Blockquote,
  Code,
  FootnoteDefinition,
  Heading,
  List,
  Paragraph as MdParagraph,
  PhrasingContent,
  Root,
  RootContent,
  Table as MdTable,
} from 'mdast';
import { type DocxStyleSet, type HeaderLine, PAGE_SIZES, type PageProperties, single_border, TEMPLATE_REGISTRY } from './docxTemplates';
import { type ExportDiagrams, isDiagram } from './exportDiagrams';
import { texToDocxMath } from './mathDocx';
import type { InlineMathNode, MathNode } from './noteMarkup';
import type { ResolvedImage } from './resolveImagesForExport';
import { parseMarkdown } from './vizedParser';

export interface RenderToDocxArgs {
  templateId: string;
  markdown: string;
  paperSize?: string;
  title?: string;
  author?: string;
  date: string;
  imageMap?: Map<string, ResolvedImage>;
  /** Diagrams drawn beforehand with their PNG (`renderDiagramsForExport`); without one a diagram is written as code. */
  diagrams?: ExportDiagrams;
}

type Block = Paragraph | Table;
type RunProps = Omit<IRunOptions, 'children'> & { text?: string };

// Runs remember the options they were made with, so quotes and table headers can re-make them
// with their own colour and weight instead of guessing from the written XML.
const run_props = new WeakMap<ParagraphChild, RunProps>();

export function createTextRun(props: RunProps): TextRun {
  const run = new TextRun(props);
  run_props.set(run, props);
  return run;
}

export function extractTextRunProps(child: ParagraphChild): RunProps | undefined {
  return run_props.get(child);
}

/** Bytes of a Base64 data URI; null when it has no comma or is not Base64. */
export function dataUriToBytes(uri: string): Uint8Array | null {
  const comma = uri.indexOf(',');
  if (comma < 0) return null;
  const payload = uri.slice(comma + 1).replace(/\s+/g, '');
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(payload) || payload.length % 4 === 1) return null;
  try {
    const binary = atob(payload);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

const MAX_IMAGE_WIDTH = 576;
const MAX_IMAGE_HEIGHT = 768;

/** The emitted size: 400 × 300 when unknown, then fitted to 576 wide and 768 high. */
export function fitImageSize(width?: number, height?: number): { width: number; height: number } {
  let w = width && width > 0 ? width : 400;
  let h = height && height > 0 ? height : 300;
  if (w > MAX_IMAGE_WIDTH) {
    h = Math.round((h * MAX_IMAGE_WIDTH) / w);
    w = MAX_IMAGE_WIDTH;
  }
  if (h > MAX_IMAGE_HEIGHT) {
    w = Math.round((w * MAX_IMAGE_HEIGHT) / h);
    h = MAX_IMAGE_HEIGHT;
  }
  return { width: w, height: h };
}

// Images reach the writer already inlined, so the data URI's own type counts as much as a file
// name would; otherwise a GIF would be packed as a PNG part.
function imageType(url: string): 'jpg' | 'gif' | 'bmp' | 'png' {
  if (/^data:image\/jpe?g[;,]/i.test(url) || /\.jpe?g$/i.test(url)) return 'jpg';
  if (/^data:image\/gif[;,]/i.test(url) || /\.gif$/i.test(url)) return 'gif';
  if (/^data:image\/(x-ms-)?bmp[;,]/i.test(url) || /\.bmp$/i.test(url)) return 'bmp';
  return 'png';
}

// A footnote is written as one plain run, so text under emphasis or a link is kept rather than
// dropped with its wrapper.
function plainText(nodes: PhrasingContent[]): string {
  return nodes
    .map((node) => ('value' in node && node.type !== 'html' ? node.value : 'children' in node ? plainText(node.children as PhrasingContent[]) : ''))
    .join('');
}

const alignment_of = { left: AlignmentType.LEFT, center: AlignmentType.CENTER, right: AlignmentType.RIGHT } as const;

interface Inherit {
  bold?: boolean;
  italics?: boolean;
}

class DocxWalker {
  readonly footnotes = new Map<string, FootnoteDefinition>();

  constructor(
    private readonly style: DocxStyleSet,
    private readonly page: PageProperties,
    private readonly imageMap: Map<string, ResolvedImage>,
    private readonly diagrams: ExportDiagrams,
  ) {}

  walkNode(node: RootContent, out: Block[]): void {
    const block = node as RootContent | MathNode;
    if (block.type === 'math') {
      out.push(
        new Paragraph({ alignment: AlignmentType.CENTER, indent: { firstLine: 0 }, children: [new DocxMath({ children: texToDocxMath(block.value, true) })] }),
      );
      return;
    }
    const drawn = isDiagram(node as Code) ? this.diagrams.get((node as Code).value) : undefined;
    if (drawn?.png) {
      const size = fitImageSize(drawn.width, drawn.height);
      out.push(
        new Paragraph({
          alignment: AlignmentType.CENTER,
          indent: { firstLine: 0 },
          children: [new ImageRun({ type: 'png', data: drawn.png, transformation: size })],
        }),
      );
      return;
    }
    switch (node.type) {
      case 'heading':
        out.push(this.walkHeading(node));
        return;
      case 'paragraph':
        out.push(this.walkParagraph(node));
        return;
      case 'blockquote':
        this.walkBlockquote(node, 0, out);
        return;
      case 'code':
        this.walkCodeBlock(node, out);
        return;
      case 'list':
        this.walkList(node, 0, out);
        return;
      case 'table':
        out.push(this.walkTable(node));
        return;
      case 'thematicBreak':
        out.push(this.walkThematicBreak());
        return;
      case 'yaml':
      case 'footnoteDefinition':
      case 'html':
        return;
      default:
        if ('children' in node) for (const child of node.children as RootContent[]) this.walkNode(child, out);
    }
  }

  walkHeading(node: Heading): Paragraph {
    return new Paragraph({ style: `Heading${node.depth}`, children: this.walkInlineNodes(node.children) });
  }

  walkParagraph(node: MdParagraph, extra: Omit<IParagraphOptions, 'children'> = {}): Paragraph {
    return new Paragraph({ ...extra, children: this.walkInlineNodes(node.children) });
  }

  walkInlineNodes(nodes: PhrasingContent[], inherit: Inherit = {}): ParagraphChild[] {
    const out: ParagraphChild[] = [];
    const base = { ...(inherit.bold ? { bold: true } : {}), ...(inherit.italics ? { italics: true } : {}) };
    for (const node of nodes) {
      const math = node as PhrasingContent | InlineMathNode;
      if (math.type === 'inlineMath') {
        out.push(new DocxMath({ children: texToDocxMath(math.value, math.display) }));
        continue;
      }
      switch (node.type) {
        case 'text':
          out.push(createTextRun({ text: node.value, ...base }));
          break;
        case 'strong':
          out.push(...this.walkInlineNodes(node.children, { ...inherit, bold: true }));
          break;
        case 'emphasis':
          out.push(...this.walkInlineNodes(node.children, { ...inherit, italics: true }));
          break;
        case 'delete':
          for (const child of node.children) out.push(createTextRun(child.type === 'text' ? { text: child.value, strike: true, ...base } : {}));
          break;
        case 'inlineCode': {
          const code = this.style.codeInlineStyle;
          out.push(
            createTextRun({
              text: node.value,
              font: code.font,
              size: code.size,
              shading: { type: ShadingType.CLEAR, color: 'auto', fill: code.fill },
              ...base,
            }),
          );
          break;
        }
        case 'link':
          out.push(new ExternalHyperlink({ link: node.url, children: this.walkInlineNodes(node.children, inherit) }));
          break;
        case 'break':
          out.push(createTextRun({ break: 1 }));
          break;
        case 'footnoteReference': {
          const note = this.style.footnoteStyle;
          out.push(createTextRun({ text: node.identifier, superScript: true, font: note.font, size: note.size, color: note.color }));
          break;
        }
        case 'image':
          out.push(this.imageRun(node.url, node.alt ?? ''));
          break;
        case 'html':
          break;
        default:
          if ('value' in node) out.push(createTextRun({ text: String(node.value), ...base }));
          else if ('children' in node) out.push(...this.walkInlineNodes(node.children as PhrasingContent[], inherit));
      }
    }
    return out;
  }

  private imageRun(url: string, alt: string): ParagraphChild {
    const segment = url.split(/[?#]/)[0]!.split('/').pop() ?? url;
    const known = this.imageMap.get(url) ?? this.imageMap.get(segment);
    const uri = known?.dataUri ?? (url.startsWith('data:') ? url : null);
    const bytes = uri ? dataUriToBytes(uri) : null;
    if (!bytes) return createTextRun({ text: `[Image: ${alt || url}]`, italics: true, color: '999999' });
    const size = fitImageSize(known?.width, known?.height);
    const type = imageType(url.startsWith('data:') ? url : (known?.dataUri ?? url));
    return new ImageRun({ type, data: bytes, transformation: size });
  }

  walkBlockquote(node: Blockquote, depth: number, out: Block[]): void {
    const quote = this.style.blockquoteStyle;
    for (const child of node.children) {
      if (child.type === 'paragraph') {
        const runs = this.walkInlineNodes(child.children).map((run) => {
          const props = extractTextRunProps(run);
          return props ? createTextRun({ ...props, italics: quote.italics, color: quote.color }) : run;
        });
        out.push(
          new Paragraph({
            children: runs,
            indent: { left: quote.indent * (depth + 1) },
            spacing: { line: quote.line },
            ...(quote.border ? { border: { left: single_border(quote.border.size, depth === 0 ? quote.border.color : '999999', quote.border.space) } } : {}),
          }),
        );
      } else if (child.type === 'blockquote') {
        this.walkBlockquote(child, depth + 1, out);
      } else {
        this.walkNode(child, out);
      }
    }
  }

  walkCodeBlock(node: Code, out: Block[]): void {
    const code = this.style.codeBlockStyle;
    for (const line of node.value.split('\n')) {
      out.push(
        new Paragraph({
          spacing: { line: code.line, before: code.before, after: code.after },
          shading: { type: ShadingType.CLEAR, color: 'auto', fill: code.fill },
          children: [createTextRun({ text: line === '' ? ' ' : line, font: code.font, size: code.size, color: code.color })],
        }),
      );
    }
  }

  walkList(node: List, level: number, out: Block[]): void {
    const reference = node.ordered ? 'numbers' : 'bullets';
    for (const item of node.children) {
      for (const child of item.children) {
        if (child.type === 'paragraph') out.push(this.walkParagraph(child, { numbering: { reference, level: Math.min(level, 2) } }));
        else if (child.type === 'list') this.walkList(child, level + 1, out);
        else this.walkNode(child, out);
      }
    }
  }

  walkTable(node: MdTable): Table {
    const table = this.style.tableStyle;
    const columns = Math.max(1, node.children[0]?.children.length ?? 0);
    const text_width = this.page.size.width - this.page.margin.left - this.page.margin.right;
    const column_width = Math.floor(text_width / columns);
    const edge = single_border(table.borderSize, table.borderColor);
    const none = { style: 'none' as const, size: 0, color: 'auto' };
    const rows = node.children.map((row, index) => {
      const header = index === 0;
      const banded = !header && table.alternateFill !== null && (index - 1) % 2 === 1;
      const fill = header ? table.headerFill : banded ? table.alternateFill : null;
      const cells = row.children.map((cell) => {
        let runs = this.walkInlineNodes(cell.children);
        if (header) {
          runs = runs.map((run) => {
            const props = extractTextRunProps(run);
            return props ? createTextRun({ ...props, bold: true, color: table.headerColor }) : run;
          });
        }
        return new TableCell({
          width: { size: column_width, type: WidthType.DXA },
          borders: { top: edge, bottom: edge, left: table.verticalBorders ? edge : none, right: table.verticalBorders ? edge : none },
          margins: table.cellMargins,
          ...(fill ? { shading: { type: ShadingType.CLEAR, color: 'auto', fill } } : {}),
          children: [new Paragraph({ indent: { firstLine: 0 }, children: runs })],
        });
      });
      return new TableRow({ tableHeader: header, cantSplit: true, children: cells });
    });
    return new Table({
      layout: TableLayoutType.FIXED,
      // Every side is drawn by the cells, so a template without vertical rules shows none.
      borders: TableBorders.NONE,
      columnWidths: Array(columns).fill(column_width),
      width: { size: column_width * columns, type: WidthType.DXA },
      rows,
    });
  }

  walkThematicBreak(): Paragraph {
    const hr = this.style.hrStyle;
    return new Paragraph({ border: { bottom: single_border(hr.size, hr.color) }, spacing: { before: hr.before, after: hr.after }, children: [] });
  }

  renderFootnotes(out: Block[]): void {
    const note = this.style.footnoteStyle;
    out.push(new Paragraph({ border: { top: single_border(note.separatorSize, note.separatorColor) }, spacing: { before: 640, after: 240 }, children: [] }));
    let n = 0;
    for (const definition of this.footnotes.values()) {
      n++;
      const face = { font: note.font, size: note.size, color: note.color };
      const text = definition.children
        .filter((child): child is MdParagraph => child.type === 'paragraph')
        .map((paragraph) => plainText(paragraph.children))
        .join(' ');
      out.push(
        new Paragraph({
          spacing: { line: note.line, after: 80 },
          children: [createTextRun({ text: `${n}. `, superScript: true, ...face }), createTextRun({ text, ...face })],
        }),
      );
    }
  }

  walkRoot(root: Root): Block[] {
    for (const node of root.children) if (node.type === 'footnoteDefinition') this.footnotes.set(node.identifier, node);
    const out: Block[] = [];
    for (const node of root.children) this.walkNode(node, out);
    if (this.footnotes.size > 0) this.renderFootnotes(out);
    return out;
  }
}

export function pagePropertiesFor(style: DocxStyleSet, paperSize: string): PageProperties {
  if (paperSize === 'us-letter') return style.pagePropertiesUsLetter;
  if (paperSize === 'a5' || paperSize === 'b5') return { size: PAGE_SIZES[paperSize], margin: style.pageProperties.margin };
  return style.pageProperties;
}

function localeDate(date: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!match) return date;
  return new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3])).toLocaleDateString();
}

interface HeaderValues {
  title: string;
  author: string;
  date: string;
}

function headerParagraph(line: HeaderLine, values: HeaderValues, sectionTitleStyle: string): Paragraph {
  const run = { ...line.run };
  const children: ParagraphChild[] = line.parts.map((part) => {
    if ('text' in part) return new TextRun({ text: part.text, ...run });
    switch (part.field) {
      case 'page':
        return new TextRun({ children: [PageNumber.CURRENT], ...run });
      case 'pages':
        return new TextRun({ children: [PageNumber.TOTAL_PAGES], ...run });
      case 'section-title':
        // A STYLEREF field shows the nearest Heading 1 above each page, so the running title
        // follows the document as Word lays it out; it takes its look from the paragraph style.
        return new SimpleField('STYLEREF "Heading 1"');
      case 'date':
        return new TextRun({ text: localeDate(values.date), ...run });
      case 'title':
        return new TextRun({ text: values.title, ...run });
      case 'author':
        return new TextRun({ text: values.author, ...run });
    }
  });
  const uses_field = line.parts.some((part) => 'field' in part && part.field === 'section-title');
  return new Paragraph({
    alignment: alignment_of[line.alignment],
    ...(uses_field ? { style: sectionTitleStyle } : {}),
    ...(line.line ? { spacing: { line: line.line } } : {}),
    children,
  });
}

const running_header_style = 'RunningHeader';

function documentStyles(style: DocxStyleSet) {
  const ds = style.documentStyles;
  const heading_styles = ds.headings.map((h, i) => ({
    id: `Heading${i + 1}`,
    name: `Heading ${i + 1}`,
    basedOn: 'Normal',
    next: 'Normal',
    quickFormat: true,
    run: { font: h.font, size: h.size, color: h.color, bold: h.bold, ...(h.italics ? { italics: true } : {}), ...(h.allCaps ? { allCaps: true } : {}) },
    paragraph: {
      outlineLevel: i,
      spacing: { ...(h.before === undefined ? {} : { before: h.before }), after: h.after, line: h.line },
      indent: { firstLine: 0 },
      ...(h.centred ? { alignment: AlignmentType.CENTER } : {}),
      ...(h.border ? { border: { bottom: single_border(h.border.size, h.border.color, h.border.space) } } : {}),
    },
  }));
  const header_run = style.headerConfig.find((line) => line.parts.some((part) => 'field' in part && part.field === 'section-title'))?.run ?? {};
  return {
    default: {
      document: {
        run: { font: ds.run.font, size: ds.run.size, color: ds.run.color },
        paragraph: {
          spacing: { line: ds.paragraph.line, after: ds.paragraph.after },
          ...(ds.paragraph.justified ? { alignment: AlignmentType.JUSTIFIED } : {}),
        },
      },
    },
    paragraphStyles: [
      ...(ds.normal
        ? [
            {
              id: 'Normal',
              name: 'Normal',
              quickFormat: true,
              paragraph: {
                ...(ds.normal.firstLine ? { indent: { firstLine: ds.normal.firstLine } } : {}),
                ...(ds.normal.justified ? { alignment: AlignmentType.JUSTIFIED } : {}),
              },
            },
          ]
        : []),
      ...heading_styles,
      { id: running_header_style, name: 'Running Header', basedOn: 'Normal', run: header_run, paragraph: { indent: { firstLine: 0 } } },
    ],
  };
}

export async function renderToDocx(args: RenderToDocxArgs): Promise<Uint8Array> {
  const style = TEMPLATE_REGISTRY[args.templateId];
  if (!style) {
    throw new Error(`[Vized] Unknown template: "${args.templateId}". Available: ${Object.keys(TEMPLATE_REGISTRY).join(', ')}`);
  }
  const page = pagePropertiesFor(style, args.paperSize ?? 'a4');
  const walker = new DocxWalker(style, page, args.imageMap ?? new Map(), args.diagrams ?? new Map());
  const children = walker.walkRoot(parseMarkdown(args.markdown));
  const values = { title: args.title ?? '', author: args.author ?? '', date: args.date };
  const lines = (config: HeaderLine[]) => config.map((line) => headerParagraph(line, values, running_header_style));
  const bare = () => [new Paragraph({ children: [] })];
  const doc = new Document({
    title: values.title,
    creator: values.author,
    styles: documentStyles(style),
    numbering: { config: style.numberingConfig.map((entry) => ({ reference: entry.reference, levels: entry.levels.map((level) => ({ ...level })) })) },
    sections: [
      {
        properties: {
          titlePage: true,
          page: { size: { ...page.size }, margin: { ...page.margin } },
        },
        headers: { default: new Header({ children: lines(style.headerConfig) }), first: new Header({ children: bare() }) },
        footers: { default: new Footer({ children: lines(style.footerConfig) }), first: new Footer({ children: bare() }) },
        children,
      },
    ],
  });
  return new Uint8Array(await Packer.toArrayBuffer(doc));
}
