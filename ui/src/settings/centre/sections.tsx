// The settings centre's sections. Each one only turns events into the calls of
// settingsActions.ts and the connection check; their state ends with the panel.

import { useEffect, useRef, useState } from 'react';
import { useT } from '../../i18n';
import { usePrismStore } from '../../prism';
import { saveApiKey } from '../../shell';
import { useAppStore } from '../../shell';
import type { ThemeMode } from '../../shell';
import { appService } from '../../shell';
import { output_language_options, prism_language_options, ui_locale_options, type LanguageOption } from '../domains/languageOptions';
import { ConnectionCheck, type ConnectionStatus, type FetchLike } from './connectionCheck';
import { useLocalModelProvider } from './localModels';
import {
  chooseDeckLanguage,
  chooseMemoryMode,
  type MemoryMode,
  chooseOutputLanguage,
  chooseTheme,
  chooseTypography,
  chooseUiLocale,
  FONT_SIZES,
  LINE_HEIGHTS,
  MEMORY_MODES,
  openProductWebsite,
  product_web_address,
  runFactoryReset,
  runReverify,
  type FactoryResetResult,
} from './settingsActions';
import type { SettingsCenterCopy } from './settingsCenterCopy';
import { isMemoryPersonaVerticalActive } from '../mainEntry';

const status_colours: Readonly<Record<ConnectionStatus, string>> = { online: '#4ade80', validating: '#f59e0b', offline: '#6C6C6C' };

export function ConnectionSection() {
  const t = useT();
  const storedKey = useAppStore((s) => s.settings.apiKey);
  const [input, setInput] = useState(storedKey);
  const [status, setStatus] = useState<ConnectionStatus>('offline');
  const check = useRef<ConnectionCheck | null>(null);
  useEffect(() => {
    const controller = new ConnectionCheck({
      serverUrl: () => useAppStore.getState().settings.serverUrl,
      fetch: ((url, init) => fetch(url, init)) as FetchLike,
      storeKey: async (key) => {
        await saveApiKey(key);
        useAppStore.getState().updateSettings({ apiKey: key });
      },
      onStatus: setStatus,
    });
    check.current = controller;
    controller.open(useAppStore.getState().settings.apiKey);
    return () => controller.close();
  }, []);
  const label = { online: t('settings.status_online'), validating: t('settings.status_validating'), offline: t('settings.status_offline') }[status];
  return (
    <section className="settings-section">
      <h3>[ {t('settings.section_connection').toUpperCase()} ]</h3>
      <label>
        {t('settings.api_key')}
        <input
          type="password"
          value={input}
          placeholder={t('settings.api_key_placeholder')}
          spellCheck={false}
          autoComplete="off"
          onChange={(event) => {
            setInput(event.target.value);
            check.current?.change(event.target.value);
          }}
        />
      </label>
      <p className="settings-status" role="status">
        {t('settings.status')} <span className="settings-status__dot" style={{ background: status_colours[status] }} />{' '}
        <span data-testid="connection-status" style={{ color: status_colours[status] }}>
          {label}
        </span>
        {status === 'validating' ? <span className="settings-status__spinner" aria-hidden="true" /> : null}
      </p>
    </section>
  );
}

function LanguageCard(props: {
  title: string;
  scope: string;
  value: string;
  options: readonly LanguageOption[];
  label: (option: LanguageOption) => string;
  onChoose: (value: string) => unknown;
}) {
  return (
    <label className="settings-card">
      <strong>{props.title}</strong>
      <span>{props.scope}</span>
      <select value={props.value} onChange={(event) => void props.onChoose(event.target.value)}>
        {props.options.map((option) => (
          <option key={option.value} value={option.value}>
            {props.label(option)}
          </option>
        ))}
      </select>
    </label>
  );
}

