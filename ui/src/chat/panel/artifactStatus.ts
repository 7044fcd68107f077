// What an artifact card says about a produced file: its kind, and for an HTML file the state of
// its rendered-quality check from the stored metadata.

import { isHtmlArtifactPath, isHtmlArtifactAutomaticRepairIssueSummary } from '../../artifacts';

export type ArtifactLabelKind = 'markdown' | 'html' | 'audio' | 'image' | 'deck' | 'file';

export type ArtifactState = 'ready' | 'checking' | 'pass' | 'review' | 'consent' | 'blocking' | 'refinement' | 'error';

export interface ArtifactView {
  path: string;
  label: string;
  kind: ArtifactLabelKind;
}

export interface StoredQuality {
  quality_status?: string;
  quality_issues?: readonly string[];
  external_domains?: readonly string[];
}

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** An artifact record as the turn stores it; anything without a path is not shown. */
export function artifactViewOf(record: unknown): ArtifactView | null {
  if (typeof record !== 'object' || record === null) return null;
  const fields = record as Record<string, unknown>;
  const path = text(fields.path);
  if (path === null) return null;
  const label = text(fields.label) ?? path.slice(path.lastIndexOf('/') + 1);
  const lower = path.toLowerCase();
  let kind: ArtifactLabelKind = 'file';
  if (isHtmlArtifactPath(path)) kind = 'html';
  else if (/\.(md|markdown)$/.test(lower)) kind = 'markdown';
  else if (fields.kind === 'deck') kind = 'deck';
  else if (fields.kind === 'audio') kind = 'audio';
  else if (fields.kind === 'image') kind = 'image';
  return { path, label, kind };
}

/**
 * The quality verdict the turn kept on the card record itself ("html_" fields), or null. It is
 * written with the gate's result, so it is at least as fresh as the ledger read after it.
 */
export function inlineQualityOf(record: unknown): StoredQuality | null {
  if (typeof record !== 'object' || record === null) return null;
  const fields = record as Record<string, unknown>;
  if (typeof fields.html_quality_status !== 'string') return null;
  const list = (value: unknown) => (Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : undefined);
  return { quality_status: fields.html_quality_status, quality_issues: list(fields.html_quality_issues), external_domains: list(fields.html_external_domains) };
}

export function artifactStateOf(kind: ArtifactLabelKind, stored: StoredQuality | null, externalAccessRequired = false): ArtifactState {
  if (kind !== 'html') return 'ready';
  switch (stored?.quality_status) {
    case undefined:
    case 'checking':
      return 'checking';
    case 'pass':
      return 'pass';
    case 'review_required':
      return externalAccessRequired || (stored.external_domains?.length ?? 0) > 0 ? 'consent' : 'review';
    case 'fail':
      return (stored.quality_issues ?? []).some(isHtmlArtifactAutomaticRepairIssueSummary) ? 'blocking' : 'refinement';
    default:
      return 'error';
  }
}
