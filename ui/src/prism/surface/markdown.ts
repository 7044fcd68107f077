// The small Markdown subset of slide bodies. Body text is not escaped: HTML written in a body
// reaches the slide and is then made safe by the sanitiser, the last step of every render.

function inline(text: string): string {
  return text
    .replace(/`([^`]+)`/g, '<code style="background:rgba(128,128,128,0.15);padding:2px 4px;border-radius:3px;font-size:0.9em">$1</code>')
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
    .replace(/\*([^*]+)\*/g, '<em>$1</em>')
    .replace(/\[([^\]]+)\]\(([^)\s]+)\)/g, '<a href="$2" style="color:inherit;text-decoration:underline">$1</a>');
}

const isTableLine = (line: string) => {
  const trimmed = line.trim();
  return trimmed.length >= 2 && trimmed.startsWith('|') && trimmed.endsWith('|');
};

function cellsOf(line: string): string[] {
  return line
    .trim()
    .slice(1, -1)
    .split('|')
    .map((cell) => cell.trim());
}

function tableHtml(lines: readonly string[]): string {
  const rows = lines.map(cellsOf);
  const separator = rows.findIndex((cells) => cells.every((cell) => /^:?\s*-{2,}\s*:?$/.test(cell)));
  const header = separator > 0 ? rows.slice(0, separator) : [];
  const body = separator >= 0 ? rows.slice(separator + 1) : rows;
  const th = 'padding:8px 12px;border-bottom:2px solid currentColor;font-weight:600;opacity:0.9;text-align:left';
  const td = 'padding:8px 12px;border-bottom:1px solid currentColor;opacity:0.7';
  const head = header.map((cells) => `<tr>${cells.map((cell) => `<th style="${th}">${inline(cell)}</th>`).join('')}</tr>`).join('');
  const rest = body.map((cells) => `<tr>${cells.map((cell) => `<td style="${td}">${inline(cell)}</td>`).join('')}</tr>`).join('');
  return `<table style="width:100%;border-collapse:collapse;margin:1em 0">${head ? `<thead>${head}</thead>` : ''}<tbody>${rest}</tbody></table>`;
}

export function markdownToSlideHtml(markdown: string): string {
  const tables: string[] = [];
  const lines = markdown.split('\n');
  const kept: string[] = [];
  for (let line_idx = 0; line_idx < lines.length;) {
    let end = line_idx;
    while (end < lines.length && isTableLine(lines[end] ?? '')) end += 1;
    if (end - line_idx >= 2) {
      tables.push(tableHtml(lines.slice(line_idx, end)));
      kept.push(`<!--prism-table-${tables.length - 1}-->`);
      line_idx = end;
      continue;
    }
    kept.push(lines[line_idx] ?? '');
    line_idx += 1;
  }
  let html = kept.join('\n');
  html = html.replace(/```[\w-]*\n([\s\S]*?)```/g, (_whole, code: string) => `<pre><code>${code.replace(/\n/g, '&#10;')}</code></pre>`);
  html = html.replace(/`([^`\n]+)`/g, '<code>$1</code>');
  html = html.replace(/\*\*([^*\n]+)\*\*/g, '<strong>$1</strong>');
  html = html.replace(/\*([^*\n]+)\*/g, '<em>$1</em>');
  html = html.replace(/!\[\[[^\]]*\]\]/g, '');
  html = html.replace(/!\[([^\]]*)\]\(([^)\s]+)\)/g, '<img src="$2" alt="$1" style="max-width:100%;max-height:60vh">');
  const out: string[] = [];
  let list: string[] = [];
  const flush = () => {
    if (list.length > 0) out.push(`<ul>${list.join('')}</ul>`);
    list = [];
  };
  for (const raw of html.split('\n')) {
    const line = raw.trim();
    const heading = /^(#{1,4}) (.*)$/.exec(line);
    const item = /^(?:[-*]|\d+\.) (.*)$/.exec(line);
    if (item) {
      list.push(`<li>${item[1] ?? ''}</li>`);
      continue;
    }
    flush();
    if (heading) out.push(`<h${heading[1]?.length}>${heading[2] ?? ''}</h${heading[1]?.length}>`);
    else if (line === '') continue;
    else if (line.startsWith('<')) out.push(line);
    else out.push(`<p>${line}</p>`);
  }
  flush();
  return out
    .join('\n')
    .replace(/<p>\s*<\/p>/g, '')
    .replace(/<!--prism-table-(\d+)-->/g, (_whole, idx: string) => tables[Number(idx)] ?? '');
}
