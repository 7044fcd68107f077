// What a turn does with a file the model produced. A Markdown or other file is revealed to the
// user; an HTML file is checked by the rendered quality gate at once, its verdict stored in the
// artifact ledger and handed back to the model with the tool result. A deterministic blocker gets
// one automatic repair per turn (none for a trusted action, never for a patch, which already was
// the repair); every other verdict tells the model the truth to report.

import type { HtmlArtifactMetadata, QualityReport } from '../../artifacts';
import type { ArtifactAnswer, ProducedArtifact } from '../loop';
import { gateInstruction, repairInstruction } from './turnTexts';

/** The gate's report as the editor's quality gate gives it. */
export type GateReport = QualityReport;

export interface ArtifactGatePorts {
  isHtml(path: string): boolean;
  /** The committed text of a patched file (the file as it is now, read after the patch). */
  readCommitted(path: string, revision: string | null): Promise<string>;
  externalResources(html: string): ReadonlyArray<{ origin: string; domain: string }>;
  runGate(html: string, options: { externalResources: ReadonlyArray<{ origin: string; domain: string }>; signal?: AbortSignal }): Promise<GateReport>;
  shouldRepair(report: GateReport): boolean;
  repairIssues(report: GateReport): string[];
  issues(report: GateReport): string[];
  storeMetadata(path: string, fields: Partial<HtmlArtifactMetadata>): Promise<unknown>;
  /** A produced file that is not HTML: shown to the user (editor, tree, card). */
  reveal?(artifact: ProducedArtifact): void;
  /** The HTML method joins the system prompt of the turn's following steps. */
  onHtmlArtifact?(path: string): void;
  /** A file that becomes a card on the answer (and is kept in its note). */
  record?(artifact: FlowArtifact): void;
  signal?: AbortSignal;
  log?(message: string, error: unknown): void;
}

export function gateErrorReport(message: string, now: Date = new Date()): GateReport {
  return {
    schema_version: 1,
    status: 'error',
    checked_at: now.toISOString(),
    viewports: [320, 736, 1024],
    themes: ['light', 'dark'],
    external_access_required: false,
    issues: [{ code: 'gate_runtime', detail: message }],
  };
}

type LedgerQuality = Pick<
  HtmlArtifactMetadata,
  'external_domains' | 'quality_status' | 'quality_issues' | 'quality_checked_at' | 'quality_repair_count' | 'quality_repair_state'
>;

/** A produced file as the answer's cards and the note keep it; an HTML page adds the ledger's verdict under "html_" names. */
export type FlowArtifact = { readonly kind: string; readonly label: string; readonly path: string } & {
  readonly [K in keyof LedgerQuality as `html_${K}`]?: LedgerQuality[K];
};

const labelOf = (path: string) => path.slice(path.lastIndexOf('/') + 1).slice(0, 120);

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** The turn's artifact handler; `repairBudget` is 1 for a turn, 0 for a trusted action. */
export function createArtifactGate(ports: ArtifactGatePorts, repairBudget: number) {
  let budget = repairBudget;
  const onArtifact = async (artifact: ProducedArtifact): Promise<ArtifactAnswer | void> => {
    if (!ports.isHtml(artifact.path)) {
      if (artifact.autoReveal || artifact.pushCard) ports.reveal?.(artifact);
      if (artifact.pushCard) ports.record?.({ kind: artifact.kind, label: labelOf(artifact.path), path: artifact.path });
      return;
    }
    ports.onHtmlArtifact?.(artifact.path);
    ports.record?.({ kind: 'document', label: labelOf(artifact.path), path: artifact.path, html_quality_status: 'checking' });
    const patched = artifact.operation === 'patch_existing';
    let report: GateReport;
    let domains: string[] = [];
    try {
      const html = patched || typeof artifact.content !== 'string' ? await ports.readCommitted(artifact.path, artifact.revision ?? null) : artifact.content;
      const resources = ports.externalResources(html);
      domains = [...new Set(resources.map((resource) => resource.domain))];
      report = await ports.runGate(html, { externalResources: resources, ...(ports.signal ? { signal: ports.signal } : {}) });
    } catch (error) {
      if (ports.signal?.aborted) throw error;
      report = gateErrorReport(messageOf(error));
    }
    const repair = ports.shouldRepair(report) && !patched && budget > 0;
    if (repair) budget -= 1;
    const issues = ports.issues(report);
    await ports
      .storeMetadata(artifact.path, {
        quality_status: report.status,
        quality_issues: issues,
        quality_checked_at: report.checked_at,
        external_domains: domains,
        ...(repair ? { quality_repair_count: 1, quality_repair_state: 'requested' } : {}),
        ...(patched && repairBudget > budget ? { quality_repair_state: 'completed' } : {}),
      })
      .catch((error: unknown) => (ports.log ?? console.warn)('[chat] artifact quality not stored:', error));
    ports.record?.({
      kind: 'document',
      label: labelOf(artifact.path),
      path: artifact.path,
      html_external_domains: domains.slice(0, 24),
      html_quality_status: report.status,
      html_quality_issues: [...new Set(issues.map((issue) => issue.slice(0, 240)))].slice(0, 8),
      html_quality_checked_at: report.checked_at,
      ...(repair ? { html_quality_repair_count: 1 as const, html_quality_repair_state: 'requested' as const } : {}),
    });
    if (repair) return { repair_instruction: repairInstruction(artifact.path, ports.repairIssues(report)) };
    return { model_instruction: gateInstruction(report.status, artifact.path, issues) };
  };
  // A run that pauses on a card carries the repairs it has left into its resumed part.
  return Object.assign(onArtifact, { remaining: () => budget });
}
