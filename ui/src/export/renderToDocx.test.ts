import { strFromU8, unzipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { TEMPLATE_REGISTRY } from './docxTemplates';
import { dataUriToBytes, renderToDocx } from './renderToDocx';
import type { ResolvedImage } from './resolveImagesForExport';

// A 1 × 1 PNG, enough for the writer to embed it.
const png_uri = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

async function docxFiles(markdown: string, options: { templateId?: string; paperSize?: string; imageMap?: Map<string, ResolvedImage> } = {}) {
  const bytes = await renderToDocx({ templateId: 'sovereign', date: '2026-12-15', title: 'Field Notes', author: 'Ada', markdown, ...options });
  const files = unzipSync(bytes);
  return (name: string) => {
    const file = files[name];
    if (!file) throw new Error(`missing ${name}`);
    return strFromU8(file);
  };
}

const attr = (xml: string, tag: string, name: string) => {
  const element = new RegExp(`<${tag}\\b[^>]*>`).exec(xml)?.[0] ?? '';
  const value = new RegExp(`\\b${name}="([^"]*)"`).exec(element)?.[1];
  return value === undefined ? undefined : Number(value);
};

function pageOf(documentXml: string) {
  return {
    width: attr(documentXml, 'w:pgSz', 'w:w'),
    height: attr(documentXml, 'w:pgSz', 'w:h'),
    top: attr(documentXml, 'w:pgMar', 'w:top'),
    bottom: attr(documentXml, 'w:pgMar', 'w:bottom'),
    left: attr(documentXml, 'w:pgMar', 'w:left'),
    right: attr(documentXml, 'w:pgMar', 'w:right'),
  };
}

const A4 = { width: 11906, height: 16838 };
const LETTER = { width: 12240, height: 15840 };
const A5 = { width: 8391, height: 11906 };
const m = (top: number, bottom: number, left: number, right: number) => ({ top, bottom, left, right });

describe('renderToDocx page', () => {
  it.each([
    ['sovereign', 'a4', A4, m(1701, 1418, 1814, 1588)],
    ['sovereign', 'us-letter', LETTER, m(1728, 1440, 1800, 1584)],
    ['academica', 'a4', A4, m(1440, 1440, 1440, 1440)],
    ['executive', 'us-letter', LETTER, m(1418, 1134, 1418, 1134)],
    ['legal', 'a4', A4, m(1440, 1440, 1440, 1440)],
    ['manuscript', 'a4', LETTER, m(1440, 1440, 1440, 1440)],
    ['technical', 'a4', A4, m(1134, 1134, 1418, 1134)],
    ['technical', 'us-letter', LETTER, m(1440, 1440, 1440, 1440)],
    ['editorial', 'a4', A4, m(1985, 1418, 1701, 1701)],
    ['cn-business', 'a4', A4, m(1440, 1440, 1798, 1798)],
    ['editorial', 'a5', A5, m(1985, 1418, 1701, 1701)],
    ['cn-business', 'b5', { width: 9978, height: 14173 }, m(1440, 1440, 1798, 1798)],
    ['technical', 'a5', A5, m(1134, 1134, 1418, 1134)],
  ])('%s on %s', async (templateId, paperSize, size, margin) => {
    const read = await docxFiles('Body.', { templateId, paperSize });
    expect(pageOf(read('word/document.xml'))).toEqual({ ...size, ...margin });
  });

  it('table columns share the text width of the chosen paper', async () => {
    const table = '| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |';
    for (const [paperSize, width] of [
      ['a4', 11906],
      ['a5', 8391],
    ] as const) {
      const xml = (await docxFiles(table, { paperSize }))('word/document.xml');
      const columns = [...xml.matchAll(/<w:gridCol w:w="(\d+)"\/>/g)].map((match) => Number(match[1]));
      expect(columns).toEqual(Array(3).fill(Math.floor((width - 1814 - 1588) / 3)));
    }
  });

  it('names an unknown template and lists the known ones', async () => {
    await expect(renderToDocx({ templateId: 'gothic', markdown: 'x', date: '2026-12-15' })).rejects.toThrow(
      `[Vized] Unknown template: "gothic". Available: ${Object.keys(TEMPLATE_REGISTRY).join(', ')}`,
    );
  });
});

describe('renderToDocx headers and footers', () => {
  const texts = (xml: string) => [...xml.matchAll(/<w:(?:t|instrText)[^>]*>([^<]*)</g)].map((match) => match[1]).join('|');

  // The first-page references must point at parts with no text, and the default ones carry the template's.
  async function headerTexts(templateId: string) {
    const read = await docxFiles('# Intro\n\nBody.', { templateId });
    const document = read('word/document.xml');
    const rels = read('word/_rels/document.xml.rels');
    expect(document).toContain('<w:titlePg/>');
    const target = (kind: string, type: string) => {
      const id = new RegExp(`<w:${kind}Reference w:type="${type}" r:id="(\\w+)"`).exec(document)?.[1];
      const file = new RegExp(`Id="${id}" Type="[^"]*" Target="([^"]+)"`).exec(rels)?.[1];
      return texts(read(`word/${file}`));
    };
    return {
      header: target('header', 'default'),
      footer: target('footer', 'default'),
      firstHeader: target('header', 'first'),
      firstFooter: target('footer', 'first'),
    };
  }

  it.each([
    ['sovereign', 'QUORVANTIS  ⬡', 'PAGE'],
    ['legal', '', 'Page |PAGE| of |NUMPAGES'],
    ['manuscript', 'Ada| / Page |PAGE', ''],
    ['cn-business', 'Field Notes', 'PAGE'],
    ['executive', new Date(2026, 11, 15).toLocaleDateString(), 'Confidential|PAGE'],
  ])('%s: page 1 is bare, later pages carry their lines', async (templateId, header, footer) => {
    const got = await headerTexts(templateId);
    expect(got).toEqual({ header, footer, firstHeader: '', firstFooter: '' });
  });

  it('technical header follows the current top-level heading through a field', async () => {
    const read = await docxFiles('# Intro\n\nBody.', { templateId: 'technical' });
    const header = Object.values({ a: read('word/header1.xml') }).join('');
    expect(header).toContain('w:instr="STYLEREF &quot;Heading 1&quot;"');
    expect(read('word/styles.xml')).toMatch(/w:styleId="RunningHeader"[\s\S]*?w:val="9CA3AF"/);
  });
});

describe('renderToDocx body', () => {
  it('three nested bullet levels use their own symbols, ordered lists their formats', async () => {
    const read = await docxFiles('- one\n  - two\n    - three\n\n1. first\n   1. second\n      1. third');
    const numbering = read('word/numbering.xml');
    const abstract = (symbols: string[]) => symbols.map((s) => `<w:lvlText w:val="${s}"/>`);
    for (const symbol of abstract(['•', '–', '·', '%1.', '%2.', '%3.'])) expect(numbering).toContain(symbol);
    expect(numbering).toMatch(/<w:numFmt w:val="lowerLetter"\/>[\s\S]*<w:numFmt w:val="lowerRoman"\/>/);
    const levels = [...read('word/document.xml').matchAll(/<w:ilvl w:val="(\d)"\/><w:numId w:val="(\d+)"\/>/g)].map((match) => [Number(match[1]), match[2]]);
    expect(levels.map(([level]) => level)).toEqual([0, 1, 2, 0, 1, 2]);
    expect(new Set(levels.slice(0, 3).map(([, id]) => id)).size).toBe(1);
    expect(levels[3]![1]).not.toBe(levels[0]![1]);
  });

  it.each([
    ['sovereign', ['FAFAF8', null, 'FAFAF8', null, 'FAFAF8']],
    ['legal', ['F5F5F5', null, null, null, null]],
    ['executive', ['2563EB', null, 'F8FAFC', null, 'F8FAFC']],
  ])('%s bands every second data row after the header', async (templateId, fills) => {
    const table = '| h |\n|---|\n| 1 |\n| 2 |\n| 3 |\n| 4 |';
    const xml = (await docxFiles(table, { templateId }))('word/document.xml');
    const rows = xml.split('<w:tr>').slice(1);
    expect(rows.map((row) => /<w:shd w:fill="(\w+)"/.exec(row)?.[1] ?? null)).toEqual(fills);
    expect(rows[0]).toContain('<w:tblHeader/>');
    expect(rows.every((row) => row.includes('<w:cantSplit/>'))).toBe(true);
  });

  const image = (width: number, height: number): ResolvedImage => ({
    originalRef: 'pics/big.png',
    absolutePath: '/vault/pics/big.png',
    dataUri: png_uri,
    mimeType: 'image/png',
    bytes: 68,
    width,
    height,
  });
  const emu = (px: number) => px * 9525;

  it.each([
    ['a tall image is narrowed, then shortened', image(1200, 2000), '![big](pics/big.png)', [461, 768]],
    ['a wide image keeps its proportion', image(1152, 300), '![big](pics/big.png)', [576, 150]],
    ['found by its last path segment', image(100, 50), '![big](other/dir/big.png)', [100, 50]],
  ])('%s', async (_name, resolved, markdown, [w, h]) => {
    const map = new Map([
      [resolved.originalRef, resolved],
      ['big.png', resolved],
    ]);
    const xml = (await docxFiles(markdown, { imageMap: map }))('word/document.xml');
    expect(xml).toContain(`<wp:extent cx="${emu(w!)}" cy="${emu(h!)}"/>`);
  });

  it('an inline data URI without a known size is emitted at 400 × 300', async () => {
    const xml = (await docxFiles(`![dot](${png_uri})`))('word/document.xml');
    expect(xml).toContain(`<wp:extent cx="${emu(400)}" cy="${emu(300)}"/>`);
  });

  it.each([
    ['png', png_uri, null],
    ['jpg', png_uri.replace('image/png', 'image/jpeg'), null],
    ['gif', png_uri.replace('image/png', 'image/gif'), null],
    ['bmp', png_uri.replace('image/png', 'image/bmp'), null],
    ['jpg', png_uri, 'photos/cat.jpeg'],
  ])('packs the image as a %s part', async (extension, dataUri, ref) => {
    const map = ref ? new Map([[ref, { ...image(10, 10), originalRef: ref, dataUri: dataUri.replace('image/png', 'image/jpeg') }]]) : undefined;
    const bytes = await renderToDocx({ templateId: 'legal', date: '2026-12-15', markdown: `![p](${ref ?? dataUri})`, imageMap: map });
    expect(Object.keys(unzipSync(bytes)).filter((name) => name.startsWith('word/media/'))).toEqual([`word/media/image1.${extension}`]);
  });

  it.each([
    ['a malformed data URI', '![broken](data:image/png;base64)', '[Image: broken]'],
    ['an unresolved vault image', '![](missing.png)', '[Image: missing.png]'],
  ])('%s becomes grey italic placeholder text', async (_name, markdown, text) => {
    const xml = (await docxFiles(markdown))('word/document.xml');
    expect(xml).not.toContain('<w:drawing>');
    expect(xml).toMatch(new RegExp(`<w:i/>[\\s\\S]*w:val="999999"[\\s\\S]*${text.replace(/[[\]]/g, '\\$&')}`));
  });

  it('quotes re-style their runs and grey deeper borders; footnotes land after the body', async () => {
    const xml = (await docxFiles('> outer **bold**\n>\n> > inner\n\nSee[^n].\n\n[^n]: The *note*.'))('word/document.xml');
    const paragraphs = xml.split('<w:p>').slice(1);
    const outer = paragraphs.find((p) => p.includes('outer'))!;
    expect(outer).toContain('<w:ind w:left="320"/>');
    expect(outer).toMatch(/<w:left w:val="single" w:color="1A1A1A" w:sz="24" w:space="8"\/>/);
    expect(outer).toMatch(/<w:b\/>[\s\S]*<w:i\/>[\s\S]*w:val="555555"[\s\S]*bold/);
    const inner = paragraphs.find((p) => p.includes('inner'))!;
    expect(inner).toContain('<w:ind w:left="640"/>');
    expect(inner).toContain('w:color="999999"');
    const last = paragraphs.at(-1)!;
    expect(last).toContain('1. ');
    expect(last).toContain('The note.');
    expect(last).toContain('w:val="999999"');
    expect(xml.indexOf('See')).toBeLessThan(xml.indexOf('The note.'));
  });
});

describe('dataUriToBytes', () => {
  it.each([
    ['data:image/png;base64,AAEC', [0, 1, 2]],
    ['data:image/png;base64,', []],
    ['data:image/png;base64', null],
    ['data:image/png;base64,@@@@', null],
  ])('%s', (uri, expected) => {
    const bytes = dataUriToBytes(uri);
    expect(bytes === null ? null : [...bytes]).toEqual(expected);
  });
});

describe('renderToDocx styles', () => {
  const styleBlock = (xml: string, id: string) => new RegExp(`<w:style w:type="paragraph" w:styleId="${id}"[^>]*>[\\s\\S]*?</w:style>`).exec(xml)?.[0] ?? '';

  it.each([
    ['sovereign', 'Georgia', 56, '111111', { before: 0, after: 320, line: 672 }, 'w:val="single" w:color="B8860B" w:sz="12" w:space="8"'],
    ['executive', 'Calibri', 56, '2563EB', { before: 240, after: 280, line: 672 }, 'w:val="single" w:color="2563EB" w:sz="24" w:space="1"'],
    ['legal', 'Times New Roman', 28, '111111', { before: 240, after: 240, line: 280 }, null],
    ['manuscript', 'Courier New', 24, '000000', { before: 0, after: 0, line: 480 }, null],
    ['editorial', 'Georgia', 72, '111111', { before: 1200, after: 240, line: 756 }, null],
    ['cn-business', 'SimHei', 44, '000000', { before: 480, after: 240, line: 682 }, null],
  ])('%s heading 1', async (templateId, font, size, color, spacing, border) => {
    const h1 = styleBlock((await docxFiles('# A', { templateId }))('word/styles.xml'), 'Heading1');
    expect(h1).toContain(`w:ascii="${font}"`);
    expect(h1).toContain(`<w:sz w:val="${size}"/>`);
    expect(h1).toContain(`<w:color w:val="${color}"/>`);
    expect(h1).toContain(`<w:spacing w:after="${spacing.after}" w:before="${spacing.before}" w:line="${spacing.line}"/>`);
    expect(h1).toContain('<w:outlineLvl w:val="0"/>');
    expect(h1).toContain('<w:next w:val="Normal"/>');
    if (border) expect(h1).toContain(`<w:bottom ${border}/>`);
    else expect(h1).not.toContain('<w:bottom');
  });

  it.each([
    ['legal', 'Heading4', '<w:b/>', false],
    ['legal', 'Heading1', '<w:caps/>', true],
    ['manuscript', 'Heading3', '<w:b/>', false],
    ['academica', 'Heading3', '<w:i/>', true],
    ['editorial', 'Heading5', 'w:before=', false],
  ])('%s %s has %s: %s', async (templateId, id, fragment, present) => {
    const block = styleBlock((await docxFiles('x', { templateId }))('word/styles.xml'), id);
    expect(block).not.toBe('');
    expect(block.includes(fragment)).toBe(present);
  });

  it.each([
    ['academica', 'Palatino Linotype', 24, { after: 0, line: 552 }, ['<w:ind w:firstLine="720"/>', '<w:jc w:val="both"/>']],
    ['cn-business', 'SimSun', 24, { after: 120, line: 360 }, ['<w:ind w:firstLine="480"/>']],
    ['legal', 'Times New Roman', 24, { after: 120, line: 240 }, ['<w:jc w:val="both"/>']],
    ['executive', 'Calibri', 22, { after: 160, line: 330 }, []],
  ])('%s body text', async (templateId, font, size, spacing, fragments) => {
    const styles = (await docxFiles('x', { templateId }))('word/styles.xml');
    const defaults = /<w:docDefaults>[\s\S]*?<\/w:docDefaults>/.exec(styles)![0];
    expect(defaults).toContain(`w:ascii="${font}"`);
    expect(defaults).toContain(`<w:sz w:val="${size}"/>`);
    expect(defaults).toContain(`<w:spacing w:after="${spacing.after}" w:line="${spacing.line}"/>`);
    const body = defaults + styleBlock(styles, 'Normal');
    for (const fragment of fragments) expect(body).toContain(fragment);
  });

  it('code blocks keep one shaded paragraph per line, a blank line included', async () => {
    const xml = (await docxFiles('```\nfirst\n\nthird\n```', { templateId: 'technical' }))('word/document.xml');
    const lines = [...xml.matchAll(/<w:shd w:fill="1E1E1E"[\s\S]*?<w:t xml:space="preserve">([^<]*)<\/w:t>/g)].map((match) => match[1]);
    expect(lines).toEqual(['first', ' ', 'third']);
    expect(xml).toContain('w:val="D4D4D4"');
  });
});

describe('renderToDocx inline runs', () => {
  const runOf = (xml: string, text: string) => {
    const runs = xml.split('<w:r>').slice(1);
    return runs.find((run) => run.includes(`>${text}</w:t>`)) ?? '';
  };

  it.each([
    ['**a *both***', 'both', ['<w:b/>', '<w:i/>']],
    ['~~gone~~', 'gone', ['<w:strike/>']],
    ['`cmd`', 'cmd', ['w:ascii="Consolas"', '<w:shd w:fill="F5F5F0"', '<w:sz w:val="20"/>']],
    ['x[^a]\n\n[^a]: n', 'a', ['<w:vertAlign w:val="superscript"/>', 'w:val="999999"']],
  ])('%s', async (markdown, text, fragments) => {
    const run = runOf((await docxFiles(markdown))('word/document.xml'), text);
    for (const fragment of fragments) expect(run).toContain(fragment);
  });

  it('links point at their URL; front matter and raw HTML write nothing', async () => {
    const read = await docxFiles('---\nsecret: front\n---\n\n<div>block html</div>\n\nSee [the site](https://example.org/a) <b>now</b>.');
    const xml = read('word/document.xml');
    expect(read('word/_rels/document.xml.rels')).toMatch(/Target="https:\/\/example\.org\/a" TargetMode="External"/);
    expect(xml).toContain('<w:hyperlink');
    expect(xml).toContain('>now</w:t>');
    for (const hidden of ['secret', 'block html', '&lt;b&gt;']) expect(xml).not.toContain(hidden);
  });
});

describe('math, note links and diagrams in the DOCX', () => {
  it('writes math as Word equations, inline in its paragraph and display math as a centred block', async () => {
    const xml = (await docxFiles('Energy $E = mc^2$ and\n\n$$\n\\frac{a}{\\sqrt{b}}\n$$\n'))('word/document.xml');
    expect(xml).toMatch(/<w:p>(?:(?!<\/w:p>).)*Energy (?:(?!<\/w:p>).)*<m:oMath>(?:(?!<\/w:p>).)*<m:sSup>/s);
    expect(xml).toMatch(/<w:jc w:val="center"\/>(?:(?!<\/w:p>).)*<m:oMath><m:f>(?:(?!<\/w:p>).)*<m:rad>/s);
    expect(xml).not.toContain('$');
    expect(xml).not.toContain('\\frac');
  });

  it.each([
    ['a thin space', 'x\\,dx', ['x', '\u2009', 'd', 'x']],
    ['a matrix', '\\begin{pmatrix}1&2\\\\3&4\\end{pmatrix}', ['(', '1', '2', '3', '4', ')']],
    ['a sum with limits', '\\sum_{i=1}^{n} i', ['∑', 'i', '=', '1', 'n', 'i']],
    ['an accent', '\\hat{x}', ['x']],
    ['a formula KaTeX cannot read', '\\frac{', ['\\frac{']],
  ])('keeps every symbol of %s', async (_label, tex, symbols) => {
    const xml = (await docxFiles(`$$\n${tex}\n$$`))('word/document.xml');
    const texts = [...xml.matchAll(/<m:t(?: [^>]*)?>([^<]*)<\/m:t>/g)].map((m) => m[1]);
    expect(texts).toEqual(symbols);
  });

  it('writes a note link as its display text', async () => {
    const xml = (await docxFiles('See [[Other note]] and [[Target|Shown]].'))('word/document.xml');
    expect(xml).toContain('Other note');
    expect(xml).toContain('Shown');
    expect(xml).not.toContain('[[');
  });

  it('writes a drawn diagram as a PNG image instead of its source', async () => {
    const diagram = 'graph TD\n  A-->B';
    const png = dataUriToBytes(png_uri)!;
    const bytes = await renderToDocx({
      templateId: 'sovereign',
      date: '2026-12-15',
      markdown: `\`\`\`mermaid\n${diagram}\n\`\`\``,
      diagrams: new Map([[diagram, { svg: '<svg/>', width: 800, height: 400, png }]]),
    });
    const files = unzipSync(bytes);
    const media = Object.keys(files).filter((name) => name.startsWith('word/media/'));
    expect(media).toHaveLength(1);
    expect(media[0]).toMatch(/\.png$/);
    const xml = strFromU8(files['word/document.xml']!);
    expect(xml).not.toContain('A--&gt;B');
    // 800 × 400 fitted to 576 wide, in EMU (9525 per pixel).
    expect(xml).toContain(`cx="${576 * 9525}" cy="${288 * 9525}"`);
  });
});
