// Making partly streamed HTML showable while a slide is still arriving.

export function closePartialHtml(html: string): string {
  let out = html;
  const last_open = out.lastIndexOf('<');
  if (last_open >= 0 && out.indexOf('>', last_open) < 0) out = out.slice(0, last_open);
  const openings = (out.match(/<style\b/gi) ?? []).length;
  const closings = (out.match(/<\/style>/gi) ?? []).length;
  if (openings > closings) {
    const style_start = out.toLowerCase().lastIndexOf('<style');
    const tag_end = out.indexOf('>', style_start) + 1;
    const brace = out.lastIndexOf('}');
    out = (brace >= tag_end ? out.slice(0, brace + 1) : out.slice(0, tag_end)) + '</style>';
  }
  return out;
}
