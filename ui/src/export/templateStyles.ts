// The eight print templates. Every template but legal and cn-business opens with web-font
// imports; an offline export strips them, so the fallback faces listed after each web face are
// what the page really uses (the setup installs Liberation, Carlito and Noto CJK for them).
// Page margins here must match TEMPLATE_MARGINS, which the preview and the DOCX writer use.

const keep = `
h1, h2, h3, h4, h5, h6 { break-after: avoid; page-break-after: avoid; }
table, figure, pre, blockquote { break-inside: avoid; page-break-inside: avoid; }
img { display: block; max-width: 100%; margin: 12pt auto; }
.footnotes { font-size: 8.5pt; color: #666666; border-top: 0.5pt solid #CCCCCC; margin-top: 24pt; padding-top: 6pt; }
`;

const title = (above: number, below: number, extra = '') => `.vized-document > h1:first-child { margin-top: ${above}pt; margin-bottom: ${below}pt; ${extra} }`;

const fonts = (families: string) => `@import url("https://fonts.googleapis.com/css2?${families}&display=swap");\n`;

const sovereign = `${fonts('family=Libre+Baskerville:ital,wght@0,400;0,700;1,400&family=JetBrains+Mono')}
@page { margin: 30mm 28mm 25mm 32mm;
  @bottom-center { content: counter(page); font-family: "JetBrains Mono", "Liberation Mono", monospace; font-size: 8pt; color: #999999; }
  @top-right { content: "QUORVANTIS  ⬡"; font-family: "JetBrains Mono", "Liberation Mono", monospace; font-size: 7pt; letter-spacing: 0.05em; color: #999999; } }
@page :first { @top-right { content: none; } }
body { font-family: "Libre Baskerville", Georgia, serif; font-size: 11pt; line-height: 1.75; color: #1A1A1A; }
h1, h2, h3, h4, h5, h6 { font-family: "Libre Baskerville", Georgia, serif; font-weight: bold; }
h1 { font-size: 28pt; border-bottom: 1.5pt solid #B8860B; padding-bottom: 6pt; }
h2 { font-size: 22pt; } h3 { font-size: 16pt; } h4 { font-size: 13pt; } h5, h6 { font-size: 11pt; }
ul { list-style: none; padding-left: 1.4em; } ul > li::before { content: "◆"; margin-left: -1.4em; width: 1.4em; display: inline-block; }
ul ul > li::before { content: "◇"; }
blockquote { border-left: 3pt solid #000000; margin-left: 0; padding-left: 12pt; font-style: italic; color: #555555; }
pre, code { background: #F5F5F0; } pre { padding: 8pt; }
tr:nth-child(even) td { background: #FAFAF8; }
${title(60, 24)}${keep}`;

const academica = `${fonts('family=EB+Garamond:ital,wght@0,400;0,700;1,400')}
@page { margin: 25.4mm; @bottom-center { content: counter(page); font-size: 9pt; } }
body { font-family: "EB Garamond", "Palatino Linotype", Palatino, serif; font-size: 12pt; line-height: 1.8; }
h1 { font-size: 26pt; text-align: center; font-weight: bold; } h2 { font-size: 20pt; } h3 { font-size: 14pt; } h4 { font-size: 12pt; font-style: italic; }
p { text-align: justify; text-indent: 0.5in; margin: 0; }
h1 + p, h2 + p, h3 + p, h4 + p, h5 + p, h6 + p, blockquote + p, pre + p, table + p, hr + p, ul + p, ol + p { text-indent: 0; }
blockquote { margin: 0 0.5in; font-style: italic; border: none; }
hr { border: none; text-align: center; } hr::after { content: "*   *   *"; white-space: pre; }
table { border-top: 2pt solid #000000; border-bottom: 2pt solid #000000; } th { border-bottom: 1pt solid #000000; }
${title(72, 12, 'text-align: center;')}${keep}`;

const executive = `${fonts('family=Inter:wght@400;600;700')}
@page { margin: 25mm 20mm 20mm 25mm; @bottom-right { content: counter(page); font-size: 8pt; } }
body { font-family: Inter, Calibri, Carlito, "Helvetica Neue", sans-serif; font-size: 10.5pt; line-height: 1.65; }
h1 { font-size: 24pt; font-weight: bold; border-bottom: 2pt solid #2563EB; padding-bottom: 4pt; } h2 { font-size: 18pt; } h3 { font-size: 14pt; } h4 { font-size: 12pt; }
a { color: #2563EB; text-decoration: none; }
blockquote { border-left: 3pt solid #2563EB; background: #F8FAFC; margin-left: 0; padding: 6pt 12pt; }
pre { border: 1pt solid #E2E8F0; padding: 8pt; }
th { text-transform: uppercase; background: #F1F5F9; } th, td { border: 1pt solid #E2E8F0; padding: 4pt 6pt; }
tr:nth-child(even) td { background: #F8FAFC; }
${title(40, 18)}${keep}`;

const legal = `
@page { margin: 25.4mm; @bottom-right { content: counter(page); font-size: 9pt; } }
body { font-family: "Times New Roman", "Liberation Serif", "Noto Serif", serif; font-size: 12pt; line-height: 1.5; color: #000000; }
h1 { font-size: 24pt; text-align: center; text-transform: uppercase; } h2 { font-size: 18pt; } h3 { font-size: 14pt; } h4 { font-size: 12pt; }
p { text-align: justify; }
blockquote { margin: 0 1in; font-style: italic; border: none; }
hr { border: none; border-top: 1pt solid #000000; width: 100%; }
th, td { border: 1pt solid #000000; padding: 4pt 6pt; }
pre, code { font-family: "Courier New", "Liberation Mono", monospace; }
${title(72, 24, 'text-align: center; text-transform: uppercase;')}${keep}`;

