// The print page's scripts and the PDF check in a real browser: the drop-cap script on live
// DOM, the paginator laying out a whole print page (the letter span copied into the pages), and
// page counting by pdf.js over handmade files.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { validatePdfArtifact } from './documentExportCapability';
import { renderPdfHtml } from './printPage';
import { DROP_CAP_SCRIPT } from './readySignalScript';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('drop cap', () => {
  it.each([
    ['plain text', '<p data-drop-cap="true">Hello</p>', '<p data-drop-cap="true"><span class="vized-drop-cap-letter">H</span>ello</p>'],
    [
      'inside bold',
      '<p data-drop-cap="true"><strong>B</strong>old</p>',
      '<p data-drop-cap="true"><strong><span class="vized-drop-cap-letter">B</span></strong>old</p>',
    ],
    [
      'after blanks and an empty element',
      '<p data-drop-cap="true">  <em> </em> World</p>',
      '<p data-drop-cap="true">  <em> </em> <span class="vized-drop-cap-letter">W</span>orld</p>',
    ],
    [
      'a letter outside the basic plane, kept whole',
      '<p data-drop-cap="true">𝒜lpha</p>',
      '<p data-drop-cap="true"><span class="vized-drop-cap-letter">𝒜</span>lpha</p>',
    ],
    [
      'only the marked paragraph',
      '<p>Before</p><p data-drop-cap="true">After</p>',
      '<p>Before</p><p data-drop-cap="true"><span class="vized-drop-cap-letter">A</span>fter</p>',
    ],
    ['a blank paragraph, untouched', '<p data-drop-cap="true"> <br> </p>', '<p data-drop-cap="true"> <br> </p>'],
    ['no marked paragraph, untouched', '<p>Hello</p>', '<p>Hello</p>'],
  ])('%s', (_label, html, expected) => {
    document.body.innerHTML = html;
    new Function(DROP_CAP_SCRIPT)();
    expect(document.body.innerHTML).toBe(expected);
  });

  it('reaches the paginated pages of a real print page', async () => {
    const html = renderPdfHtml({
      templateId: 'editorial',
      markdown: `# Title\n\n**Bold** start of the first paragraph.\n\n${'More text for the page. '.repeat(400)}`,
      paperSize: 'a5',
      offlineOnly: true,
    });
    const frame = document.createElement('iframe');
    frame.style.width = '800px';
    frame.style.height = '600px';
    document.body.append(frame);
    const loaded = new Promise((done) => frame.addEventListener('load', done, { once: true }));
    frame.srcdoc = html;
    await loaded;
    const page = frame.contentWindow as unknown as { __quorvantis_paged_done: Promise<{ pageCount: number; rects: { width: number; height: number }[] }> };
    const done = await page.__quorvantis_paged_done;
    expect(done.pageCount).toBeGreaterThanOrEqual(2);
    // A5 in points after the page's own scaling.
    expect(done.rects[0]).toMatchObject({ width: 420, height: 595 });
    const letters = frame.contentDocument!.querySelectorAll('.pagedjs_page .vized-drop-cap-letter');
    expect(Array.from(letters, (span) => span.textContent)).toEqual(['B']);
    expect(letters[0]!.parentElement!.tagName).toBe('STRONG');
  }, 60_000);
});

/** A PDF of `pages` pages sharing one content stream, with computed cross-reference offsets. */
function handmadePdf(pages: number, { countAs = pages, eof = true }: { countAs?: number; eof?: boolean } = {}): Uint8Array {
  const kids = Array.from({ length: pages }, (_, i) => `${i + 4} 0 R`).join(' ');
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    `<< /Type /Pages /Kids [${kids}] /Count ${countAs} >>`,
    '<< /Length 21 >>\nstream\n0 0 1 rg 0 0 9 9 re f\nendstream',
    ...Array.from({ length: pages }, () => '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 3 0 R /Resources << >> >>'),
  ];
  const parts: string[] = ['%PDF-1.4\n'];
  let length = parts[0]!.length;
  const offsets: number[] = [];
  objects.forEach((object, i) => {
    offsets.push(length);
    const text = `${i + 1} 0 obj\n${object}\nendobj\n`;
    parts.push(text);
    length += text.length;
  });
  parts.push(`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`);
  for (const offset of offsets) parts.push(`${String(offset).padStart(10, '0')} 00000 n \n`);
  parts.push(`trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${length}\n${eof ? '%%EOF' : ''}\n`);
  return new TextEncoder().encode(parts.join(''));
}

describe('PDF page counting with pdf.js', () => {
  // The first count starts pdf.js's worker, fetched through the dev server: seconds on a loaded
  // machine, paid once here rather than inside the first case's time limit.
  beforeAll(async () => {
    await validatePdfArtifact(handmadePdf(1));
  }, 120_000);

  it.each([
    ['one page', handmadePdf(1), 1],
    ['three pages', handmadePdf(3), 3],
    ['the most pages allowed', handmadePdf(10000), 10000],
  ])('%s', async (_label, bytes, pages) => {
    expect(await validatePdfArtifact(bytes)).toBe(pages);
  });

  const garbled = new TextEncoder().encode(`%PDF-1.7\n${'garbage '.repeat(64)}\n%%EOF\n`);
  it.each([
    ['one page too many', handmadePdf(10001), 'PDF 成品无法完成页数验真。'],
    ['no pages', handmadePdf(0), 'PDF 成品无法完成页数验真。'],
    ['a body pdf.js cannot read', garbled, 'PDF 成品无法完成页数验真。'],
    ['no end marker', handmadePdf(1, { eof: false }), 'PDF 成品签名或结尾不完整。'],
    ['no signature', new TextEncoder().encode('%!PS-Adobe\n%%EOF\n'), 'PDF 成品签名或结尾不完整。'],
  ])('%s is refused', async (_label, bytes, message) => {
    await expect(validatePdfArtifact(bytes)).rejects.toMatchObject({ name: 'DocumentExportError', code: 'AdapterError', message });
  });

  it('leaves the caller its bytes', async () => {
    const bytes = handmadePdf(2);
    const copy = bytes.slice();
    await validatePdfArtifact(bytes);
    expect(bytes).toEqual(copy);
  });
});
