// The Vedev Udozi panel, the right-hand "audio" view: the chosen notes, the language, the
// style, the directive, the send button, a small player and the history. Thin: every action
// is the audio store's or the player's.

import { useEffect, useMemo, useRef, useState } from 'react';
import { useT, type MessageKey } from '../../i18n';
import { useAppStore } from '../../shell';
import { brief_languages, brief_protocols } from './briefState';
import { chipName, pickerRows } from './briefPicker';
import { max_brief_files, useAudioStore } from './audioStore';
import { formatClock, initAudioListeners, playHistoryItem, seek, togglePlay } from '../library/player';
import { openAudioViews } from '../library/libraryLoad';
import { mode_keys } from '../library/modeLabels';
import './brief.css';

const language_keys: Record<string, MessageKey> = {
  cn: 'audio.lang_cn',
  en: 'audio.lang_en',
  'zh-CN': 'audio.lang_zh_cn',
  'zh-TW': 'audio.lang_zh_tw',
  ja: 'audio.lang_ja',
  ko: 'audio.lang_ko',
  fr: 'audio.lang_fr',
  de: 'audio.lang_de',
  es: 'audio.lang_es',
  pt: 'audio.lang_pt',
  ar: 'audio.lang_ar',
  ru: 'audio.lang_ru',
};

function MiniPlayer() {
  const t = useT();
  const title = useAudioStore((s) => s.currentTitle);
  const url = useAudioStore((s) => s.currentAudioUrl);
  const playing = useAudioStore((s) => s.isPlaying);
  const time = useAudioStore((s) => s.currentTime);
  const duration = useAudioStore((s) => s.currentDuration);
  const progress = useAudioStore((s) => s.progress);
  return (
    <div className="brief-player" data-testid="brief-player">
      <button type="button" disabled={!url} onClick={togglePlay} aria-label={playing ? t('audio.pause') : t('audio.play')}>
        {playing ? '❚❚' : '▶'}
      </button>
      <span className="brief-player__time" data-testid="brief-player-time">
        {formatClock(time)} / {formatClock(duration)}
      </span>
      <input
        type="range"
        min={0}
        max={1000}
        value={Math.round(progress * 10)}
        disabled={!url}
        aria-label={t('audio.seek')}
        onChange={(event) => seek(Number(event.currentTarget.value) / 1000)}
      />
      <span className="brief-player__title">{url && title ? title : t('audio.no_audio')}</span>
    </div>
  );
}

function HistoryList(props: { vaultPath: string }) {
  const t = useT();
  const history = useAudioStore((s) => s.history);
  if (history.length === 0) return <p className="brief-history__empty">{t('audio.no_history')}</p>;
  return (
    <ul className="brief-history" data-testid="brief-history">
      {history.map((item) => (
        <li key={item.id}>
          <button type="button" onClick={() => void playHistoryItem(item, props.vaultPath)}>
            <span className="brief-history__title">{item.title}</span>
            <span className="brief-history__meta">
              {formatClock(item.duration)} · {mode_keys[item.mode] ? t(mode_keys[item.mode] as MessageKey) : item.mode}
            </span>
          </button>
        </li>
      ))}
    </ul>
  );
}

