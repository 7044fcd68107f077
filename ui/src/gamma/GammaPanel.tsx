// The Zezuz Odedo panel of the assistant area. Thin: the form, the picker and the frame show
// the store's state; every action is a store call. The frame shows only links the store took
// (https, or http on this machine).

import { useEffect, useMemo, useRef, useState } from 'react';
import { useT } from '../i18n';
import { openerService, shellFS, useAppStore } from '../shell';
import { GAMMA_MODES, isAllowedGammaLink, MAX_FILES, useGammaStore, type GammaMode } from './gammaStore';
import './gamma.css';

interface FileRow {
  name: string;
  path: string;
}

const mode_labels: Record<GammaMode, 'gamma.mode_deep' | 'gamma.mode_summarize' | 'gamma.mode_keep'> = {
  deep: 'gamma.mode_deep',
  summarize: 'gamma.mode_summarize',
  keep: 'gamma.mode_keep',
};

function useVaultNotes(vaultPath: string | null, open: boolean): FileRow[] {
  const [rows, setRows] = useState<FileRow[]>([]);
  useEffect(() => {
    if (!open || !vaultPath) return;
    let live = true;
    const root = `${vaultPath.replace(/\/+$/, '')}/`;
    void shellFS
      .listFiles(vaultPath, true)
      .then((paths) => {
        if (!live) return;
        setRows(
          paths
            .filter((path) => path.startsWith(root) && /\.md$/i.test(path))
            .map((path) => path.slice(root.length))
            .filter((relative) => !relative.split('/').some((part) => part.startsWith('.')))
            .map((relative) => ({ path: relative, name: (relative.split('/').pop() ?? relative).replace(/\.md$/i, '') })),
        );
      })
      .catch(() => setRows([]));
    return () => {
      live = false;
    };
  }, [vaultPath, open]);
  return rows;
}

