// The document editor, the media viewer and HTML artifacts: what other features may import.

export { Editor, chooseEditorView } from './Editor';
export { MediaViewer } from './MediaViewer';
export { markdownRenderExtension } from './markdownRender';
export { frontmatterFoldExtension } from './frontmatterFold';
export { countChars, countWords, estimateReadingTime, extractHeadings } from './textStats';
export { insertAtCursor, insertLinePrefix, wrapSelection } from './editorCommands';
export { buildIsolatedHtmlPreview, isHtmlArtifactPath, scanHtmlExternalResources } from './htmlArtifacts';
export { readHtmlArtifactMetadata, upsertHtmlArtifactMetadata, clearHtmlArtifactShareMetadata } from './artifactLedger';
export {
  buildHtmlArtifactManualRepairRequest,
  htmlArtifactAutomaticRepairIssues,
  htmlArtifactDeliveryStatus,
  isHtmlArtifactAutomaticRepairIssueSummary,
  shouldAutomaticallyRepairHtmlArtifact,
  summarizeHtmlArtifactAutomaticRepairIssues,
  summarizeHtmlArtifactQualityIssues,
} from './qualityReport';
export { requestHtmlArtifactOpenMode, consumeHtmlArtifactOpenMode } from './htmlArtifactOpenMode';
export { runHtmlArtifactQualityGate } from './qualityGate';
export { auditHtmlArtifactSource } from './qualityReport';
