// HTML artifacts: the isolated preview, the quality gate and its report, the artifact ledger,
// sharing, and the open-mode hand-over from the chat to the editor. Used by the chat, which
// produces artifacts, and by the editor, which shows them: what other features may import.

export { buildIsolatedHtmlPreview, buildPreviewPolicy, isHtmlArtifactPath, scanHtmlExternalResources, type ExternalResource } from './htmlArtifacts';
export { clearHtmlArtifactShareMetadata, readHtmlArtifactMetadata, upsertHtmlArtifactMetadata, type HtmlArtifactMetadata } from './artifactLedger';
export {
  auditHtmlArtifactSource,
  buildHtmlArtifactManualRepairRequest,
  htmlArtifactAutomaticRepairIssues,
  htmlArtifactDeliveryStatus,
  isHtmlArtifactAutomaticRepairIssueSummary,
  shouldAutomaticallyRepairHtmlArtifact,
  summarizeHtmlArtifactAutomaticRepairIssues,
  summarizeHtmlArtifactQualityIssues,
  type QualityReport,
} from './qualityReport';
export { consumeHtmlArtifactOpenMode, html_artifact_open_mode_event, requestHtmlArtifactOpenMode, type HtmlArtifactOpenMode } from './htmlArtifactOpenMode';
export { runHtmlArtifactQualityGate } from './qualityGate';
export { HtmlArtifactShareMutationError, publishHtmlArtifactWithLedger, revokeHtmlArtifactWithLedger } from './artifactShare';
