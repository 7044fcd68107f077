import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { clearSanctumRoots, setSanctumRoots } from '../memory';
import { inferDocumentLanguage, sha256Hex } from './documentDigest';
import {
  createEditorDocumentExportRequest,
  DocumentExportError,
  type DocumentExportRequest,
  inspectDocumentExportMarkdown,
  MAX_SOURCE_BYTES,
  refusePrivateSource,
  suggestedBasename,
  validateDocumentExportRequest,
} from './documentExportRequest';

const editorRequest = (markdown = '# Title\n\nBody.', title = 'Notes') =>
  createEditorDocumentExportRequest({ markdown, title, format: 'pdf', template: 'sovereign', paperSize: 'a4', deliveryMode: 'save_file' });

async function refusal(request: DocumentExportRequest): Promise<{ code: string; message: string } | null> {
  try {
    await validateDocumentExportRequest(request);
    return null;
  } catch (err) {
    if (!(err instanceof DocumentExportError)) throw err;
    return { code: err.code, message: err.message };
  }
}

describe('request validation', () => {
  // Each row breaks its own rule and every later one, so the row's message must win: the order
  // of the checks is part of the contract.
  const rules: [string, (r: DocumentExportRequest) => void, string, string][] = [
    ['blank source', (r) => void (r.source.markdown = '  \n'), 'InvalidRequest', '导出来源必须是 1 MiB 以内的非空 Markdown。'],
    ['malformed digest', (r) => void (r.source.content_sha256 = 'ABC'), 'InvalidRequest', '来源摘要格式无效。'],
    ['changed source', (r) => void (r.source.content_sha256 = '0'.repeat(64)), 'InvalidRequest', '来源快照已经变化，请重新预览后再导出。'],
    ['unsafe basename', (r) => void (r.delivery.suggested_basename = 'a/b'), 'InvalidRequest', '建议文件名不是安全的便携文件名。'],
    [
      'private namespace',
      (r) => void (r.vault_context.sovereign_only = true),
      'SovereignDataViolation',
      '当前版本只允许导出普通资料区来源；私域来源保持关闭。',
    ],
    ['loosened policy', (r) => void (r.render.external_resource_policy = 'allow'), 'InvalidRequest', '导出安全策略不能由调用方放宽。'],
    ['missing revision', (r) => void (r.source.source_revision = ''), 'InvalidRequest', '文档来源缺少可信引用或版本。'],
    ['unsafe reference', (r) => void (r.source.source_ref = 'notes/../secret.md'), 'InvalidRequest', '来源引用必须是安全的 Vault 相对引用。'],
    ['raw HTML', (r) => void (r.source.markdown = '<div>x</div>'), 'InvalidRequest', '来源含原始 HTML；当前安全导出不会执行、忽略或改写它。'],
  ];

  it.each(rules.map((row, index) => [row[0], index] as const))('%s is reported first', async (_label, index) => {
    const request = await editorRequest();
    for (const [, breakRule] of rules.slice(index).reverse()) breakRule(request);
    // Past the digest rules the digest must match the broken text, or they would win.
    if (index > 2) request.source.content_sha256 = await sha256Hex(request.source.markdown);
    const [, , code, message] = rules[index]!;
    expect(await refusal(request)).toEqual({ code, message });
  });

  it('a valid editor request passes', async () => {
    expect(await refusal(await editorRequest())).toBeNull();
  });

  it.each([
    ['exactly 1 MiB', MAX_SOURCE_BYTES, null],
    ['one byte more', MAX_SOURCE_BYTES + 1, '导出来源必须是 1 MiB 以内的非空 Markdown。'],
  ])('a source of %s', async (_label, bytes, message) => {
    // Three-byte characters make the UTF-8 length differ from the string length.
    const text = '中'.repeat(Math.floor(bytes / 3)) + 'a'.repeat(bytes % 3);
    const result = await refusal(await editorRequest(text));
    expect(result?.message ?? null).toBe(message);
  });

  it.each([
    ['editor:active', null],
    ['capability-result:abc_DEF-1', null],
    ['capability-result:', '来源引用必须是安全的 Vault 相对引用。'],
    [`capability-result:${'a'.repeat(129)}`, '来源引用必须是安全的 Vault 相对引用。'],
    ['Notes/a.md', null],
    ['/etc/passwd', '来源引用必须是安全的 Vault 相对引用。'],
    ['C:/x.md', '来源引用必须是安全的 Vault 相对引用。'],
    ['a\\b.md', '来源引用必须是安全的 Vault 相对引用。'],
    ['a//b.md', '来源引用必须是安全的 Vault 相对引用。'],
    ['./a.md', '来源引用必须是安全的 Vault 相对引用。'],
    ['a\0.md', '来源引用必须是安全的 Vault 相对引用。'],
  ])('source reference %j', async (ref, message) => {
    const request = await editorRequest();
    request.source.source_ref = ref;
    expect((await refusal(request))?.message ?? null).toBe(message);
  });

  it.each([
    ['raw_html_policy', (r: DocumentExportRequest) => void (r.render.raw_html_policy = 'allow')],
    ['replace_policy', (r: DocumentExportRequest) => void (r.delivery.replace_policy = 'always')],
    ['open_after_export', (r: DocumentExportRequest) => void (r.delivery.open_after_export = true)],
  ])('%s cannot be loosened', async (_label, loosen) => {
    const request = await editorRequest();
    loosen(request);
    expect((await refusal(request))?.message).toBe('导出安全策略不能由调用方放宽。');
  });
});