export function LanguageOutputSection({ copy, prismOnly = false }: { copy: SettingsCenterCopy; prismOnly?: boolean }) {
  const t = useT();
  const uiLocale = useAppStore((s) => s.settings.uiLocale);
  const outputLanguage = useAppStore((s) => s.settings.outputLanguage);
  const deckLang = usePrismStore((s) => s.deckLang);
  const optionLabel = (option: LanguageOption) => option.nativeLabel ?? t('settings.output_language_auto');
  return (
    <section className="settings-section">
      <h3>{(prismOnly ? copy.prism : copy.language).toUpperCase()}</h3>
      {prismOnly ? null : (
        <>
          <LanguageCard
            title={copy.uiLanguage}
            scope={copy.uiScope}
            value={uiLocale}
            options={ui_locale_options}
            label={optionLabel}
            onChoose={chooseUiLocale}
          />
          <LanguageCard
            title={copy.outputLanguage}
            scope={copy.outputScope}
            value={outputLanguage}
            options={output_language_options}
            label={optionLabel}
            onChoose={chooseOutputLanguage}
          />
        </>
      )}
      <LanguageCard
        title={copy.prismLanguage}
        scope={copy.prismScope}
        value={deckLang}
        options={prism_language_options}
        label={optionLabel}
        onChoose={chooseDeckLanguage}
      />
    </section>
  );
}

export function MemoryCoreSection() {
  const t = useT();
  const memoryMode = useAppStore((s) => s.settings.memoryMode);
  const [settling, setSettling] = useState(false);
  // Only the vertical's write waits on a controller; the legacy choice lands at once.
  const choose = (mode: MemoryMode) => {
    if (!isMemoryPersonaVerticalActive()) return void chooseMemoryMode(mode);
    setSettling(true);
    void chooseMemoryMode(mode).finally(() => setSettling(false));
  };
  const texts = {
    always: [t('settings.memory_always'), t('settings.memory_always_hint')],
    smart: [t('settings.memory_smart'), t('settings.memory_smart_hint')],
    off: [t('settings.memory_off'), t('settings.memory_off_hint')],
  } as const;
  return (
    <section className="settings-section">
      <h3>⬡ {t('settings.section_memory_core')}</h3>
      <fieldset>
        <legend>{t('settings.synapse_retrieval_mode')}</legend>
        {MEMORY_MODES.map((mode) => (
          <label key={mode}>
            <input type="radio" name="synapse-retrieval-mode" value={mode} checked={memoryMode === mode} disabled={settling} onChange={() => choose(mode)} />
            {texts[mode][0]} — {texts[mode][1]}
          </label>
        ))}
      </fieldset>
    </section>
  );
}

const theme_icons: Readonly<Record<ThemeMode, string>> = { dark: '☾', light: '☀', system: '🖥' };

export function AppearanceSection() {
  const t = useT();
  const theme = useAppStore((s) => s.theme);
  const labels: Readonly<Record<ThemeMode, string>> = { dark: t('settings.theme_dark'), light: t('settings.theme_light'), system: t('settings.theme_system') };
  return (
    <section className="settings-section">
      <h3>{t('settings.section_appearance_upper')}</h3>
      <p className="settings-field">{t('settings.theme_label')}</p>
      <div className="settings-theme">
        {(['dark', 'light', 'system'] as const).map((mode) => (
          <button
            type="button"
            key={mode}
            aria-pressed={theme === mode}
            className={theme === mode ? 'is-active' : undefined}
            onClick={() => void chooseTheme(mode)}
          >
            <span aria-hidden="true">{theme_icons[mode]}</span> {labels[mode]}
          </button>
        ))}
      </div>
    </section>
  );
}

