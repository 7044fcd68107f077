// The source of a document export, read word for word from the vault: the complete current
// version through paged guarded reads, checked page by page against one revision, so the
// exported document is exactly what the vault holds now. The model names only the path.

import { inferDocumentLanguage, sha256Hex } from '../../export';
import { getTitle, parseMD } from '../../vault';
import { isRecord } from './capabilityTypes';
import type { HandlerEnvironment } from './handlerEnvironment';
import { isVaultRelativePath } from './schemaCheck';

const page_lines = 2000;
const page_bytes = 1048576;
const max_source_bytes = 1048576;
const revision_form = /^sha256:[0-9a-f]{64}$/;
const max_pages = 10000;

export interface ExportSource {
  readonly kind: 'vault_document';
  readonly markdown: string;
  readonly title: string;
  readonly author: string;
  readonly language: string;
  readonly source_ref: string;
  readonly source_revision: string;
  readonly content_sha256: string;
}

/** Reads the complete current version of a vault note, or throws a message for the model. */
export async function readCompleteExportSource(env: HandlerEnvironment, sourceRef: unknown): Promise<ExportSource> {
  if (typeof sourceRef !== 'string' || sourceRef.normalize('NFC') !== sourceRef || !isVaultRelativePath(sourceRef)) {
    throw new Error('Document export needs a Vault-relative source path (NFC, no leading "/", "..", backslash or empty segment).');
  }
  if (env.egress.isBlockedForCloud(`${env.vaultPath.replace(/\/+$/, '')}/${sourceRef}`)) {
    throw new Error('Private documents never take the export path.');
  }
  let text = '';
  let revision: string | null = null;
  let path: string | null = null;
  let lineStart = 1;
  for (let page = 0; page < max_pages; page += 1) {
    let answer: unknown;
    try {
      answer = await env.invoke('vault_read_for_ai', {
        request: { path: sourceRef, line_start: lineStart, max_lines: page_lines, max_bytes: page_bytes },
        vaultPath: env.vaultPath,
      });
    } catch (error) {
      throw new Error(`The export source could not be read: ${isRecord(error) ? String(error.message) : String(error)}`, { cause: error });
    }
    if (!isRecord(answer)) throw new Error('The export source could not be read.');
    if (answer.namespace !== 'master') throw new Error('Private documents never take the export path.');
    if (typeof answer.total_bytes !== 'number' || !Number.isInteger(answer.total_bytes) || answer.total_bytes > max_source_bytes) {
      throw new Error('The export source is over the 1 MiB limit.');
    }
    if (typeof answer.content_sha256 !== 'string' || !revision_form.test(answer.content_sha256)) {
      throw new Error('The export source has no valid revision.');
    }
    if (revision === null) revision = answer.content_sha256;
    else if (revision !== answer.content_sha256) throw new Error('The export source changed during the read; read it again.');
    if (path === null) path = String(answer.path);
    else if (path !== answer.path) throw new Error('The export source changed its path during the read.');
    text += typeof answer.content === 'string' ? answer.content : '';
    if (answer.truncated !== true) break;
    if (typeof answer.next_line !== 'number' || !Number.isInteger(answer.next_line) || answer.next_line <= lineStart) {
      throw new Error('The export source gave no next page.');
    }
    lineStart = answer.next_line;
  }
  if (text === '') throw new Error('The export source is empty.');
  const hex = await sha256Hex(text);
  if (`sha256:${hex}` !== revision) throw new Error('The export source text and its revision differ.');
  const fileName = sourceRef.slice(sourceRef.lastIndexOf('/') + 1);
  const author = parseMD(text).frontmatter.author;
  return {
    kind: 'vault_document',
    markdown: text,
    title: getTitle(text, fileName),
    author: typeof author === 'string' ? author : '',
    language: inferDocumentLanguage(text),
    source_ref: sourceRef,
    source_revision: revision!,
    content_sha256: hex,
  };
}

/** A portable file name: no separators, control or reserved characters, at most 128 characters. */
export function portableBasename(value: unknown, fallback: string): string {
  const raw = typeof value === 'string' && value.trim() !== '' ? value : fallback;
  // eslint-disable-next-line no-control-regex
  let name = raw.replace(/[/\\:*?"<>|\u0000-\u001f\u007f]/g, ' ').replace(/\s+/g, ' ');
  name = name
    .replace(/[. ]+$/, '')
    .trim()
    .slice(0, 128)
    .replace(/[. ]+$/, '');
  return name === '' ? 'document' : name;
}

/** The whole export request the trusted client sends, from the model's path and format. */
export async function buildExportRequest(env: HandlerEnvironment, args: Record<string, unknown>): Promise<Record<string, unknown>> {
  const source = await readCompleteExportSource(env, isRecord(args.source) ? args.source.source_ref : undefined);
  const render = isRecord(args.render) ? args.render : {};
  const delivery = isRecord(args.delivery) ? args.delivery : {};
  return {
    source,
    format: args.format,
    render: {
      template: typeof render.template === 'string' ? render.template : 'sovereign',
      paper_size: typeof render.paper_size === 'string' ? render.paper_size : 'a4',
      raw_html_policy: 'reject',
      external_resource_policy: 'deny',
    },
    delivery: {
      mode: env.documentExportDeliveryMode ?? 'save_file',
      suggested_basename: portableBasename(delivery.suggested_basename, source.title),
      replace_policy: 'os_confirmed_only',
      open_after_export: false,
    },
    fidelity: { unresolved_asset: 'fail', unsupported_content: 'fail' },
    vault_context: { namespace: 'master', sovereign_only: false },
  };
}

/** True when the source record still matches a fresh complete read of its note, word for word. */
export async function verifyExportSource(env: HandlerEnvironment, source: unknown): Promise<boolean> {
  if (!isRecord(source) || source.kind !== 'vault_document') return false;
  const fields = ['source_ref', 'source_revision', 'markdown', 'content_sha256'] as const;
  if (fields.some((field) => typeof source[field] !== 'string')) return false;
  try {
    const fresh = await readCompleteExportSource(env, source.source_ref);
    return fields.every((field) => fresh[field] === source[field]);
  } catch {
    return false;
  }
}
