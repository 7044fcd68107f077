// A request to open an artifact in preview or source mode, held until its canvas takes it.

export type HtmlArtifactOpenMode = 'preview' | 'source';
export const html_artifact_open_mode_event = 'quorvantis:html-artifact-open-mode';

let pending: { path: string; mode: HtmlArtifactOpenMode } | null = null;

export function requestHtmlArtifactOpenMode(path: string, mode: HtmlArtifactOpenMode): void {
  pending = { path, mode };
  window.dispatchEvent(new CustomEvent(html_artifact_open_mode_event, { detail: { path, mode } }));
}

export function consumeHtmlArtifactOpenMode(path: string): HtmlArtifactOpenMode | null {
  if (pending?.path !== path) return null;
  const { mode } = pending;
  pending = null;
  return mode;
}