function FilePicker({ vaultPath }: { vaultPath: string | null }) {
  const t = useT();
  const selected = useGammaStore((s) => s.selectedFiles);
  const rows = useVaultNotes(vaultPath, true);
  const activeFile = useAppStore((s) => s.activeFile);
  const [query, setQuery] = useState('');
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const shown = useMemo(() => {
    const needle = query.trim().toLowerCase();
    if (needle) return rows.filter((row) => row.name.toLowerCase().includes(needle) || row.path.toLowerCase().includes(needle)).slice(0, 15);
    const root = vaultPath ? `${vaultPath.replace(/\/+$/, '')}/` : '';
    const active = activeFile && activeFile.startsWith(root) ? activeFile.slice(root.length) : null;
    const first = rows.find((row) => row.path === active);
    const rest = rows.filter((row) => row !== first).slice(0, 12);
    return first ? [{ ...first, active: true }, ...rest] : rest;
  }, [rows, query, activeFile, vaultPath]);
  return (
    <div className="gamma-picker" role="dialog" aria-label={t('gamma.search_files')}>
      <input
        ref={field}
        className="gamma-input"
        placeholder={t('gamma.search_files')}
        value={query}
        onChange={(event) => setQuery(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Escape') useGammaStore.getState().setFileSearchOpen(false);
        }}
      />
      <ul className="gamma-picker__list">
        {shown.map((row) => (
          <li key={row.path}>
            <button type="button" className="gamma-picker__row" onClick={() => useGammaStore.getState().addFile(row.path)}>
              @ {row.name}
              {'active' in row ? t('gamma.active_suffix') : ''}
              {selected.includes(row.path) ? ' ✓' : ''}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

function Slider(props: { label: string; min: number; max: number; value: number; low: string; high: string; onChange(value: number): void }) {
  return (
    <div className="gamma-slider">
      <span>{props.low}</span>
      <input
        type="range"
        aria-label={props.label}
        min={props.min}
        max={props.max}
        step={1}
        value={props.value}
        onChange={(event) => props.onChange(Number(event.target.value))}
      />
      <span>{props.high}</span>
    </div>
  );
}

export default function GammaPanel() {
  const t = useT();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const store = useGammaStore();
  const link = store.embedUrl || store.gammaUrl;

  useEffect(() => {
    if (!vaultPath) return;
    void useGammaStore.getState().loadStateFromVault(vaultPath);
    void useGammaStore.getState().loadHistoryFromVault(vaultPath);
  }, [vaultPath]);

  const { selectedFiles, instruction, slidesValue, ratioValue, selectedMode, gammaUrl, embedUrl } = store;
  const loaded = useRef(false);
  useEffect(() => {
    // The first pass is the load itself; saving starts with the first change after it.
    if (!loaded.current) {
      loaded.current = true;
      return;
    }
    if (!vaultPath) return;
    const timer = setTimeout(() => void useGammaStore.getState().saveStateToVault(vaultPath), 500);
    return () => clearTimeout(timer);
  }, [selectedFiles, instruction, slidesValue, ratioValue, selectedMode, gammaUrl, embedUrl, vaultPath]);

  useEffect(() => {
    if (!store.fileSearchOpen) return;
    const close = (event: PointerEvent) => {
      if (!(event.target instanceof Element) || !event.target.closest('.gamma-picker, .gamma-add')) useGammaStore.getState().setFileSearchOpen(false);
    };
    document.addEventListener('pointerdown', close);
    return () => document.removeEventListener('pointerdown', close);
  }, [store.fileSearchOpen]);

  const open = async () => {
    const url = store.gammaUrl || store.embedUrl;
    if (!isAllowedGammaLink(url)) return;
    try {
      await openerService.openUrl(url);
      return;
    } catch {
      // no opener: the clipboard, then a prompt
    }
    try {
      await navigator.clipboard.writeText(url);
      window.alert(t('gamma.link_copied'));
    } catch {
      window.prompt(t('gamma.copy_prompt'), url);
    }
  };
  const forge = () => {
    const { settings } = useAppStore.getState();
    void store.forge(vaultPath ?? '', {
      apiKey: settings.apiKey ?? '',
      serverUrl: settings.serverUrl ?? '',
      outputLanguage: settings.outputLanguage ?? 'auto',
    });
  };

  return (
    <section className="gamma-panel" aria-label={t('gamma.title')} data-testid="gamma-panel">
      <header className="gamma-panel__header">
        <button type="button" className="gamma-logo" aria-label={t('gamma.back_to_core')} onClick={() => useAppStore.getState().setActivePanel('core')}>
          ⬡
        </button>
        <h2>{t('gamma.title')}</h2>
        <button type="button" className="gamma-link" aria-pressed={store.showHistory} onClick={() => store.setShowHistory(!store.showHistory)}>
          {t('gamma.history_toggle')}
        </button>
      </header>
      {store.showHistory ? (
        <ul className="gamma-history">
          {store.history.length === 0 ? <li className="gamma-muted">{t('gamma.history_empty')}</li> : null}
          {store.history.map((entry) => (
            <li key={entry.id}>
              <button type="button" className="gamma-history__row" onClick={() => store.loadHistoryItem(entry)}>
                <span>{entry.title}</span>
                <span className="gamma-muted">{t('gamma.history_meta', { slides: entry.slides, mode: entry.mode })}</span>
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      <div className="gamma-files">
        {store.selectedFiles.map((file) => (
          <span key={file} className="gamma-tag">
            {(file.split('/').pop() ?? file).replace(/\.md$/i, '')}
            <button type="button" aria-label={t('gamma.remove_file', { name: file })} onClick={() => store.removeFile(file)}>
              ×
            </button>
          </span>
        ))}
        {store.selectedFiles.length < MAX_FILES ? (
          <button type="button" className="gamma-link gamma-add" onClick={() => store.setFileSearchOpen(!store.fileSearchOpen)}>
            {t('gamma.add_file')}
          </button>
        ) : null}
      </div>
      {store.fileSearchOpen ? <FilePicker vaultPath={vaultPath} /> : null}
      <textarea
        className="gamma-input"
        rows={2}
        placeholder={t('gamma.instruction_placeholder')}
        value={store.instruction}
        onChange={(event) => store.setInstruction(event.target.value)}
      />
      <div className="gamma-preview">
        {isAllowedGammaLink(link) ? (
          <iframe
            title={t('gamma.frame_title')}
            src={link}
            allowFullScreen
            sandbox="allow-scripts allow-same-origin allow-popups allow-forms"
            className="gamma-preview__frame"
          />
        ) : (
          <p className="gamma-preview__idle">
            <span className="gamma-glow">{t('gamma.preview_glow')}</span>
            {t('gamma.preview_powered')}
          </p>
        )}
      </div>
      {isAllowedGammaLink(store.gammaUrl || store.embedUrl) ? (
        <button type="button" className="gamma-link" onClick={() => void open()}>
          {t('gamma.open_in_gamma')}
        </button>
      ) : null}
      <Slider
        label={t('gamma.slides_label')}
        min={8}
        max={16}
        value={store.slidesValue}
        low={t('gamma.slides_min')}
        high={t('gamma.slides_max')}
        onChange={store.setSlidesValue}
      />
      <Slider
        label={t('gamma.ratio_label')}
        min={0}
        max={100}
        value={store.ratioValue}
        low={t('gamma.ratio_min')}
        high={t('gamma.ratio_max')}
        onChange={store.setRatioValue}
      />
      <div className="gamma-modes" role="group">
        {GAMMA_MODES.map((mode) => (
          <button key={mode} type="button" className="gamma-mode" aria-pressed={store.selectedMode === mode} onClick={() => store.setSelectedMode(mode)}>
            {t(mode_labels[mode])}
          </button>
        ))}
      </div>
      <button type="button" className="gamma-forge" disabled={store.isForging} onClick={forge}>
        {store.isForging ? t('gamma.forging') : t('gamma.forge')}
      </button>
      <button type="button" className="gamma-link" onClick={() => useAppStore.getState().setActivePanel('chat')}>
        {t('gamma.switch_to_chat')}
      </button>
    </section>
  );
}