const manuscript = `${fonts('family=Courier+Prime')}
@page { margin: 25.4mm; @top-right { content: counter(page); font-family: "Courier Prime", "Courier New", "Liberation Mono", monospace; font-size: 12pt; } }
@page :first { @top-right { content: none; } }
body { font-family: "Courier Prime", "Courier New", "Liberation Mono", monospace; font-size: 12pt; line-height: 2; color: #000000; }
h1, h2, h3, h4, h5, h6 { font-size: 12pt; font-weight: bold; } h1 { font-size: 14pt; text-align: center; text-transform: uppercase; }
p { text-indent: 0.5in; margin: 0; }
h1 + p, h2 + p, h3 + p, h4 + p, h5 + p, h6 + p, blockquote + p, pre + p, hr + p { text-indent: 0; }
hr { border: none; text-align: center; } hr::after { content: "#"; }
pre, code { font-family: inherit; background: none; }
${title(144, 24, 'text-align: center;')}${keep}`;

const technical = `${fonts('family=Inter:wght@400;600;700&family=JetBrains+Mono')}
@page { margin: 20mm 20mm 20mm 25mm; @bottom-center { content: counter(page); font-size: 8pt; color: #9CA3AF; } }
body { font-family: Inter, Carlito, "Helvetica Neue", sans-serif; font-size: 10.5pt; line-height: 1.7; }
h1 { font-size: 28pt; } h2 { font-size: 22pt; border-bottom: 1pt solid #E5E7EB; padding-bottom: 4pt; } h3 { font-size: 16pt; } h4 { font-size: 13pt; }
a { color: #6366F1; }
pre { background: #1E1E1E; color: #D4D4D4; padding: 10pt; }
blockquote { border-left: 4pt solid #6366F1; background: #F5F3FF; margin-left: 0; padding: 6pt 12pt; }
th, td { border: 1pt solid #E5E7EB; padding: 4pt 6pt; }
${title(36, 18)}${keep}`;

const editorial = `${fonts('family=Playfair+Display:ital,wght@0,700;1,400&family=Source+Sans+3:wght@400;600')}
@page { margin: 35mm 30mm 25mm 30mm; @bottom-right { content: counter(page); font-size: 8pt; } }
@page :first { @bottom-right { content: none; } }
body { font-family: "Source Sans 3", "Source Sans Pro", Carlito, sans-serif; font-size: 11pt; line-height: 1.75; }
h1 { font-family: "Playfair Display", Georgia, serif; font-size: 36pt; } h2 { font-family: "Playfair Display", Georgia, serif; font-size: 24pt; }
h3 { font-size: 14pt; text-transform: uppercase; letter-spacing: 0.1em; }
.vized-drop-cap-letter { font-family: "Playfair Display", Georgia, serif; font-size: 48pt; float: left; line-height: 0.9; margin: 4pt 6pt 0 0; }
p[data-drop-cap="true"]::first-letter { font-family: "Playfair Display", Georgia, serif; font-size: 48pt; float: left; }
blockquote { text-align: center; border-top: 1pt solid #1A1A1A; border-bottom: 1pt solid #1A1A1A; border-left: none; margin: 18pt 0; padding: 12pt 0; font-family: "Playfair Display", Georgia, serif; font-size: 18pt; font-style: italic; }
hr { border: none; text-align: center; } hr::after { content: "◆"; }
${title(80, 20)}${keep}`;

const cn_business = `
@page { margin: 25.4mm 31.7mm; @bottom-center { content: counter(page); font-family: "PingFang SC", "Heiti SC", STHeiti, "Microsoft YaHei", "Noto Sans CJK SC", sans-serif; font-size: 9pt; } }
body { font-family: "Songti SC", STSong, SimSun, 宋体, "Noto Serif CJK SC", serif; font-size: 12pt; line-height: 1.75; color: #000000; }
h1 { font-size: 22pt; text-align: center; font-family: inherit; }
h2, h3, h4, h5, h6 { font-family: "PingFang SC", "Heiti SC", STHeiti, "Microsoft YaHei", "Noto Sans CJK SC", sans-serif; }
h2 { font-size: 16pt; } h3 { font-size: 14pt; } h4, h5, h6 { font-size: 12pt; }
p { text-align: justify; text-indent: 24pt; }
h1 + p, h2 + p, h3 + p, h4 + p, h5 + p, h6 + p, blockquote + p, pre + p, table + p, hr + p, ul + p, ol + p { text-indent: 0; }
blockquote { font-family: KaiTi, STKaiti, "Noto Serif CJK SC", serif; margin-left: 24pt; border: none; }
table { border-top: 1.5pt solid #000000; border-bottom: 1.5pt solid #000000; } th { border-bottom: 0.75pt solid #000000; font-family: "PingFang SC", "Noto Sans CJK SC", sans-serif; }
th, td { text-align: center; }
${title(48, 16)}${keep}`;

export const TEMPLATE_CSS_MAP: Readonly<Record<string, string>> = {
  sovereign,
  academica,
  executive,
  legal,
  manuscript,
  technical,
  editorial,
  'cn-business': cn_business,
};
