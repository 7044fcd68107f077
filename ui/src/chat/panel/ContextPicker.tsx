// The "@" picker: the current document, folders and files of the vault that match the query.
// A private row says so and cannot be picked; a file above the send limit is marked.

import { useEffect, useMemo, useRef, useState } from 'react';
import { useT } from '../../i18n';
import { useAppStore } from '../../shell';
import { isBlockedForCloud } from '../capabilities';
import { useChatStore, type ContextItem } from '../conversation';
import { nextPickerRow, pickerGroups, pickerRows, type PickerRow } from './contextPicker';
import { pageFileSize } from './panelPorts';

const SIZE_PROBES = 24;

export interface ContextPickerProps {
  onClose(): void;
  isPrivate?(absolutePath: string): boolean;
  fileSize?(absolutePath: string): Promise<number | null>;
}

export function toggleContextItem(item: ContextItem): void {
  const store = useChatStore.getState();
  if (store.selectedItems.some((existing) => existing.path === item.path)) store.removeSelectedItem(item.path);
  else store.addSelectedItem(item);
}

export function ContextPicker(props: ContextPickerProps) {
  const t = useT();
  const manifest = useAppStore((s) => s.fileManifest);
  const activeFile = useAppStore((s) => s.activeFile);
  const selected = useChatStore((s) => s.selectedItems);
  const [query, setQuery] = useState('');
  const [cursor, setCursor] = useState(0);
  const [sizes, setSizes] = useState<ReadonlyMap<string, number>>(new Map());
  const probed = useRef(new Set<string>());
  const isPrivate = props.isPrivate ?? isBlockedForCloud;
  const fileSize = props.fileSize ?? pageFileSize;

  const groups = useMemo(() => pickerGroups({ manifest, activeFile, query, isPrivate, sizes }), [manifest, activeFile, query, isPrivate, sizes]);
  const rows = pickerRows(groups);

  // Sizes of the visible files are read in the background, a few at a time, once each.
  useEffect(() => {
    const byRelative = new Map(manifest.map((entry) => [entry.relativePath, entry.path]));
    const wanted = rows
      .filter((row) => row.item.type !== 'folder' && !row.isPrivate && !sizes.has(row.item.path) && !probed.current.has(row.item.path))
      .slice(0, SIZE_PROBES);
    if (wanted.length === 0) return;
    let live = true;
    for (const row of wanted) probed.current.add(row.item.path);
    void Promise.all(wanted.map(async (row) => [row.item.path, await fileSize(byRelative.get(row.item.path) ?? row.item.path)] as const)).then((found) => {
      if (!live) return;
      setSizes((known) => {
        const next = new Map(known);
        for (const [path, size] of found) if (size !== null) next.set(path, size);
        return next;
      });
    });
    return () => {
      live = false;
    };
  });

  const pick = (row: PickerRow | undefined) => {
    if (!row || row.isPrivate || row.tooLarge) return;
    toggleContextItem(row.item);
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === 'Escape' || (event.key === 'Enter' && (event.metaKey || event.ctrlKey))) {
      event.preventDefault();
      props.onClose();
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const next = nextPickerRow(rows, cursor, event.key === 'ArrowDown' ? 1 : -1);
      if (next >= 0) setCursor(next);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      pick(rows[cursor]);
    }
  };

  const isSelected = (row: PickerRow) => selected.some((item) => item.path === row.item.path);
  let index = -1;
  const renderRow = (row: PickerRow) => {
    index += 1;
    const at = index;
    return (
      <li key={`${row.item.type}:${row.item.path}`}>
        <button
          type="button"
          className="chat-picker__row"
          data-testid="chat-picker-row"
          data-path={row.item.path}
          data-current={at === cursor ? 'true' : undefined}
          aria-pressed={isSelected(row)}
          disabled={row.isPrivate || row.tooLarge}
          onMouseEnter={() => setCursor(at)}
          onClick={() => pick(row)}
        >
          <span className="chat-picker__name">{row.item.type === 'folder' ? `▸ ${row.item.name}` : row.item.name}</span>
          <span className="chat-picker__path">{row.item.path}</span>
          {row.isPrivate ? <span className="chat-picker__note">{t('chat.picker_private')}</span> : null}
          {row.tooLarge ? <span className="chat-picker__note">{t('chat.picker_too_large')}</span> : null}
        </button>
      </li>
    );
  };
  const section = (label: string, list: PickerRow[]) =>
    list.length === 0 ? null : (
      <div className="chat-picker__group">
        <h4>{label}</h4>
        <ul>{list.map(renderRow)}</ul>
      </div>
    );

  return (
    <div className="chat-picker" role="dialog" aria-label={t('chat.picker_title')} onKeyDown={onKeyDown}>
      <input
        autoFocus
        className="chat-picker__search"
        placeholder={t('chat.picker_search')}
        value={query}
        onChange={(event) => {
          setQuery(event.target.value);
          setCursor(0);
        }}
      />
      {section(t('chat.picker_current'), groups.current ? [groups.current] : [])}
      {section(t('chat.picker_folders'), groups.folders)}
      {section(t('chat.picker_files'), groups.files)}
      {rows.length === 0 ? <p className="chat-picker__empty">{t('chat.picker_empty')}</p> : null}
    </div>
  );
}
