// The audio engine: Now Playing, the library, the favourites and the playlists, in the
// workspace's audio tab or in an "audio-" window. Its keys act while it is what the user sees.
// The brief panel is the side panel's "audio" slot in the workspace; a window has no side panel,
// so there the panel opens beside the engine.

import { lazy, Suspense, useEffect, useState } from 'react';
import { useT, type MessageKey } from '../../i18n';
import { audio_engine_tab, useAppStore } from '../../shell';
import { openAudioInNewWindow } from '../../windows';
import { useAudioStore } from '../brief/audioStore';
import { handleEngineKey, type EngineTab } from './engineKeys';
import { FavoritesView, LibraryView, PlaylistsView } from './LibraryViews';
import { NowPlaying } from './NowPlaying';
import { openAudioViews } from './libraryLoad';
import { formatClock, initAudioListeners, togglePlay } from './player';
import { librarySummary } from './scriptParse';
import './engine.css';

const BriefPanel = lazy(() => import('../brief/BriefPanel'));

const tabs: readonly [EngineTab, MessageKey][] = [
  ['now', 'audio.tab_now_playing'],
  ['library', 'audio.tab_library'],
  ['favorites', 'audio.tab_favorites'],
  ['playlists', 'audio.tab_playlists'],
];

function Summary() {
  const t = useT();
  const history = useAudioStore((s) => s.history);
  const { count, hours, minutes } = librarySummary(history.map((item) => item.duration));
  return (
    <span className="engine-summary" data-testid="engine-summary">
      {hours > 0 ? t('audio.summary_hours', { count, hours, minutes }) : t('audio.summary_minutes', { count, minutes })}
    </span>
  );
}

function MiniBar(props: { onOpen: () => void }) {
  const t = useT();
  const title = useAudioStore((s) => s.currentTitle);
  const playing = useAudioStore((s) => s.isPlaying);
  const time = useAudioStore((s) => s.currentTime);
  const duration = useAudioStore((s) => s.currentDuration);
  return (
    <div className="engine-minibar" data-testid="engine-minibar">
      <button type="button" onClick={togglePlay} aria-label={playing ? t('audio.pause') : t('audio.play')}>
        {playing ? '❚❚' : '▶'}
      </button>
      <button type="button" className="engine-minibar__title" onClick={props.onOpen}>
        {title}
      </button>
      <span>
        {formatClock(time)} / {formatClock(duration)}
      </span>
    </div>
  );
}

export function AudioEngineView(props: { detached?: boolean }) {
  const t = useT();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const active = useAppStore((s) => s.activeFile === audio_engine_tab);
  const loaded = useAudioStore((s) => s.currentAudioUrl !== null);
  const requestNowPlaying = useAudioStore((s) => s.requestNowPlaying);
  const [tab, setTab] = useState<EngineTab>(loaded ? 'now' : 'library');
  const [briefOpen, setBriefOpen] = useState(false);

  useEffect(() => {
    initAudioListeners();
    if (vaultPath) void openAudioViews(vaultPath);
  }, [vaultPath]); // later settings changes do not reload the vault's audio

  useEffect(() => {
    if (!requestNowPlaying) return;
    setTab('now');
    useAudioStore.getState().setPlayer({ requestNowPlaying: false });
  }, [requestNowPlaying]);

  const live = props.detached === true || active;
  useEffect(() => {
    if (!live || !vaultPath) return;
    // Capture, so the engine's Ctrl+P is taken before the search panel's.
    const onKey = (event: KeyboardEvent) => {
      if (handleEngineKey(event, vaultPath, setTab)) {
        event.preventDefault();
        event.stopImmediatePropagation();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [live, vaultPath]);

  if (!vaultPath) return null;
  const openBrief = () => (props.detached ? setBriefOpen(!briefOpen) : useAppStore.getState().setActivePanel('audio'));
  const detach = () => {
    void openAudioInNewWindow().then(() => useAppStore.getState().closeTab(audio_engine_tab));
  };
  return (
    <section className="audio-engine" aria-label={t('audio.engine_title')} data-testid="audio-engine">
      <header className="audio-engine__header">
        <nav className="audio-engine__tabs" role="tablist">
          {tabs.map(([id, label]) => (
            <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
              {t(label)}
            </button>
          ))}
        </nav>
        <Summary />
        <button type="button" aria-pressed={props.detached ? briefOpen : undefined} onClick={openBrief}>
          {t('audio.brief_button')}
        </button>
        {!props.detached && (
          <button type="button" onClick={detach}>
            {t('audio.open_window')}
          </button>
        )}
      </header>
      <div className="audio-engine__main">
        <div className="audio-engine__body">
          {tab === 'now' && <NowPlaying vaultPath={vaultPath} />}
          {tab === 'library' && <LibraryView vaultPath={vaultPath} />}
          {tab === 'favorites' && <FavoritesView vaultPath={vaultPath} />}
          {tab === 'playlists' && <PlaylistsView vaultPath={vaultPath} />}
        </div>
        {props.detached && briefOpen && (
          <aside className="audio-engine__brief">
            <Suspense fallback={null}>
              <BriefPanel onBack={() => setBriefOpen(false)} />
            </Suspense>
          </aside>
        )}
      </div>
      {loaded && tab !== 'now' && <MiniBar onOpen={() => setTab('now')} />}
    </section>
  );
}

export default AudioEngineView;