describe('editor request', () => {
  it.each([
    ['Notes.', 'Notes'],
    ['  a:b*c?  ', 'a b c'],
    ['x\u0007y\nz', 'x y z'],
    ['...', 'document'],
    ['', 'document'],
    ['题'.repeat(200), '题'.repeat(128)],
  ])('title %j gets the basename %j', (title, name) => {
    expect(suggestedBasename(title)).toBe(name);
  });

  it('binds the digest, revision and fixed policies, and falls back to editor:active', async () => {
    const request = await createEditorDocumentExportRequest({
      markdown: 'こんにちは',
      title: '  ',
      sourceRef: '../x.md',
      format: 'docx',
      template: 'legal',
      paperSize: 'a5',
      deliveryMode: 'save_file',
    });
    const digest = await sha256Hex('こんにちは');
    expect(request.source).toMatchObject({
      kind: 'editor_snapshot',
      title: 'document',
      author: '',
      language: 'ja',
      source_ref: 'editor:active',
      source_revision: `sha256:${digest}`,
      content_sha256: digest,
    });
    expect(request.delivery.suggested_basename).toBe('document');
    expect(await refusal(request)).toBeNull();
  });
});

describe('markdown inspection and language', () => {
  it.each([
    ['plain', '# a\n\ntext', false, 0],
    ['inline raw HTML', 'a <b>b</b>', true, 0],
    ['front matter is not HTML', '---\nauthor: x\n---\n\ntext', false, 0],
    ['code is not HTML', '```\n<div>\n```', false, 0],
    ['images and wiki embeds', '![a](a.png) ![[b.JPG|alt]] ![[note]] ![x](c.txt)', false, 3],
  ])('%s', (_label, text, hasRawHtml, assetCount) => {
    expect(inspectDocumentExportMarkdown(text)).toEqual({ hasRawHtml, assetCount });
  });

  it.each([
    ['かな and 漢字', 'ja'],
    ['한국어 漢字', 'ko'],
    ['中文 text', 'zh-CN'],
    ['مرحبا', 'ar'],
    ['plain', 'en'],
  ])('%s → %s', (text, tag) => {
    expect(inferDocumentLanguage(text)).toBe(tag);
  });

  it('hashes text and bytes alike', async () => {
    expect(await sha256Hex('abc')).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
    expect(await sha256Hex(new TextEncoder().encode('abc'))).toBe(await sha256Hex('abc'));
  });
});

describe('private sources', () => {
  beforeEach(() => setSanctumRoots(['/v/Private'], '/v'));
  afterEach(() => clearSanctumRoots());

  it.each([
    ['a reference into a private folder', 'Private/a.md', null, true],
    ['an open file in a private folder', 'editor:active', '/v/Private/a.md', true],
    ['an ordinary note', 'Notes/a.md', '/v/Notes/a.md', false],
    ['a capability result', 'capability-result:x', null, false],
  ])('%s', async (_label, ref, currentFilePath, refused) => {
    const request = await editorRequest();
    request.source.source_ref = ref;
    const check = () => refusePrivateSource(request, { vaultPath: '/v/', currentFilePath });
    if (refused) {
      expect(check).toThrow(expect.objectContaining({ code: 'SovereignDataViolation', message: '当前版本只允许导出普通资料区来源；私域来源保持关闭。' }));
    } else {
      expect(check).not.toThrow();
    }
  });
});
