import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearSanctumRoots, setSanctumRoots } from '../memory';
import { type DocumentExportIo, executeDocumentExport, shell_export_io, validateDocxArtifact, validatePdfArtifact } from './documentExportCapability';
import { sha256Hex } from './documentDigest';
import { createEditorDocumentExportRequest, type DocumentExportFormat } from './documentExportRequest';
import { DiagramRenderError } from './exportDiagrams';
import type { ResolvedImage } from './resolveImagesForExport';

const pdf_bytes = new TextEncoder().encode('%PDF-1.7\n...\n%%EOF\n');
const docx_bytes = new TextEncoder().encode('PK\u0003\u0004...[Content_Types].xml...word/document.xml...');

function fakeIo(files: Record<string, Uint8Array> = {}, answer: string | null = '/out/Notes.pdf') {
  const written: string[] = [];
  const io: DocumentExportIo = {
    saveDialog: vi.fn(async () => answer),
    exists: async (path) => path in files,
    readFile: async (path) => files[path]!,
    writeFile: vi.fn(async (path: string, bytes: Uint8Array) => {
      written.push(path);
      files[path] = bytes;
    }),
    exportPdfNative: vi.fn(async ({ savePath }: { savePath: string }) => {
      written.push(savePath);
      files[savePath] = pdf_bytes;
    }),
    renderDocx: vi.fn(async () => docx_bytes),
    renderDiagrams: vi.fn(async () => new Map()),
    countPdfPages: async () => 2,
    resolveImages: async (markdown) => {
      const uri = markdown.includes('.webp') ? 'data:image/webp;base64,AA==' : 'data:image/png;base64,AA==';
      const image = {
        originalRef: 'a',
        absolutePath: '/v/a',
        dataUri: uri,
        mimeType: uri.slice(5, uri.indexOf(';')),
        bytes: 1,
        width: 1,
        height: 1,
      } as ResolvedImage;
      return { markdown: markdown.replace(/\(([^)]+)\)/, `(${uri})`), imageMap: new Map([[image.originalRef, image]]), unresolved: [], assetCount: 1 };
    },
    now: () => new Date('2026-12-15T10:00:00Z'),
  };
  return { io, files, written };
}

const request = (markdown: string, format: DocumentExportFormat = 'pdf', deliveryMode = 'save_file') =>
  createEditorDocumentExportRequest({ markdown, title: 'Notes.', format, template: 'sovereign', paperSize: 'a5', deliveryMode });
const context = { vaultPath: '/v', currentFilePath: '/v/Notes.md' };

// Before the private-folder set is known every path counts as private, so each test knows it.
beforeEach(() => setSanctumRoots([], '/v'));
afterEach(() => clearSanctumRoots());

