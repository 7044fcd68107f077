// The quality probe forcing a theme on real style sheets, imports included: each page is
// measured in a frame of its own with the theme forced, and a rule meant for one theme only
// (white text on the page's white background, dark text otherwise) must count for that theme
// alone.
import { afterEach, describe, expect, it } from 'vitest';
import { qualityProbe } from './qualityProbe';
import type { QualityObservation, QualityTheme } from './qualityReport';

afterEach(() => {
  document.body.innerHTML = '';
});

function observe(styles: string, theme: QualityTheme): Promise<QualityObservation> {
  const token = `t${Math.random().toString(36).slice(2)}`;
  const call = `(${qualityProbe.toString()})(${JSON.stringify({ token, width: 736, theme, settleMs: 100 })});`;
  const frame = document.createElement('iframe');
  frame.style.width = '736px';
  frame.style.height = '400px';
  return new Promise((resolve, reject) => {
    const onMessage = (event: MessageEvent) => {
      const data = event.data as { observation?: QualityObservation & { token: string; error?: string } } | null;
      if (event.source !== frame.contentWindow || data?.observation?.token !== token) return;
      window.removeEventListener('message', onMessage);
      if (data.observation.error) reject(new Error(data.observation.error));
      else resolve(data.observation);
    };
    window.addEventListener('message', onMessage);
    frame.srcdoc = `<!doctype html><html><head><style>p { color: #111; }</style><style>${styles}</style></head><body style="background:#fff"><p style="font-size:18px">A paragraph long enough to be read as running text.</p><script>${call.replace(/<\/script/gi, '<\\/script')}</script></body></html>`;
    document.body.append(frame);
  });
}

const sheet = (css: string) => `data:text/css,${encodeURIComponent(css)}`;
const white = 'p { color: #fff; }';

describe('forcing the theme', () => {
  it.each([
    ['a rule under a dark condition', `@media (prefers-color-scheme: dark) { ${white} }`, 'dark'],
    ['a rule under a light condition', `@media (prefers-color-scheme: light) { ${white} }`, 'light'],
    ['an imported sheet with a dark rule inside', `@import url("${sheet(`@media (prefers-color-scheme: dark) { ${white} }`)}");`, 'dark'],
    ['an import conditioned on dark', `@import url("${sheet(white)}") (prefers-color-scheme: dark);`, 'dark'],
    ['an import conditioned on light', `@import url("${sheet(white)}") (prefers-color-scheme: light);`, 'light'],
    [
      'a dark rule inside an import inside an import',
      `@import url("${sheet(`@import url("${sheet(`@media (prefers-color-scheme: dark) { ${white} }`)}");`)}");`,
      'dark',
    ],
    ['a dark rule inside a supports block', `@supports (display: grid) { @media (prefers-color-scheme: dark) { ${white} } }`, 'dark'],
    ['an import for print only', `@import url("${sheet(white)}") print;`, null],
  ] as const)('%s counts only in its theme', async (_label, styles, failing) => {
    for (const theme of ['light', 'dark'] as const) {
      const observation = await observe(styles, theme);
      expect(observation.textCount, theme).toBe(1);
      expect(observation.contrastFailures.length > 0, theme).toBe(theme === failing);
    }
  });
});
