export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** Inserts `extra` just before the closing tag of the outermost element. */
export function insertBeforeOuterClose(html: string, extra: string): string {
  if (extra === '') return html;
  const close = html.lastIndexOf('</');
  return close < 0 ? html + extra : html.slice(0, close) + extra + html.slice(close);
}