export function EditorSection() {
  const t = useT();
  const fontSize = useAppStore((s) => s.settings.editorFontSize);
  const lineHeight = useAppStore((s) => s.settings.editorLineHeight);
  // A stored value outside the menu selects no entry.
  const selectedOf = (list: readonly number[], value: number) => (list.includes(value) ? String(value) : '');
  return (
    <section className="settings-section">
      <h3>✏️ {t('settings.editor_settings').toUpperCase()}</h3>
      <label>
        {t('settings.font_size')}
        <select value={selectedOf(FONT_SIZES, fontSize)} onChange={(event) => void chooseTypography('editorFontSize', event.target.value)}>
          <option value="" disabled hidden />
          {FONT_SIZES.map((size) => (
            <option key={size} value={String(size)}>
              {size}px
            </option>
          ))}
        </select>
      </label>
      <label>
        {t('settings.line_height')}
        <select value={selectedOf(LINE_HEIGHTS, lineHeight)} onChange={(event) => void chooseTypography('editorLineHeight', event.target.value)}>
          <option value="" disabled hidden />
          {LINE_HEIGHTS.map((height) => (
            <option key={height} value={String(height)}>
              {height}
            </option>
          ))}
        </select>
      </label>
    </section>
  );
}

export function LocalModelsSection() {
  const t = useT();
  const provider = useLocalModelProvider();
  if (!provider) return <p className="settings-section settings-notice">{t('settings.local_models_not_connected')}</p>;
  return <section className="settings-section">{provider.render()}</section>;
}

export function VectorIndexSection() {
  const t = useT();
  const [busy, setBusy] = useState(false);
  return (
    <section className="settings-section">
      <h3>{t('settings.section_vector_index')}</h3>
      <p>{t('settings.vector_index_reverify_hint')}</p>
      <button type="button" disabled={busy} onClick={() => (busy ? undefined : void runReverify(setBusy))}>
        {busy ? t('settings.vector_index_reverifying') : t('settings.vector_index_reverify')}
      </button>
    </section>
  );
}

export function DangerZoneSection() {
  const t = useT();
  const [confirming, setConfirming] = useState(false);
  const [failure, setFailure] = useState<FactoryResetResult | null>(null);
  const title = t('settings.factory_reset').toUpperCase();
  const reset = async () => {
    setFailure(null);
    const result = await runFactoryReset();
    if (result.ok) setConfirming(false);
    else setFailure(result);
  };
  return (
    <section className="settings-section">
      <h3>{t('settings.section_danger_zone').toUpperCase()}</h3>
      <button type="button" className="settings-danger" onClick={() => setConfirming(true)}>
        {title}
      </button>
      {confirming ? (
        <div className="settings-modal__backdrop" onClick={(event) => event.target === event.currentTarget && setConfirming(false)}>
          <div className="settings-modal" role="alertdialog" aria-label={title}>
            <h4>⚠ {title}</h4>
            <p>{t('settings.factory_reset_warning')}</p>
            {failure && !failure.ok ? (
              <p className="settings-modal__failure" role="alert">
                {t('settings.factory_reset_failed', {
                  step: failure.failedStep === 'api-key' ? t('settings.reset_step_api_key') : t('settings.reset_step_settings'),
                })}
              </p>
            ) : null}
            <button type="button" onClick={() => setConfirming(false)}>
              {t('settings.modal_cancel')}
            </button>
            <button type="button" className="settings-danger" onClick={() => void reset()}>
              {t('settings.modal_reset')}
            </button>
          </div>
        </div>
      ) : null}
    </section>
  );
}

export function AboutSection() {
  const t = useT();
  const [facts, setFacts] = useState<{ name: string; version: string } | null>(null);
  useEffect(() => {
    let live = true;
    void Promise.all([appService.name(), appService.version()])
      .then(([name, version]) => live && setFacts({ name, version }))
      .catch((error) => console.error('[Settings] About facts unavailable:', error));
    return () => {
      live = false;
    };
  }, []);
  return (
    <section className="settings-section">
      <h3>{facts?.name ?? 'Quorvantis'}</h3>
      <dl>
        <dt>{t('settings.about_version')}</dt>
        <dd data-testid="about-version">{facts?.version ?? '…'}</dd>
        <dt>{t('settings.about_shell')}</dt>
        <dd>GTK 3</dd>
        <dt>{t('settings.about_webkit')}</dt>
        <dd>4.1</dd>
      </dl>
      <button type="button" onClick={() => void openProductWebsite().catch((error) => console.error('[Settings] open_external failed:', error))}>
        {product_web_address} ↗
      </button>
    </section>
  );
}
