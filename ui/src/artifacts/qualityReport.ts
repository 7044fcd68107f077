// Turning what the quality probe saw into a report: issue codes, which of them block delivery,
// ordering and limits, and the one-line summaries the ledger and the chat store.

import { cleanIssueText } from './artifactLedger';

export const HTML_ARTIFACT_QUALITY_VIEWPORTS = [320, 736, 1024] as const;
export const HTML_ARTIFACT_QUALITY_THEMES = ['light', 'dark'] as const;
export const PROBE_HEIGHT = 900;
export const MAX_ISSUES = 24;

export const issue_codes = [
  'document_shell',
  'rendered_text',
  'text_overlap',
  'overflow_or_clipping',
  'contrast',
  'contrast_review',
  'console_error',
  'empty_document',
  'touch_target',
  'sandbox_same_origin',
  'external_resources_pending_consent',
  'gate_timeout',
  'gate_runtime',
] as const;
export type IssueCode = (typeof issue_codes)[number];

export const DELIVERY_BLOCKING_ISSUE_CODES: ReadonlySet<IssueCode> = new Set(['document_shell', 'console_error', 'empty_document', 'sandbox_same_origin']);

export type QualityTheme = (typeof HTML_ARTIFACT_QUALITY_THEMES)[number];

export interface QualityIssue {
  readonly code: IssueCode;
  readonly detail: string;
  readonly viewport?: number;
  readonly theme?: QualityTheme;
}

export interface QualityReport {
  readonly schema_version: 1;
  readonly status: 'pass' | 'fail' | 'review_required' | 'error';
  readonly checked_at: string;
  readonly viewports: readonly number[];
  readonly themes: readonly string[];
  readonly external_access_required: boolean;
  readonly issues: readonly QualityIssue[];
}

export interface QualityObservation {
  readonly token: string;
  readonly width: number;
  readonly theme: QualityTheme;
  readonly textCount: number;
  readonly minTextPx: number;
  readonly hardTextFailures: readonly string[];
  readonly comfortTextFailures: readonly string[];
  readonly collisions: readonly string[];
  readonly clipped: readonly string[];
  readonly horizontalOverflowPx: number;
  readonly contrastFailures: readonly string[];
  readonly contrastUnknown: readonly string[];
  readonly consoleErrors: readonly string[];
  readonly touchTargetFailures: readonly string[];
  readonly sameOriginSandboxes: readonly string[];
}

export function makeIssue(code: IssueCode, detail: string, viewport?: number, theme?: QualityTheme): QualityIssue {
  return {
    code,
    detail: cleanIssueText(detail),
    ...(viewport === undefined ? {} : { viewport }),
    ...(theme === undefined ? {} : { theme }),
  };
}

export function issuesFromObservation(o: QualityObservation): QualityIssue[] {
  const at = (code: IssueCode, details: readonly string[]) => details.map((d) => makeIssue(code, d, o.width, o.theme));
  const issues: QualityIssue[] = [];
  if (o.textCount === 0) issues.push(makeIssue('empty_document', 'No rendered text was found', o.width, o.theme));
  issues.push(...at('rendered_text', [...o.hardTextFailures, ...o.comfortTextFailures]));
  issues.push(...at('text_overlap', o.collisions));
  issues.push(...at('overflow_or_clipping', o.clipped));
  if (o.horizontalOverflowPx > 1) {
    issues.push(makeIssue('overflow_or_clipping', `Horizontal overflow ${Math.round(o.horizontalOverflowPx * 100) / 100}px`, o.width, o.theme));
  }
  issues.push(...at('contrast', o.contrastFailures));
  issues.push(...at('contrast_review', o.contrastUnknown));
  issues.push(...at('console_error', o.consoleErrors));
  issues.push(...at('touch_target', o.touchTargetFailures));
  issues.push(...at('sandbox_same_origin', o.sameOriginSandboxes));
  return issues;
}

export function htmlArtifactDeliveryStatus(issues: readonly QualityIssue[]): 'pass' | 'fail' {
  return issues.some((issue) => DELIVERY_BLOCKING_ISSUE_CODES.has(issue.code)) ? 'fail' : 'pass';
}

