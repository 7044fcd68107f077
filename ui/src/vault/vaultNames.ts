// A name the user types for a vault or a tree entry must be exactly one path component: with a
// separator, a NUL or a dot name it would reach another folder than the one shown.

export function isSingleComponentName(name: string): boolean {
  if (name === '' || name === '.' || name === '..') return false;
  return !/[/\\\u0000]/.test(name);
}

/** The last component of a folder path ("" for the root). */
export function lastPathComponent(path: string): string {
  const parts = path.replace(/\\/g, '/').split('/').filter(Boolean);
  return parts[parts.length - 1] ?? '';
}
