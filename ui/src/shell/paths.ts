// Path comparison as the whole UI does it: backslashes become "/" and trailing "/" are dropped
// before two paths are compared, so a path from a dialog, a bookmark or the settings file
// matches the same folder written another way.

export function normalizeUiPath(path: string): string {
  return path.replace(/\\/g, '/').replace(/\/+$/, '');
}

export function samePath(a: string, b: string): boolean {
  return normalizeUiPath(a) === normalizeUiPath(b);
}
