// The engine's lists: the library with its filters, search, rescan and the item menu; the
// favourites; the playlists. Every action is the store's, the player's or libraryActions'.

import { useEffect, useState } from 'react';
import { useT, type MessageKey } from '../../i18n';
import { useAudioStore } from '../brief/audioStore';
import type { AudioHistoryItem } from './history';
import { playHistoryItem } from './player';
import { matchesFilter, menuPosition, type LibraryFilter } from './scriptParse';
import { isScanning, scanUserAudioFiles } from './libraryLoad';
import { askDelete, askNewPlaylist, askRename, openScript, revealItem } from './libraryActions';
import { mode_keys } from './modeLabels';

function ModeLabel(props: { mode: string }) {
  const t = useT();
  const key = mode_keys[props.mode];
  return <>{key ? t(key) : props.mode}</>;
}

const duration = (seconds: number) => (seconds > 0 ? `${Math.floor(seconds / 60)}:${String(Math.round(seconds) % 60).padStart(2, '0')}` : '');

function TrackRow(props: { item: AudioHistoryItem; vaultPath: string; onMenu: (item: AudioHistoryItem, x: number, y: number) => void }) {
  const current = useAudioStore((s) => s.currentItemId === props.item.id);
  const { item } = props;
  return (
    <li
      className="engine-row"
      data-current={current ? 'true' : undefined}
      data-testid="engine-row"
      onContextMenu={(event) => {
        event.preventDefault();
        props.onMenu(item, event.clientX, event.clientY);
      }}
    >
      <button type="button" onClick={() => void playHistoryItem(item, props.vaultPath)}>
        <span className="engine-row__title">
          {item.favorite ? '★ ' : ''}
          {item.title}
        </span>
        <span className="engine-row__meta">
          <ModeLabel mode={item.mode} /> · {item.date} {duration(item.duration)}
        </span>
      </button>
    </li>
  );
}

function ItemMenu(props: { item: AudioHistoryItem; x: number; y: number; vaultPath: string; onClose: () => void }) {
  const t = useT();
  const store = useAudioStore();
  const [lists, setLists] = useState(false);
  const { item, onClose } = props;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && onClose();
    const onDown = () => onClose();
    window.addEventListener('keydown', onKey);
    window.addEventListener('mousedown', onDown);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('mousedown', onDown);
    };
  }, [onClose]);
  const at = menuPosition(props.x, props.y, window.innerWidth, window.innerHeight);
  const act = (action: () => void) => () => {
    onClose();
    action();
  };
  return (
    <div className="engine-menu" role="menu" style={{ left: at.left, top: at.top }} onMouseDown={(event) => event.stopPropagation()}>
      <button type="button" role="menuitem" onClick={act(() => void playHistoryItem(item, props.vaultPath))}>
        {t('audio.menu_play')}
      </button>
      <button type="button" role="menuitem" onClick={act(() => store.playNext(item.id))}>
        {t('audio.menu_play_next')}
      </button>
      <button type="button" role="menuitem" onClick={act(() => store.toggleFavorite(item.id))}>
        {item.favorite ? t('audio.menu_remove_favorite') : t('audio.menu_add_favorite')}
      </button>
      <button type="button" role="menuitem" aria-expanded={lists} onClick={() => setLists(!lists)}>
        {t('audio.menu_add_playlist')} ›
      </button>
      {lists && (
        <div className="engine-menu__sub" role="menu">
          {store.playlists.map((playlist) => (
            <button key={playlist.id} type="button" role="menuitem" onClick={act(() => store.addToPlaylist(playlist.id, item.id))}>
              {playlist.name}
            </button>
          ))}
          <button type="button" role="menuitem" onClick={act(() => askNewPlaylist(item.id))}>
            {t('audio.menu_new_playlist')}
          </button>
        </div>
      )}
      <button type="button" role="menuitem" disabled={item.scriptPath === ''} onClick={act(() => openScript(props.vaultPath, item))}>
        {t('audio.menu_open_script')}
      </button>
      <button type="button" role="menuitem" disabled>
        {t('audio.menu_view_analysis')}
      </button>
      <button type="button" role="menuitem" onClick={act(() => revealItem(props.vaultPath, item))}>
        {t('audio.menu_reveal')}
      </button>
      <button type="button" role="menuitem" onClick={act(() => askRename(item))}>
        {t('audio.menu_rename')}
      </button>
      <button type="button" role="menuitem" onClick={act(() => void askDelete(props.vaultPath, item))}>
        {t('audio.menu_delete')}
      </button>
    </div>
  );
}

function TrackList(props: { items: readonly AudioHistoryItem[]; vaultPath: string; empty: MessageKey }) {
  const t = useT();
  const [menu, setMenu] = useState<{ item: AudioHistoryItem; x: number; y: number } | null>(null);
  if (props.items.length === 0) return <p className="engine-empty">{t(props.empty)}</p>;
  return (
    <>
      <ul className="engine-list">
        {props.items.map((item) => (
          <TrackRow key={item.id} item={item} vaultPath={props.vaultPath} onMenu={(target, x, y) => setMenu({ item: target, x, y })} />
        ))}
      </ul>
      {menu && <ItemMenu {...menu} vaultPath={props.vaultPath} onClose={() => setMenu(null)} />}
    </>
  );
}