function FilePicker(props: { onClose: () => void }) {
  const t = useT();
  const [query, setQuery] = useState('');
  const manifest = useAppStore((s) => s.fileManifest);
  const activeFile = useAppStore((s) => s.activeFile);
  const addFile = useAudioStore((s) => s.addFile);
  const rows = useMemo(
    () =>
      pickerRows(
        manifest.filter((entry) => !entry.isDir),
        query,
        activeFile,
      ),
    [manifest, query, activeFile],
  );
  return (
    <div className="brief-picker" data-testid="brief-picker" onMouseDown={(event) => event.stopPropagation()}>
      <input autoFocus placeholder={t('audio.search_files')} value={query} onChange={(event) => setQuery(event.currentTarget.value)} />
      <ul>
        {rows.map((row) => (
          <li key={row.file.path}>
            <button
              type="button"
              onClick={() => {
                addFile(row.file.relativePath);
                props.onClose();
              }}
            >
              {row.file.nameWithExt}
              {row.active ? t('audio.active_suffix') : ''}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

/** `onBack` closes the panel where it is not the side panel's slot (the "audio-" window). */
export function BriefPanel(props: { readonly onBack?: () => void }) {
  const t = useT();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const settings = useAppStore((s) => s.settings);
  const setActivePanel = useAppStore((s) => s.setActivePanel);
  const store = useAudioStore();
  const [showHistory, setShowHistory] = useState(false);
  const [picking, setPicking] = useState(false);
  const root = useRef<HTMLElement>(null);

  useEffect(() => {
    initAudioListeners();
    if (vaultPath) void openAudioViews(vaultPath);
    // Once per vault: later changes of the settings do not reopen it.
  }, [vaultPath]);

  useEffect(() => {
    if (!picking) return;
    const close = () => setPicking(false);
    window.addEventListener('mousedown', close);
    return () => window.removeEventListener('mousedown', close);
  }, [picking]);

  if (!vaultPath) return null;
  const generating = store.status === 'generating';
  return (
    <section className="brief-panel" aria-label={t('audio.panel_title')} ref={root} data-testid="brief-panel">
      <header className="brief-panel__header">
        <button type="button" className="brief-panel__back" onClick={props.onBack ?? (() => setActivePanel('core'))} aria-label={t('audio.back')}>
          ←
        </button>
        <h2>{t('audio.panel_title')}</h2>
        <button type="button" aria-pressed={showHistory} onClick={() => setShowHistory(!showHistory)}>
          {t('audio.history_toggle')}
        </button>
      </header>
      <div className="brief-panel__chips">
        {store.selectedFiles.map((path) => (
          <span className="brief-chip" key={path} data-testid="brief-chip">
            @{chipName(path)}
            <button type="button" aria-label={t('audio.remove_file')} onClick={() => store.removeFile(path)}>
              ×
            </button>
          </span>
        ))}
        {store.selectedFiles.length < max_brief_files && (
          <button
            type="button"
            className="brief-chip brief-chip--add"
            onMouseDown={(event) => event.stopPropagation()}
            onClick={() => setPicking(!picking)}
            data-testid="brief-add-file"
          >
            @{t('audio.file_chip')}
          </button>
        )}
        {picking && <FilePicker onClose={() => setPicking(false)} />}
      </div>
      <label className="brief-panel__row">
        <span>{t('audio.language')}</span>
        <select value={store.language} onChange={(event) => store.setLanguage(event.currentTarget.value)} data-testid="brief-language">
          {brief_languages.map((language) => (
            <option key={language.code} value={language.code}>
              {language_keys[language.code] ? t(language_keys[language.code] as MessageKey) : language.label}
            </option>
          ))}
        </select>
      </label>
      <div className="brief-panel__row" role="group" aria-label={t('audio.protocol')}>
        <span>{t('audio.protocol')}</span>
        {brief_protocols.map((protocol) => (
          <button key={protocol} type="button" aria-pressed={store.protocol === protocol} onClick={() => store.setProtocol(protocol)}>
            {t(mode_keys[protocol] as MessageKey)}
          </button>
        ))}
      </div>
      <textarea
        className="brief-panel__directive"
        placeholder={t('audio.directive_placeholder')}
        value={store.inputText}
        onChange={(event) => store.setInputText(event.currentTarget.value)}
      />
      <div className="brief-panel__send">
        <button type="button" className="brief-panel__transmit" aria-busy={generating} onClick={() => void store.transmit(vaultPath, settings)}>
          {generating ? t('audio.generating') : t('audio.transmit')}
        </button>
        {generating && (
          <button type="button" onClick={() => void store.cancelBrief(vaultPath, settings)}>
            {t('audio.cancel')}
          </button>
        )}
      </div>
      <MiniPlayer />
      {showHistory && <HistoryList vaultPath={vaultPath} />}
    </section>
  );
}

export default BriefPanel;
