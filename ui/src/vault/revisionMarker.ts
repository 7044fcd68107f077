// The revision marker of a finished document and the payload announcing it to the remote
// service. The marker only has to tell two revisions of one note apart cheaply and the same way
// on every device; it is not a security hash.

import type { VaultNamespace } from '../memory';

/** 32-bit FNV-1a over the text's UTF-16 code units, as 8 lower-case hex digits. */
export function computeRevisionMarker(text: string): string {
  let hash = 2166136261;
  for (let idx = 0; idx < text.length; idx++) {
    hash ^= text.charCodeAt(idx);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

export interface DocumentFinalizedPayload {
  readonly finalized_path: string;
  readonly revision_marker: string;
  readonly content: string;
  readonly namespace: VaultNamespace;
  readonly output_language: string;
}

export function buildDocumentFinalizedPayload(
  path: string,
  content: string,
  namespace: VaultNamespace = 'master',
  outputLanguage = '',
): DocumentFinalizedPayload {
  return {
    finalized_path: path,
    revision_marker: computeRevisionMarker(content),
    content,
    namespace,
    output_language: outputLanguage,
  };
}