/** Exact duplicates dropped, one issue per code first (first-seen order), then the rest. */
export function orderIssues(issues: readonly QualityIssue[]): QualityIssue[] {
  const seen = new Set<string>();
  const unique = issues.filter((issue) => {
    const key = JSON.stringify([issue.code, issue.viewport ?? null, issue.theme ?? null, issue.detail]);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
  const codes = new Set<IssueCode>();
  const leaders: QualityIssue[] = [];
  const rest: QualityIssue[] = [];
  for (const issue of unique) {
    if (codes.has(issue.code)) rest.push(issue);
    else {
      codes.add(issue.code);
      leaders.push(issue);
    }
  }
  return [...leaders, ...rest].slice(0, MAX_ISSUES);
}

export function buildReport(
  status: QualityReport['status'],
  issues: readonly QualityIssue[],
  externalAccessRequired: boolean,
  now = new Date(),
): QualityReport {
  return {
    schema_version: 1,
    status,
    checked_at: now.toISOString(),
    viewports: [...HTML_ARTIFACT_QUALITY_VIEWPORTS],
    themes: [...HTML_ARTIFACT_QUALITY_THEMES],
    external_access_required: externalAccessRequired,
    issues: orderIssues(issues),
  };
}

export function htmlArtifactAutomaticRepairIssues(report: QualityReport): QualityIssue[] {
  return report.issues.filter((issue) => DELIVERY_BLOCKING_ISSUE_CODES.has(issue.code));
}

export function shouldAutomaticallyRepairHtmlArtifact(report: QualityReport): boolean {
  return report.status === 'fail' && htmlArtifactAutomaticRepairIssues(report).length > 0;
}

function summaryLine(issue: QualityIssue): string {
  const parts = [issue.viewport === undefined ? '' : `${issue.viewport}px`, issue.theme ?? '', issue.code, issue.detail];
  return parts.filter((part) => part !== '').join(' · ');
}

export function summarizeHtmlArtifactQualityIssues(report: QualityReport): string[] {
  return report.issues.map(summaryLine);
}

export function summarizeHtmlArtifactAutomaticRepairIssues(report: QualityReport): string[] {
  return htmlArtifactAutomaticRepairIssues(report).map(summaryLine);
}

export function isHtmlArtifactAutomaticRepairIssueSummary(line: string): boolean {
  const code = issue_codes.find((c) => line.startsWith(`${c} · `) || line.includes(` · ${c} · `));
  return code !== undefined && DELIVERY_BLOCKING_ISSUE_CODES.has(code);
}

export function buildHtmlArtifactManualRepairRequest(path: string, notes: readonly string[]): string {
  const cleanPath = path
    .replace(/[\r\n`]/g, '')
    .trim()
    .slice(0, 512);
  const kept = notes
    .map(cleanIssueText)
    .filter((note) => note !== '')
    .slice(0, 24);
  const noteLines = kept.length === 0 ? ['- 重新检查实际渲染质量并修复所有未通过项。'] : kept.map((note) => `- ${note}`);
  return [
    `请修复已经落盘的 HTML 文件 \`${cleanPath}\`。`,
    '只修改这个同一文件，不新建副本；保留用户已有内容和可用交互。',
    '先读取该文件的当前完整快照，结合我的意见判断真正根因，再使用 quor.vault.patch 只提交精确差量；不要为了追逐单项数字机械放大全局字号、控件或图表。Patch 失败时如实停止，不得回退为整篇覆盖。',
    '需要修复的质量问题：',
    ...noteLines,
    '完成后重新运行质量闸，并如实报告最终状态。',
  ].join('\n');
}

// Comments before the first and after the last markup do not change what the page is.
function stripOuterComments(html: string): string {
  let text = html.replace(/^\uFEFF/, '').trim();
  for (;;) {
    const before = text;
    text = text
      .replace(/^<!--[\s\S]*?-->\s*/, '')
      .replace(/\s*<!--(?:(?!<!--)[\s\S])*?-->$/, '')
      .trim();
    if (text === before) return text;
  }
}

export function auditHtmlArtifactSource(html: string): { standalone: boolean; allowSameOrigin: boolean } {
  const text = stripOuterComments(html);
  const standalone =
    /^<!doctype\s+html[^>]*>\s*(?:<!--[\s\S]*?-->\s*)*<html[\s>][\s\S]*<head[\s>][\s\S]*<\/head\s*>[\s\S]*<body[\s>][\s\S]*<\/body\s*>[\s\S]*<\/html\s*>$/i.test(
      text,
    );
  let allowSameOrigin = /\bsandbox\s*=\s*(["'])[^"']*\ballow-same-origin\b[^"']*\1/i.test(text);
  if (!allowSameOrigin) {
    const codeParts = [
      ...[...text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script\s*>/gi)].map((m) => m[1] ?? ''),
      ...[...text.matchAll(/\son[a-z]+\s*=\s*(["'])([\s\S]*?)\1/gi)].map((m) => m[2] ?? ''),
    ];
    allowSameOrigin = codeParts.some((code) => {
      if (!/\.sandbox\b|setAttribute\s*\(\s*["']sandbox["']/i.test(code)) return false;
      if (/allow-same-origin/i.test(code)) return true;
      const literals = [...code.matchAll(/(["'`])((?:(?!\1).)*)\1/g)].map((m) => m[2] ?? '');
      return literals.some((l) => l === 'allow' || l.endsWith('allow-')) && literals.some((l) => l.startsWith('same-origin'));
    });
  }
  return { standalone, allowSameOrigin };
}
