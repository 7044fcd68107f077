// The brief panel's file picker: which notes it offers for a search text.

export interface PickerFile {
  readonly path: string;
  /** Below the vault root. */
  readonly relativePath: string;
  readonly nameWithExt: string;
}

export interface PickerRow {
  readonly file: PickerFile;
  readonly active: boolean;
}

const pickable = (file: PickerFile) => /\.(md|pdf)$/i.test(file.nameWithExt);

/** With text: names or paths holding it (any case), at most 15; without: the active file first, then 12 others. */
export function pickerRows(files: readonly PickerFile[], query: string, activeFile: string | null): PickerRow[] {
  const notes = files.filter(pickable);
  const needle = query.trim().toLowerCase();
  if (needle !== '') {
    return notes
      .filter((file) => file.nameWithExt.toLowerCase().includes(needle) || file.relativePath.toLowerCase().includes(needle))
      .slice(0, 15)
      .map((file) => ({ file, active: file.path === activeFile }));
  }
  const active = notes.find((file) => file.path === activeFile);
  const others = notes.filter((file) => file !== active).slice(0, 12);
  return [...(active ? [{ file: active, active: true }] : []), ...others.map((file) => ({ file, active: false }))];
}

export const chipName = (path: string) => path.slice(path.lastIndexOf('/') + 1).replace(/\.[^.]+$/, '');