function Filters<F extends string>(props: { filters: readonly [F, MessageKey][]; value: F; onChange: (filter: F) => void }) {
  const t = useT();
  return (
    <div className="engine-filters" role="group">
      {props.filters.map(([filter, label]) => (
        <button key={filter} type="button" aria-pressed={props.value === filter} onClick={() => props.onChange(filter)}>
          {t(label)}
        </button>
      ))}
    </div>
  );
}

const library_filters: readonly [LibraryFilter, MessageKey][] = [
  ['all', 'audio.filter_all'],
  ['podcasts', 'audio.filter_podcasts'],
  ['voice', 'audio.filter_voice'],
  ['meetings', 'audio.filter_meetings'],
  ['imported', 'audio.filter_imported'],
];

export function LibraryView(props: { vaultPath: string }) {
  const t = useT();
  const history = useAudioStore((s) => s.history);
  const [filter, setFilter] = useState<LibraryFilter>('all');
  const [query, setQuery] = useState('');
  const [scanning, setScanning] = useState(isScanning());
  const needle = query.trim().toLowerCase();
  const items = history.filter((item) => matchesFilter(item.mode, filter) && (needle === '' || item.title.toLowerCase().includes(needle)));
  return (
    <div className="engine-library" data-testid="engine-library">
      <div className="engine-library__bar">
        <Filters filters={library_filters} value={filter} onChange={setFilter} />
        <input type="search" placeholder={t('audio.search_titles')} value={query} onChange={(event) => setQuery(event.currentTarget.value)} />
        <button
          type="button"
          disabled={scanning}
          onClick={() => {
            setScanning(true);
            void scanUserAudioFiles(props.vaultPath).finally(() => setScanning(false));
          }}
        >
          {scanning ? t('audio.rescanning') : t('audio.rescan')}
        </button>
      </div>
      <TrackList items={items} vaultPath={props.vaultPath} empty="audio.empty_library" />
    </div>
  );
}

type FavoriteFilter = 'all' | 'podcasts' | 'voice' | 'meetings';
const favorite_filters: readonly [FavoriteFilter, MessageKey][] = [
  ['all', 'audio.all_favorites'],
  ['podcasts', 'audio.filter_podcasts'],
  ['voice', 'audio.filter_voice'],
  ['meetings', 'audio.filter_meetings'],
];

export function FavoritesView(props: { vaultPath: string }) {
  const history = useAudioStore((s) => s.history);
  const [filter, setFilter] = useState<FavoriteFilter>('all');
  const items = history.filter((item) => item.favorite && matchesFilter(item.mode, filter));
  return (
    <div className="engine-library">
      <Filters filters={favorite_filters} value={filter} onChange={setFilter} />
      <TrackList items={items} vaultPath={props.vaultPath} empty="audio.no_favorites" />
    </div>
  );
}

export function PlaylistsView(props: { vaultPath: string }) {
  const t = useT();
  const playlists = useAudioStore((s) => s.playlists);
  const history = useAudioStore((s) => s.history);
  const deletePlaylist = useAudioStore((s) => s.deletePlaylist);
  const [open, setOpen] = useState<string | null>(null);
  const playlist = playlists.find((p) => p.id === open);
  if (playlist) {
    const tracks = playlist.itemIds.flatMap((id) => history.filter((item) => item.id === id));
    return (
      <div className="engine-library" data-testid="engine-playlist">
        <div className="engine-library__bar">
          <button type="button" onClick={() => setOpen(null)}>
            ← {t('audio.back')}
          </button>
          <h3>{playlist.name}</h3>
          <button
            type="button"
            onClick={() => {
              deletePlaylist(playlist.id);
              setOpen(null);
            }}
          >
            {t('audio.delete_playlist')}
          </button>
        </div>
        <TrackList items={tracks} vaultPath={props.vaultPath} empty="audio.playlist_empty" />
      </div>
    );
  }
  return (
    <div className="engine-library">
      <div className="engine-library__bar">
        <button
          type="button"
          onClick={() => {
            const id = askNewPlaylist(null);
            if (id) setOpen(id);
          }}
        >
          + {t('audio.new_playlist')}
        </button>
      </div>
      {playlists.length === 0 ? (
        <p className="engine-empty">{t('audio.no_playlists')}</p>
      ) : (
        <ul className="engine-list">
          {playlists.map((p) => (
            <li key={p.id} className="engine-row">
              <button type="button" onClick={() => setOpen(p.id)}>
                <span className="engine-row__title">{p.name}</span>
                <span className="engine-row__meta">{t('audio.playlist_tracks', { count: p.itemIds.length })}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
