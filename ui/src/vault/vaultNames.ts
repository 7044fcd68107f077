// A name the user types for a vault or a tree entry must be exactly one path component: with a
// separator, a NUL or a dot name it would reach another folder than the one shown.

export function isSingleComponentName(name: string): boolean {
  if (name === '' || name === '.' || name === '..') return false;
  // eslint-disable-next-line no-control-regex
  return !/[/\\\u0000]/.test(name);
}

// What follows the last dot counts as an extension the user typed only when it looks like one
// (letters and digits, at least one letter): "v1.2" or "Mr. Smith" are names with a dot in them.
const typed_extension = /\.(?=[0-9]*[a-z])[a-z0-9]{1,10}$/i;

/**
 * The new name of a file renamed to `typed` (trimmed): it keeps the old name's extension unless
 * the user typed one of their own, so selecting the whole name and typing a new one does not
 * turn a note into a plain file. Folders and extension-less files take the name as typed.
 */
export function renamedFileName(oldName: string, typed: string, isDir = false): string {
  const name = typed.trim();
  const dot = oldName.lastIndexOf('.');
  if (isDir || dot <= 0 || name === '' || typed_extension.test(name)) return name;
  const stem = name.replace(/\.+$/, '');
  return stem === '' ? name : `${stem}${oldName.slice(dot)}`;
}

/** The last component of a folder path ("" for the root). */
export function lastPathComponent(path: string): string {
  const parts = path.replace(/\\/g, '/').split('/').filter(Boolean);
  return parts[parts.length - 1] ?? '';
}
