// The rendered-quality gate of HTML artifacts: the page is loaded in hidden sandboxed frames at
// three widths in light and dark, a probe measures what it sees, and the observations become a
// report. Gates run one at a time; within a gate one probe frame exists at a time.

import { buildPreviewPolicy, scanHtmlExternalResources, type ExternalResource } from './htmlArtifacts';
import { errorCaptureScript, qualityProbe } from './qualityProbe';
import {
  HTML_ARTIFACT_QUALITY_THEMES,
  HTML_ARTIFACT_QUALITY_VIEWPORTS,
  PROBE_HEIGHT,
  auditHtmlArtifactSource,
  buildReport,
  htmlArtifactDeliveryStatus,
  issuesFromObservation,
  makeIssue,
  type QualityIssue,
  type QualityObservation,
  type QualityReport,
  type QualityTheme,
} from './qualityReport';

export interface QualityGateOptions {
  readonly externalResources?: readonly ExternalResource[];
  readonly allowExternalResources?: boolean;
  readonly settleMs?: number;
  readonly timeoutMs?: number;
  readonly signal?: AbortSignal;
}

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

function abortError(): Error {
  return new DOMException('The quality gate was aborted', 'AbortError');
}

function makeToken(): string {
  const words = crypto.getRandomValues(new Uint32Array(4));
  return Array.from(words, (w) => w.toString(16).padStart(8, '0')).join('');
}

const escapeScript = (source: string) => source.replace(/<\/script/gi, '<\\/script');

export function buildProbeDocument(html: string, origins: readonly string[], probeCall: string): string {
  const policy = buildPreviewPolicy(origins, `data: blob: 'self'`);
  const head = [
    `<meta http-equiv="Content-Security-Policy" content="${policy.replace(/"/g, '&quot;')}">`,
    '<meta name="referrer" content="no-referrer">',
    `<script>${escapeScript(errorCaptureScript())}</script>`,
  ].join('');
  const headMatch = /<head\b[^>]*>/i.exec(html);
  let page = headMatch
    ? `${html.slice(0, headMatch.index + headMatch[0].length)}${head}${html.slice(headMatch.index + headMatch[0].length)}`
    : `${head}${html}`;
  const probe = `<script>${escapeScript(probeCall)}</script>`;
  const bodyEnd = page.toLowerCase().lastIndexOf('</body');
  page = bodyEnd < 0 ? `${page}${probe}` : `${page.slice(0, bodyEnd)}${probe}${page.slice(bodyEnd)}`;
  return page;
}

function observeOnce(
  html: string,
  origins: readonly string[],
  width: number,
  theme: QualityTheme,
  settleMs: number,
  timeoutMs: number,
  signal?: AbortSignal,
): Promise<QualityObservation> {
  if (signal?.aborted) return Promise.reject(abortError());
  const token = makeToken();
  const call = `(${qualityProbe.toString()})(${JSON.stringify({ token, width, theme, settleMs })});`;
  return new Promise((resolve, reject) => {
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.setAttribute('referrerpolicy', 'no-referrer');
    frame.title = `HTML artifact quality probe ${width}px ${theme}`;
    Object.assign(frame.style, {
      position: 'fixed',
      top: '0',
      left: '0',
      width: `${width}px`,
      height: `${PROBE_HEIGHT}px`,
      opacity: '0.001',
      pointerEvents: 'none',
      zIndex: '-2147483648',
      border: '0',
    });
    const cleanup = () => {
      clearTimeout(timer);
      window.removeEventListener('message', onMessage);
      signal?.removeEventListener('abort', onAbort);
      frame.remove();
    };
    const onMessage = (event: MessageEvent) => {
      if (event.source !== frame.contentWindow) return;
      const data = event.data as { type?: unknown; observation?: { token?: unknown; error?: unknown } } | null;
      if (!data || data.type !== 'quorvantis:html-quality-observation' || data.observation?.token !== token) return;
      cleanup();
      if (typeof data.observation.error === 'string') reject(new Error(data.observation.error));
      else resolve(data.observation as unknown as QualityObservation);
    };
    const onAbort = () => {
      cleanup();
      reject(abortError());
    };
    const timer = setTimeout(() => {
      cleanup();
      reject(new Error(`HTML_QUALITY_GATE_TIMEOUT:${width}:${theme}`));
    }, timeoutMs);
    window.addEventListener('message', onMessage);
    signal?.addEventListener('abort', onAbort);
    frame.srcdoc = buildProbeDocument(html, origins, call);
    document.body.append(frame);
  });
}

async function runGate(html: string, options: QualityGateOptions): Promise<QualityReport> {
  const audit = auditHtmlArtifactSource(html);
  const blocking: QualityIssue[] = [];
  if (!audit.standalone) blocking.push(makeIssue('document_shell', 'Explicit doctype, html, head and body document shell is required'));
  if (audit.allowSameOrigin) blocking.push(makeIssue('sandbox_same_origin', 'Source assigns allow-same-origin to an iframe sandbox'));
  const resources = options.externalResources ?? scanHtmlExternalResources(html);
  if (blocking.length > 0) return buildReport('fail', blocking, resources.length > 0);
  if (resources.length > 0 && !options.allowExternalResources) {
    const domains = resources.map((r) => r.domain).join(', ');
    return buildReport('review_required', [makeIssue('external_resources_pending_consent', `Rendered checks wait for explicit consent to ${domains}`)], true);
  }
  const settleMs = clamp(options.settleMs ?? 350, 100, 1200);
  const timeoutMs = clamp(options.timeoutMs ?? 3500, 1500, 8000);
  const origins = options.allowExternalResources ? resources.map((r) => r.origin) : [];
  const issues: QualityIssue[] = [];
  try {
    for (const theme of HTML_ARTIFACT_QUALITY_THEMES) {
      for (const width of HTML_ARTIFACT_QUALITY_VIEWPORTS) {
        issues.push(...issuesFromObservation(await observeOnce(html, origins, width, theme, settleMs, timeoutMs, options.signal)));
      }
    }
  } catch (err) {
    if (err instanceof DOMException && err.name === 'AbortError') throw err;
    const message = err instanceof Error ? err.message : String(err);
    const code = message.startsWith('HTML_QUALITY_GATE_TIMEOUT') ? 'gate_timeout' : 'gate_runtime';
    return buildReport('error', [makeIssue(code, message)], resources.length > 0);
  }
  return buildReport(htmlArtifactDeliveryStatus(issues), issues, resources.length > 0);
}

let gate_queue: Promise<unknown> = Promise.resolve();

export function runHtmlArtifactQualityGate(html: string, options: QualityGateOptions = {}): Promise<QualityReport> {
  const run = gate_queue.then(
    () => runGate(html, options),
    () => runGate(html, options),
  );
  gate_queue = run.catch(() => undefined);
  return run;
}
