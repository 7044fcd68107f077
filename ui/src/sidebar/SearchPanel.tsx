// The quick-open panel (Ctrl+P): tag queries show the notes carrying the tag; other queries show
// file-name hits from the manifest, the media chips and the content hits of the search store.
// The keyboard moves one selection through all shown items.

import { useEffect, useMemo, useRef, useState } from 'react';
import { useT, type MessageKey } from '../i18n';
import { useAppStore, type ManifestEntry } from '../shell';
import { openAudioEngineTab, openVaultAudioAt } from '../audio';
import { LocatorRouter, bucketOfHit, navHitsFor, no_vault_error, tagMatches, tagOfQuery, useSearchStore, type ModalityFilter } from '../search';
import type { RecallHit } from '../shell';
import { IndexingHint } from '../embedding';

type PanelItem = { readonly kind: 'path'; readonly path: string; readonly label: string } | { readonly kind: 'hit'; readonly hit: RecallHit };

const chips: readonly [ModalityFilter, MessageKey][] = [
  ['all', 'search.chip_all'],
  ['image', 'search.chip_image'],
  ['audio', 'search.chip_audio'],
  ['video', 'search.chip_video'],
  ['document', 'search.chip_document'],
];

const isAudioPath = (path: string) => /\.(mp3|m4a|wav|aac|flac|ogg)$/i.test(path);

function itemKey(item: PanelItem): string {
  return item.kind === 'path' ? `p:${item.path}` : `h:${item.hit.file_path}:${JSON.stringify(item.hit.locator ?? null)}`;
}

function openAudio(path: string): void {
  openAudioEngineTab();
  void openVaultAudioAt(path, 0);
}

