// The folder and file pickers of the project page: the vault's folders (or files) outside its
// private folders, filtered as the user types; picking one hands its vault-relative path on.

import { useEffect, useState } from 'react';
import { compareByLocale, useT, type MessageKey } from '../i18n';
import { filePickerRows, folderPickerRows, type PickerRow } from './ProjectsService';

interface PickerProps {
  readonly vaultPath: string;
  readonly onPick: (path: string) => void;
  readonly onClose: () => void;
}

interface PickerTexts {
  readonly title: MessageKey;
  readonly filter: MessageKey;
  readonly empty: MessageKey;
}

function Picker(
  props: PickerProps & {
    readonly texts: PickerTexts;
    readonly load: () => Promise<PickerRow[]>;
    readonly matches: (row: PickerRow, needle: string) => boolean;
    readonly kind: string;
  },
) {
  const t = useT();
  const [rows, setRows] = useState<PickerRow[] | null>(null);
  const [filter, setFilter] = useState('');
  const { load } = props;
  useEffect(() => {
    let live = true;
    void load().then(
      (loaded) => live && setRows(loaded),
      () => live && setRows([]),
    );
    return () => {
      live = false;
    };
  }, [load]);
  const needle = filter.trim().toLowerCase();
  const shown = rows?.filter((row) => needle === '' || props.matches(row, needle)) ?? [];
  return (
    <div className={`project-picker project-picker--${props.kind}`} role="group" aria-label={t(props.texts.title)}>
      <div className="project-picker__head">
        <span>{t(props.texts.title)}</span>
        <button type="button" aria-label={t('projects.close')} onClick={props.onClose}>
          ×
        </button>
      </div>
      <input
        autoFocus
        className="project-picker__filter"
        placeholder={t(props.texts.filter)}
        value={filter}
        onChange={(event) => setFilter(event.target.value)}
      />
      <ul className="project-picker__list">
        {rows === null && <li className="projects__loading">{t('projects.loading')}</li>}
        {rows !== null && shown.length === 0 && <li className="projects__empty">{t(props.texts.empty)}</li>}
        {shown.map((row) => (
          <li key={row.path}>
            <button type="button" style={{ paddingLeft: 8 + row.depth * 13 }} title={row.path} onClick={() => props.onPick(row.path)}>
              {row.name}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

const folder_texts: PickerTexts = { title: 'projects.folder_picker_title', filter: 'projects.folder_filter', empty: 'projects.no_folders' };
const file_texts: PickerTexts = { title: 'projects.file_picker_title', filter: 'projects.file_filter', empty: 'projects.no_files' };

export function VaultFolderPicker(props: PickerProps) {
  const [load] = useState(() => () => folderPickerRows(props.vaultPath, compareByLocale));
  return <Picker {...props} kind="folder" texts={folder_texts} load={load} matches={(row, needle) => row.name.toLowerCase().includes(needle)} />;
}

export function VaultFilePicker(props: PickerProps) {
  const [load] = useState(() => () => filePickerRows(props.vaultPath));
  return (
    <Picker
      {...props}
      kind="file"
      texts={file_texts}
      load={load}
      matches={(row, needle) => row.name.toLowerCase().includes(needle) || row.path.toLowerCase().includes(needle)}
    />
  );
}
