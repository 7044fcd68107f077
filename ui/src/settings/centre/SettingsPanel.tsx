// The settings centre: a modal overlay with the searchable entry list on the left and the
// chosen section on the right. State is local and ends when the panel closes.

import './settings.css';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useCurrentUiLocale, useT } from '../../i18n';
import { useAppStore } from '../../shell';
import { keyHint } from '../../shell';
import { PersonaSection } from '../../persona';
import {
  AboutSection,
  AppearanceSection,
  ConnectionSection,
  DangerZoneSection,
  EditorSection,
  LanguageOutputSection,
  LocalModelsSection,
  MemoryCoreSection,
  VectorIndexSection,
} from './sections';
import {
  currentVaultName,
  filterSettingsEntries,
  getSettingsCenterCopy,
  settingsEntries,
  type SettingsCenterCopy,
  type SettingsEntry,
  type SettingsEntryId,
} from './settingsCenterCopy';

function Overview({ copy, entries, onChoose }: { copy: SettingsCenterCopy; entries: readonly SettingsEntry[]; onChoose: (id: SettingsEntryId) => void }) {
  const resolvedTheme = useAppStore((s) => s.resolvedTheme);
  const vaultPath = useAppStore((s) => s.vaultPath);
  return (
    <div className="settings-overview">
      <img src={resolvedTheme === 'dark' ? '/quorvantis_logo_dark.png' : '/quorvantis_logo_light.png'} alt="Quorvantis" className="settings-overview__logo" />
      <p className="settings__overline">QUORVANTIS</p>
      <h3>{copy.control}</h3>
      <p className="settings-overview__ready">{copy.ready}</p>
      <p className="settings-overview__vault">
        {copy.currentVault}: <strong data-testid="settings-current-vault">{currentVaultName(vaultPath)}</strong>
      </p>
      <div className="settings-overview__cards">
        {entries
          .filter((entry) => entry.id !== 'overview')
          .map((entry) => (
            <button type="button" key={entry.id} className="settings-card" onClick={() => onChoose(entry.id)}>
              <span className="settings-card__label">{entry.label}</span>
              <span className="settings-card__detail">{entry.detail}</span>
            </button>
          ))}
      </div>
    </div>
  );
}

function SectionContent({
  id,
  copy,
  entries,
  onChoose,
}: {
  id: SettingsEntryId;
  copy: SettingsCenterCopy;
  entries: readonly SettingsEntry[];
  onChoose: (id: SettingsEntryId) => void;
}) {
  switch (id) {
    case 'overview':
      return <Overview copy={copy} entries={entries} onChoose={onChoose} />;
    case 'account':
      return <ConnectionSection />;
    case 'language':
      return <LanguageOutputSection copy={copy} />;
    case 'memory':
      return (
        <>
          <PersonaSection showLanguages={false} />
          <MemoryCoreSection />
        </>
      );
    case 'appearance':
      return <AppearanceSection />;
    case 'editor':
      return <EditorSection />;
    case 'models':
      return <LocalModelsSection />;
    case 'prism':
      return <LanguageOutputSection copy={copy} prismOnly />;
    case 'privacy':
      return <VectorIndexSection />;
    case 'advanced':
      return <DangerZoneSection />;
    case 'about':
      return <AboutSection />;
  }
}

export function SettingsPanel() {
  const locale = useCurrentUiLocale();
  const t = useT();
  const setSettingsOpen = useAppStore((s) => s.setSettingsOpen);
  const copy = getSettingsCenterCopy(locale);
  const entries = useMemo(() => settingsEntries(copy), [copy]);
  const [selected, setSelected] = useState<SettingsEntryId>('overview');
  const [query, setQuery] = useState('');
  const search = useRef<HTMLInputElement>(null);
  const shown = filterSettingsEntries(entries, query, locale);
  const current = entries.find((entry) => entry.id === selected);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setSettingsOpen(false);
      else if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === 'f') {
        event.preventDefault();
        search.current?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [setSettingsOpen]);

  const choose = (id: SettingsEntryId) => {
    setSelected(id);
    setQuery('');
  };

  return (
    <div className="settings-backdrop">
      <div className="settings" role="dialog" aria-modal="true" aria-label={copy.settings}>
        <nav className="settings__sidebar">
          <p className="settings__overline">QUORVANTIS</p>
          <h2 className="settings__title">{copy.settings}</h2>
          <div className="settings__search">
            <input
              ref={search}
              type="search"
              value={query}
              placeholder={copy.search}
              aria-label={copy.search}
              onChange={(event) => setQuery(event.target.value)}
            />
            <kbd>{keyHint('Mod+F')}</kbd>
          </div>
          {shown.length === 0 ? (
            <p className="settings__empty">{copy.searchEmpty}</p>
          ) : (
            <ul className="settings__entries">
              {shown.map((entry) => (
                <li key={entry.id}>
                  <button type="button" aria-current={entry.id === selected ? 'page' : undefined} onClick={() => choose(entry.id)}>
                    {entry.label}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </nav>
        <section className="settings__main">
          <header className="settings__header">
            <p className="settings__overline" data-testid="settings-crumb">
              {copy.crumb_root} / {copy.crumbs[selected]}
            </p>
            <h2>{current?.label ?? copy.settings}</h2>
            <button type="button" className="settings__close" aria-label={t('settings.close_settings')} onClick={() => setSettingsOpen(false)}>
              ×
            </button>
          </header>
          <div className="settings__content">
            <SectionContent id={selected} copy={copy} entries={entries} onChoose={choose} />
          </div>
        </section>
      </div>
    </div>
  );
}

export default SettingsPanel;
