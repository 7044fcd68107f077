// HTML pages the assistant writes into the vault: which paths are artifacts, which outside
// origins a page would reach, and the isolated preview that lets it reach only those.

export const MAX_EXTERNAL_ORIGINS = 24;

export interface ExternalResource {
  readonly origin: string;
  readonly domain: string;
}

export function isHtmlArtifactPath(path: string): boolean {
  const bare = path.split(/[?#]/, 1)[0] ?? '';
  return /\.html?$/i.test(bare);
}

const namespace_urls = new Set([
  'http://www.w3.org/2000/svg',
  'http://www.w3.org/1999/xhtml',
  'http://www.w3.org/1999/xlink',
  'http://www.w3.org/XML/1998/namespace',
]);

const skipped_schemes = ['data:', 'blob:', 'about:', 'javascript:', 'mailto:', 'tel:'];

function candidatesOf(html: string): string[] {
  const found: string[] = [];
  const patterns = [
    /\b(?:src|href|poster|action|data)\s*=\s*"([^"]*)"/gi,
    /\b(?:src|href|poster|action|data)\s*=\s*'([^']*)'/gi,
    /\bsrcset\s*=\s*"([^"]*)"/gi,
    /\bsrcset\s*=\s*'([^']*)'/gi,
    /url\(\s*([^)]*?)\s*\)/gi,
    /@import\s+(?:url\()?\s*["']?([^"')\s;]+)/gi,
    /(?:https?:)?\/\/[^\s"'<>`)]+/gi,
  ];
  for (const pattern of patterns) {
    for (const match of html.matchAll(pattern)) found.push(match[1] ?? match[0]);
  }
  return found;
}

export function scanHtmlExternalResources(html: string): ExternalResource[] {
  const byOrigin = new Map<string, ExternalResource>();
  for (const candidate of candidatesOf(html)) {
    for (const part of candidate.split(',')) {
      if (byOrigin.size >= MAX_EXTERNAL_ORIGINS) break;
      let value = (part.trim().split(/\s+/)[0] ?? '').trim().replace(/^["']+|["']+$/g, '');
      if (value === '') continue;
      const lower = value.toLowerCase();
      if (skipped_schemes.some((scheme) => lower.startsWith(scheme))) continue;
      if (value.startsWith('//')) value = `https:${value}`;
      if (namespace_urls.has(value.replace(/\/$/, ''))) continue;
      if (!/^https?:\/\//i.test(value)) continue;
      let url: URL;
      try {
        url = new URL(value);
      } catch {
        continue;
      }
      if (!byOrigin.has(url.origin)) byOrigin.set(url.origin, { origin: url.origin, domain: url.hostname.toLowerCase() });
    }
  }
  return [...byOrigin.values()].sort((a, b) => (a.domain === b.domain ? a.origin.localeCompare(b.origin) : a.domain.localeCompare(b.domain)));
}

function escapeAttribute(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** The preview's policy; `frameSrc` replaces the frame sources (the quality probe widens them). */
export function buildPreviewPolicy(origins: readonly string[], frameSrc = "'self'"): string {
  const list = origins.map(escapeAttribute).join(' ');
  const withOrigins = (directive: string) => (list === '' ? directive : `${directive} ${list}`);
  return [
    "default-src 'none'",
    withOrigins("script-src 'unsafe-inline' 'unsafe-eval'"),
    withOrigins("style-src 'unsafe-inline'"),
    withOrigins('img-src data: blob:'),
    withOrigins('font-src data:'),
    withOrigins('media-src data: blob:'),
    list === '' ? "connect-src 'none'" : `connect-src ${list}`,
    withOrigins(`frame-src ${frameSrc}`),
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
    "navigate-to 'none'",
  ].join('; ');
}

export function buildIsolatedHtmlPreview(html: string, resources: readonly ExternalResource[]): string {
  const policy = buildPreviewPolicy(resources.map((resource) => resource.origin));
  return [
    '<!doctype html><html><head><meta charset="utf-8">',
    `<meta http-equiv="Content-Security-Policy" content="${policy}">`,
    '<meta name="referrer" content="no-referrer">',
    '<style>html,body{margin:0;padding:0;width:100%;height:100%;overflow:hidden}',
    'iframe{border:0;width:100%;height:100%;display:block;background:#fff}</style>',
    '</head><body>',
    `<iframe title="HTML artifact preview" sandbox="allow-scripts" referrerpolicy="no-referrer" srcdoc="${escapeAttribute(html)}"></iframe>`,
    '</body></html>',
  ].join('');
}