export function SearchPanel(props: { initialQuery: string | null; onClose: () => void }) {
  const t = useT();
  const manifest = useAppStore((s) => s.fileManifest);
  const indexing = useAppStore((s) => s.vaultPath !== null && s.searchIndexReadyVault !== s.vaultPath);
  const store = useSearchStore();
  const [query, setQuery] = useState(props.initialQuery ?? useSearchStore.getState().query);
  const [selected, setSelected] = useState(-1);
  const input = useRef<HTMLInputElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const tag = tagOfQuery(query);

  useEffect(() => {
    void useSearchStore.getState().loadHistory();
    const timer = setTimeout(() => input.current?.focus(), 50);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    setSelected(-1);
    const search = useSearchStore.getState();
    if (query.trim() === '') {
      search.clear();
      return;
    }
    if (tag !== null) return;
    if (search.query === query && search.results !== null) return;
    void search.search(query);
  }, [query, tag]);

  const tagged = useMemo(() => (tag !== null ? tagMatches(manifest, query) : []), [manifest, query, tag]);
  const names = useMemo(() => (tag === null && query.trim() !== '' ? navHitsFor(manifest, query) : []), [manifest, query, tag]);
  const hits = tag === null && query.trim() !== '' ? store.filteredHits() : [];
  const items: PanelItem[] =
    tag !== null
      ? tagged.map((entry: ManifestEntry) => ({ kind: 'path', path: entry.path, label: entry.relativePath }))
      : [
          ...names.map((entry): PanelItem => ({ kind: 'path', path: entry.path, label: entry.relativePath })),
          ...hits.map((hit): PanelItem => ({ kind: 'hit', hit })),
        ];

  const open = (item: PanelItem) => {
    void useSearchStore.getState().addToHistory(query);
    if (item.kind === 'path') {
      if (isAudioPath(item.path)) openAudio(item.path);
      else useAppStore.getState().openFile(item.path);
    } else if (bucketOfHit(item.hit) === 'audio') {
      openAudio(item.hit.file_path);
    } else {
      LocatorRouter.open(item.hit);
    }
    props.onClose();
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.isComposing || event.keyCode === 229) return;
      const focus = document.activeElement;
      if (focus && focus !== document.body && !panel.current?.contains(focus)) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        props.onClose();
      } else if (event.key === 'ArrowDown') {
        event.preventDefault();
        setSelected((at) => Math.min(at + 1, items.length - 1));
      } else if (event.key === 'ArrowUp') {
        event.preventDefault();
        setSelected((at) => Math.max(at - 1, 0));
      } else if (event.key === 'Enter') {
        event.preventDefault();
        const chosen = items[selected];
        if (chosen) open(chosen);
        else if (focus === input.current) {
          const first = tag !== null ? items[0] : items.find((item) => item.kind === 'hit');
          if (first) open(first);
        }
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  });

  useEffect(() => {
    panel.current?.querySelector('.is-selected')?.scrollIntoView({ block: 'nearest' });
  }, [selected]);

  const row = (item: PanelItem, idx: number) => (
    <li key={itemKey(item)}>
      <button type="button" className={`search-panel__item${idx === selected ? ' is-selected' : ''}`} data-testid="search-item" onClick={() => open(item)}>
        {item.kind === 'path' ? (
          <span className="search-panel__path">{item.label}</span>
        ) : (
          <>
            <span className="search-panel__title">{item.hit.title ?? item.hit.filename ?? item.hit.file_path}</span>
            {item.hit.snippet && <span className="search-panel__snippet">{item.hit.snippet}</span>}
          </>
        )}
      </button>
    </li>
  );

  return (
    <div className="search-panel" role="dialog" aria-label={t('common.search')} ref={panel}>
      <input
        ref={input}
        className="search-panel__input"
        value={query}
        placeholder={tag !== null ? t('search.placeholder_tag') : t('search.placeholder')}
        onChange={(event) => setQuery(event.target.value)}
      />
      <div className="search-panel__body">
        {query.trim() === '' ? (
          <>
            {store.searchHistory.length > 0 && (
              <section>
                <h4>
                  {t('search.history_title')}{' '}
                  <button
                    type="button"
                    onClick={() =>
                      void useSearchStore
                        .getState()
                        .clearSearchHistoryDurably()
                        .catch(() => undefined)
                    }
                  >
                    {t('search.clear_history')}
                  </button>
                </h4>
                <ul>
                  {store.searchHistory.map((past) => (
                    <li key={past}>
                      <button type="button" onClick={() => setQuery(past)}>
                        {past}
                      </button>
                    </li>
                  ))}
                </ul>
              </section>
            )}
            <p className="search-panel__hint">{t('search.type_to_search')}</p>
          </>
        ) : tag !== null ? (
          <section>
            <h4>{t('search.tag_title', { tag })}</h4>
            {items.length === 0 ? <p>{t('search.no_tag_matches', { tag })}</p> : <ul>{items.map(row)}</ul>}
          </section>
        ) : (
          <>
            {names.length > 0 && (
              <section>
                <h4>{t('search.files_title')}</h4>
                <ul>{items.slice(0, names.length).map(row)}</ul>
              </section>
            )}
            <div className="search-panel__chips">
              {chips.map(([filter, label]) => (
                <button
                  key={filter}
                  type="button"
                  aria-pressed={store.modalityFilter === filter}
                  onClick={() => useSearchStore.getState().setModalityFilter(filter)}
                >
                  {t(label)}
                </button>
              ))}
            </div>
            <section>
              <h4>{t('search.content_title')}</h4>
              {indexing && <p className="search-panel__hint">{t('search.indexing')}</p>}
              <IndexingHint />
              {store.loading ? (
                <p>{t('search.searching')}</p>
              ) : store.error !== null ? (
                <p role="alert">{store.error === no_vault_error ? t('search.no_vault_open') : store.error}</p>
              ) : hits.length === 0 ? (
                <p>{t('search.no_results')}</p>
              ) : (
                <ul>{items.slice(names.length).map((item, idx) => row(item, idx + names.length))}</ul>
              )}
            </section>
          </>
        )}
      </div>
      <footer className="search-panel__footer">
        <span>
          <kbd>↑↓</kbd> {t('search.footer_select')}
        </span>
        <span>
          <kbd>↵</kbd> {t('search.footer_open')}
        </span>
        <span>
          <kbd>esc</kbd> {t('search.footer_exit')}
        </span>
        <span className="search-panel__tag">{t('search.footer_tag', { profiles: store.profiles.join(', ') })}</span>
      </footer>
    </div>
  );
}