describe('saving', () => {
  it.each([
    ['a new file', {}, 'created'],
    ['over a file', { '/out/Notes.pdf': new Uint8Array([1]) }, 'replaced_confirmed'],
  ])('a PDF saved as %s', async (_label, files, disposition) => {
    const { io } = fakeIo({ ...files });
    const receipt = await executeDocumentExport(await request('# A\n\ntext'), context, io);
    expect(io.saveDialog).toHaveBeenCalledWith({ title: 'Export PDF', defaultPath: 'Notes.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] });
    expect(io.exportPdfNative).toHaveBeenCalledWith(expect.objectContaining({ paperSize: 'a5', savePath: '/out/Notes.pdf' }));
    expect(receipt).toMatchObject({
      outcome: 'saved',
      artifact: {
        format: 'pdf',
        mime_type: 'application/pdf',
        filename: 'Notes.pdf',
        byte_size: pdf_bytes.length,
        sha256: await sha256Hex(pdf_bytes),
        page_count: 2,
        embedded_asset_count: 0,
        omitted_items: [],
      },
      delivery_receipt: {
        mode: 'save_file',
        destination_ref: `local-destination:${await sha256Hex('/out/Notes.pdf')}`,
        write_disposition: disposition,
        temporary_artifact: 'not_created',
      },
      warnings: [],
      source_unchanged: true,
      completed_at: '2026-12-15T10:00:00.000Z',
    });
    expect(JSON.stringify(receipt)).not.toContain('/out/');
  });

  it('tells only the window where the file went: the receipt keeps the path to itself', async () => {
    const { io } = fakeIo();
    const heard: string[] = [];
    const receipt = await executeDocumentExport(await request('x'), { ...context, onSaved: (path) => heard.push(path) }, io);
    expect(heard).toEqual(['/out/Notes.pdf']);
    expect(JSON.stringify(receipt)).not.toContain('/out/');
  });

  it.each(['pdf', 'docx'] as const)('a %s whose diagram cannot be drawn is refused before the dialog, with the reason', async (format) => {
    const { io, written } = fakeIo();
    io.renderDiagrams = vi.fn(async () => {
      throw new DiagramRenderError('Parse error on line 2');
    });
    await expect(executeDocumentExport(await request('```mermaid\ngraph TD\n  A-->\n```', format), context, io)).rejects.toMatchObject({
      code: 'InvalidRequest',
      message: '来源中的 Mermaid 图表无法绘制（Parse error on line 2）；本次不会把图表源码当作正文导出。',
    });
    expect(io.renderDiagrams).toHaveBeenCalledWith('```mermaid\ngraph TD\n  A-->\n```', format === 'docx');
    expect(io.saveDialog).not.toHaveBeenCalled();
    expect(written).toEqual([]);
  });

  it('a cancelled dialog writes nothing and is no error', async () => {
    const { io, written } = fakeIo({}, null);
    const receipt = await executeDocumentExport(await request('x'), context, io);
    expect(receipt).toMatchObject({ outcome: 'cancelled', artifact: null, delivery_receipt: { destination_ref: null, write_disposition: 'not_applicable' } });
    expect(written).toEqual([]);
  });

  it('a DOCX with a WebP image is refused before the dialog, and the same note exports as PDF', async () => {
    const { io, written } = fakeIo({}, '/out/Notes.docx');
    await expect(executeDocumentExport(await request('![a](a.webp)', 'docx'), context, io)).rejects.toMatchObject({
      code: 'InvalidRequest',
      message: '来源含当前 DOCX 渲染器无法无损嵌入的图片格式；本次不会伪装成功或漏图。',
    });
    expect(io.saveDialog).not.toHaveBeenCalled();
    expect(written).toEqual([]);
    const pdf = fakeIo();
    expect((await executeDocumentExport(await request('![a](a.webp)'), context, pdf.io)).artifact?.embedded_asset_count).toBe(1);
  });

  it('a DOCX is verified and then written to the chosen path', async () => {
    const { io, files } = fakeIo({}, '/out/Notes.docx');
    const receipt = await executeDocumentExport(await request('![a](a.png)', 'docx'), context, io);
    expect(files['/out/Notes.docx']).toBe(docx_bytes);
    expect(receipt.artifact).toMatchObject({
      mime_type: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
      page_count: null,
      embedded_asset_count: 1,
    });
  });

  it('the shell road renders a real DOCX that passes the artifact check', async () => {
    const { io, files } = fakeIo({}, '/out/Notes.docx');
    io.renderDocx = shell_export_io.renderDocx;
    const receipt = await executeDocumentExport(await request('# A\n\n- one\n\n| h |\n|---|\n| 1 |', 'docx'), context, io);
    const bytes = files['/out/Notes.docx']!;
    expect([bytes[0], bytes[1]]).toEqual([0x50, 0x4b]);
    expect(receipt.artifact).toMatchObject({ byte_size: bytes.length, sha256: await sha256Hex(bytes) });
  });

  it('the share road is closed on this system', async () => {
    const { io } = fakeIo();
    await expect(executeDocumentExport(await request('x', 'pdf', 'native_share_sheet'), context, io)).rejects.toMatchObject({
      code: 'AdapterError',
      message: '当前系统不支持文件分享，请明确改用保存文件。',
    });
  });

  it.each([
    ['a reference into a private folder', 'Private/Notes.md', '/v/Notes.md'],
    ['an open file in a private folder', '', '/v/Private/Notes.md'],
  ])('refuses %s before rendering or writing', async (_label, sourceRef, currentFilePath) => {
    setSanctumRoots(['/v/Private'], '/v');
    const { io, written } = fakeIo();
    const req = await createEditorDocumentExportRequest({
      markdown: 'x',
      title: 'n',
      sourceRef,
      format: 'pdf',
      template: 'sovereign',
      paperSize: 'a4',
      deliveryMode: 'save_file',
    });
    await expect(executeDocumentExport(req, { vaultPath: '/v', currentFilePath }, io)).rejects.toMatchObject({
      code: 'SovereignDataViolation',
      message: '当前版本只允许导出普通资料区来源；私域来源保持关闭。',
    });
    expect(io.saveDialog).not.toHaveBeenCalled();
    expect(written).toEqual([]);
  });

  it('an image without a vault is refused', async () => {
    const { io } = fakeIo();
    await expect(executeDocumentExport(await request('![a](a.png)'), { vaultPath: null, currentFilePath: null }, io)).rejects.toMatchObject({
      message: '来源含图片，但当前没有可信的 Vault 资源解析上下文；本次不会静默漏图。',
    });
  });

  it.each([
    [
      [
        { ref: 'a.png', reason: 'not_found' },
        { ref: 'b.png', reason: 'unsafe_reference' },
      ],
      '来源中有 2 张图片无法在当前 Vault 内安全读取；本次不会静默漏图。',
    ],
    [
      [
        { ref: 'a.png', reason: 'not_found' },
        { ref: 'b.png', reason: 'total_too_large' },
      ],
      '来源中的图片超过安全导出体积上限；本次不会静默压缩或漏图。',
    ],
  ])('unresolved images %j', async (unresolved, message) => {
    const { io } = fakeIo();
    io.resolveImages = async (markdown) => ({ markdown, imageMap: new Map(), unresolved: unresolved as never, assetCount: 2 });
    await expect(executeDocumentExport(await request('![a](a.png) ![b](b.png)'), context, io)).rejects.toMatchObject({ code: 'InvalidRequest', message });
  });
});

describe('artifact checks', () => {
  it.each([
    ['a good file', pdf_bytes, 3, null],
    ['no signature', new TextEncoder().encode('PDF-1.7 %%EOF'), 3, 'PDF 成品签名或结尾不完整。'],
    ['no end mark', new TextEncoder().encode('%PDF-1.7\n' + 'x'.repeat(3000)), 3, 'PDF 成品签名或结尾不完整。'],
    ['10001 pages', pdf_bytes, 10001, 'PDF 成品无法完成页数验真。'],
    ['no pages', pdf_bytes, 0, 'PDF 成品无法完成页数验真。'],
    ['a file the library cannot open', pdf_bytes, -1, 'PDF 成品无法完成页数验真。'],
  ])('PDF: %s', async (_label, bytes, pages, message) => {
    const count = async () => {
      if (pages < 0) throw new Error('broken');
      return pages;
    };
    const outcome = validatePdfArtifact(bytes, count);
    if (message) await expect(outcome).rejects.toMatchObject({ code: 'AdapterError', message });
    else await expect(outcome).resolves.toBe(pages);
  });

  it.each([
    ['a good file', docx_bytes, null],
    ['not a ZIP', new TextEncoder().encode('<xml/>'), 'DOCX 成品不是有效的 ZIP 容器。'],
    ['too short', new TextEncoder().encode('PK'), 'DOCX 成品不是有效的 ZIP 容器。'],
    ['no document part', new TextEncoder().encode('PK\u0003\u0004[Content_Types].xml'), 'DOCX 成品缺少必要的 OOXML 结构。'],
  ])('DOCX: %s', (_label, bytes, message) => {
    if (message) expect(() => validateDocxArtifact(bytes)).toThrow(message);
    else expect(() => validateDocxArtifact(bytes)).not.toThrow();
  });
});
