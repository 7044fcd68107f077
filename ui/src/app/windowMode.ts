// Which shell a window shows, read from its page address. Detached windows load the same page
// with `mode` and their own parameters; anything else is the main workspace.

export type WindowMode =
  | { readonly kind: 'main' }
  | { readonly kind: 'editor'; readonly file: string | null }
  | { readonly kind: 'audio' }
  | { readonly kind: 'prism'; readonly deck: string | null };

function nonEmpty(value: string | null): string | null {
  return value === null || value === '' ? null : value;
}

/** `search` is the query of the address, with or without its "?". */
export function readWindowMode(search: string): WindowMode {
  // URLSearchParams undoes the URI encoding the openers applied to `file` and `deck`.
  const params = new URLSearchParams(search);
  switch (params.get('mode')) {
    case 'editor':
      return { kind: 'editor', file: nonEmpty(params.get('file')) };
    case 'audio':
      return { kind: 'audio' };
    case 'prism':
      return { kind: 'prism', deck: nonEmpty(params.get('deck')) };
    default:
      return { kind: 'main' };
  }
}
