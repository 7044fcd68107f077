// The request contract of a document export: what the editor and the assistant may ask for, the
// checks every request passes before anything is rendered, and the refusal of private sources.
// The safety policies are fixed values; a caller that sends another value is refused rather
// than obeyed, so no caller can loosen them.

import { isSanctumPath } from '../memory';
import { inferDocumentLanguage, sha256Hex } from './documentDigest';
import { isSafeRelativePath, wikiImageEmbeds } from './imageRefs';
import { parseMarkdown, walkTree } from './vizedParser';

export const MAX_SOURCE_BYTES = 1048576;
export const MAX_ARTIFACT_BYTES = 268435456;
export const SHA256_RE = /^[0-9a-f]{64}$/;
// No line break or other control character, none of \ / : * ? " < > |, no dot at either end.
// eslint-disable-next-line no-control-regex
export const BASENAME_RE = /^(?![.])(?!.*[.]$)[^\u0000-\u001f\u007f\\/:*?"<>|]+$/;

export type DocumentExportErrorCode = 'InvalidRequest' | 'SovereignDataViolation' | 'AdapterError';

export class DocumentExportError extends Error {
  constructor(
    readonly code: DocumentExportErrorCode,
    message: string,
  ) {
    super(message);
    this.name = 'DocumentExportError';
  }
}

export type DocumentExportFormat = 'pdf' | 'docx';

export interface DocumentExportRequest {
  source: {
    kind: 'editor_snapshot' | 'vault_document';
    markdown: string;
    title: string;
    author: string;
    language: string;
    source_ref: string;
    source_revision: string;
    content_sha256: string;
  };
  format: DocumentExportFormat;
  render: {
    template: string;
    paper_size: string;
    raw_html_policy: string;
    external_resource_policy: string;
  };
  delivery: {
    mode: string;
    suggested_basename: string;
    replace_policy: string;
    open_after_export: boolean;
  };
  fidelity: { unresolved_asset: string; unsupported_content: string };
  vault_context: { namespace: string; sovereign_only: boolean };
}

export const private_source_message = '当前版本只允许导出普通资料区来源；私域来源保持关闭。';

export function isSafeSourceRef(ref: string): boolean {
  if (ref === 'editor:active') return true;
  if (ref.startsWith('capability-result:')) return /^capability-result:[A-Za-z0-9_-]{1,128}$/.test(ref);
  return isSafeRelativePath(ref);
}

export function inspectDocumentExportMarkdown(text: string): { hasRawHtml: boolean; assetCount: number } {
  let hasRawHtml = false;
  let images = 0;
  walkTree(parseMarkdown(text), (node) => {
    if (node.type === 'html') hasRawHtml = true;
    if (node.type === 'image') images += 1;
  });
  return { hasRawHtml, assetCount: images + wikiImageEmbeds(text).length };
}

const fail = (message: string, code: DocumentExportErrorCode = 'InvalidRequest'): never => {
  throw new DocumentExportError(code, message);
};

/** The checks in their fixed order; the first failure is the one reported. */
export async function validateDocumentExportRequest(request: DocumentExportRequest): Promise<void> {
  const { source, render, delivery, vault_context: vault } = request;
  const markdown = typeof source.markdown === 'string' ? source.markdown : '';
  if (markdown.trim() === '' || new TextEncoder().encode(markdown).length > MAX_SOURCE_BYTES) {
    fail('导出来源必须是 1 MiB 以内的非空 Markdown。');
  }
  if (typeof source.content_sha256 !== 'string' || !SHA256_RE.test(source.content_sha256)) fail('来源摘要格式无效。');
  if ((await sha256Hex(markdown)) !== source.content_sha256) fail('来源快照已经变化，请重新预览后再导出。');
  if (typeof delivery.suggested_basename !== 'string' || !BASENAME_RE.test(delivery.suggested_basename)) {
    fail('建议文件名不是安全的便携文件名。');
  }
  if (vault.namespace !== 'master' || vault.sovereign_only !== false) fail(private_source_message, 'SovereignDataViolation');
  if (
    render.raw_html_policy !== 'reject' ||
    render.external_resource_policy !== 'deny' ||
    delivery.replace_policy !== 'os_confirmed_only' ||
    delivery.open_after_export !== false
  ) {
    fail('导出安全策略不能由调用方放宽。');
  }
  if ((source.kind === 'vault_document' || source.kind === 'editor_snapshot') && (!source.source_ref || !source.source_revision)) {
    fail('文档来源缺少可信引用或版本。');
  }
  if (typeof source.source_ref !== 'string' || !isSafeSourceRef(source.source_ref)) fail('来源引用必须是安全的 Vault 相对引用。');
  if (inspectDocumentExportMarkdown(markdown).hasRawHtml) fail('来源含原始 HTML；当前安全导出不会执行、忽略或改写它。');
}

const trimTrailingSlashes = (path: string) => path.replace(/\/+$/, '');

/**
 * Refuses a source that lives in a private folder: the vault path its reference names, or the
 * file the editor has open. Runs before anything is read, rendered or written.
 */
export function refusePrivateSource(request: DocumentExportRequest, context: { vaultPath: string | null; currentFilePath: string | null }): void {
  const ref = request.source.source_ref;
  const vault = context.vaultPath ? trimTrailingSlashes(context.vaultPath) : '';
  const refIsPath = ref !== 'editor:active' && !ref.startsWith('capability-result:');
  if (refIsPath && vault !== '' && isSanctumPath(`${vault}/${ref}`)) fail(private_source_message, 'SovereignDataViolation');
  if (context.currentFilePath && isSanctumPath(context.currentFilePath)) fail(private_source_message, 'SovereignDataViolation');
}

export interface EditorExportOptions {
  markdown: string;
  title: string;
  author?: string;
  sourceRef?: string;
  format: DocumentExportFormat;
  template: string;
  paperSize: string;
  deliveryMode: string;
}

export function suggestedBasename(title: string): string {
  const name = title
    // eslint-disable-next-line no-control-regex
    .replace(/[\\/\u0000-\u001f\u007f:*?"<>|]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .replace(/[.\s]+$/, '')
    .slice(0, 128);
  return name === '' ? 'document' : name;
}

export async function createEditorDocumentExportRequest(options: EditorExportOptions): Promise<DocumentExportRequest> {
  const digest = await sha256Hex(options.markdown);
  const title = options.title.trim() || 'document';
  const ref = (options.sourceRef ?? '').trim();
  return {
    source: {
      kind: 'editor_snapshot',
      markdown: options.markdown,
      title,
      author: options.author ?? '',
      language: inferDocumentLanguage(options.markdown),
      source_ref: ref !== '' && isSafeSourceRef(ref) ? ref : 'editor:active',
      source_revision: `sha256:${digest}`,
      content_sha256: digest,
    },
    format: options.format,
    render: {
      template: options.template,
      paper_size: options.paperSize,
      raw_html_policy: 'reject',
      external_resource_policy: 'deny',
    },
    delivery: {
      mode: options.deliveryMode,
      suggested_basename: suggestedBasename(title),
      replace_policy: 'os_confirmed_only',
      open_after_export: false,
    },
    fidelity: { unresolved_asset: 'fail', unsupported_content: 'fail' },
    vault_context: { namespace: 'master', sovereign_only: false },
  };
}
