// The three ways into a generated deck: the prompt dialog, the paste dialog (also fed by the
// note picker) and the note picker. Each hands its config to the store's `startGenerating`.

import { useEffect, useMemo, useState } from 'react';
import { compareByLocale, useT } from '../../i18n';
import { useAppStore } from '../../shell';
import { PrismDialog } from '../common/PrismDialog';
import { usePrismStore } from '../prismStore';
import { THEMES } from '../surface/themes';
import {
  CONTENT_MODE_ICONS,
  CONTENT_MODE_SLIDE_COUNTS,
  CONTENT_MODES,
  CREATE_LANGUAGES,
  default_create_options,
  IMAGE_STYLES,
  pasteConfig,
  promptConfig,
  SLIDE_COUNTS,
  type ContentMode,
  type CreateOptions,
} from './createConfig';
import { useHomeStore, type PasteMode } from './homeStore';
import { listVaultNotes, pickNotes, readNote, type NoteRow } from './notePicker';

const image_style_keys = {
  photo: 'prism.image_style_photo',
  illustration: 'prism.image_style_illustration',
  none: 'prism.image_style_none',
} as const;

function OptionsPanel({ options, onChange }: { options: CreateOptions; onChange: (next: CreateOptions) => void }) {
  const t = useT();
  return (
    <div className="prism-options">
      <label>
        <span>{t('prism.create_modal_pages_label')}</span>
        <select className="prism-select" value={options.slideCount} onChange={(event) => onChange({ ...options, slideCount: Number(event.target.value) })}>
          {SLIDE_COUNTS.map((count) => (
            <option key={count} value={count}>
              {count}
            </option>
          ))}
        </select>
      </label>
      <label>
        <span>{t('prism.create_modal_theme_label')}</span>
        <select className="prism-select" value={options.theme} onChange={(event) => onChange({ ...options, theme: event.target.value })}>
          {Object.values(THEMES).map((theme) => (
            <option key={theme.id} value={theme.id}>
              {theme.name}
            </option>
          ))}
        </select>
      </label>
      <label>
        <span>{t('prism.create_modal_images_label')}</span>
        <select
          className="prism-select"
          value={options.imageStyle}
          onChange={(event) => onChange({ ...options, imageStyle: event.target.value as CreateOptions['imageStyle'] })}
        >
          {IMAGE_STYLES.map((style) => (
            <option key={style} value={style}>
              {t(image_style_keys[style])}
            </option>
          ))}
        </select>
      </label>
      <label>
        <span>{t('prism.create_modal_language_label')}</span>
        <select className="prism-select" value={options.lang} onChange={(event) => onChange({ ...options, lang: event.target.value })}>
          {CREATE_LANGUAGES.map((lang) => (
            <option key={lang} value={lang}>
              {lang === 'auto' ? t('prism.lang_auto') : lang}
            </option>
          ))}
        </select>
      </label>
    </div>
  );
}

export function CreateDeckDialog() {
  const t = useT();
  const closeDialog = useHomeStore((s) => s.closeDialog);
  const openDialog = useHomeStore((s) => s.openDialog);
  const [prompt, setPrompt] = useState('');
  const [showOptions, setShowOptions] = useState(false);
  const [options, setOptions] = useState<CreateOptions>(default_create_options);
  const generate = () => {
    const config = promptConfig(prompt, options);
    if (!config) return;
    closeDialog();
    usePrismStore.getState().startGenerating(config);
  };
  return (
    <PrismDialog title={t('prism.create_modal_title')} onClose={closeDialog} wide>
      <textarea
        className="prism-textarea"
        rows={5}
        autoFocus
        aria-label={t('prism.create_modal_title')}
        placeholder={t('prism.create_modal_placeholder')}
        value={prompt}
        onChange={(event) => setPrompt(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && (event.metaKey || event.ctrlKey)) {
            event.preventDefault();
            generate();
          }
        }}
      />
      <button type="button" className="prism-link-button" aria-expanded={showOptions} onClick={() => setShowOptions(!showOptions)}>
        {t('prism.create_modal_options_toggle')}
      </button>
      {showOptions && <OptionsPanel options={options} onChange={setOptions} />}
      <div className="prism-dialog__actions">
        <button type="button" className="prism-button prism-button--primary" disabled={prompt.trim() === ''} onClick={generate}>
          {t('prism.create_modal_generate_button')}
        </button>
      </div>
      <div className="prism-divider">{t('prism.create_modal_divider_or')}</div>
      <button
        type="button"
        className="prism-button prism-button--quiet prism-button--block"
        onClick={() => openDialog({ kind: 'paste', text: '', mode: 'paste_text' })}
      >
        {t('prism.create_modal_paste_button')}
      </button>
    </PrismDialog>
  );
}

const content_mode_keys = {
  keep_as_is: ['prism.paste_modal_mode_keep_as_is_label', 'prism.paste_modal_mode_keep_as_is_desc'],
  deep_generate: ['prism.paste_modal_mode_deep_generate_label', 'prism.paste_modal_mode_deep_generate_desc'],
  summarize: ['prism.paste_modal_mode_summarize_label', 'prism.paste_modal_mode_summarize_desc'],
} as const;

export function PasteTextDialog({ initialText, mode }: { initialText: string; mode: PasteMode }) {
  const t = useT();
  const closeDialog = useHomeStore((s) => s.closeDialog);
  const [text, setText] = useState(initialText);
  const [contentMode, setContentMode] = useState<ContentMode>('deep_generate');
  const [options, setOptions] = useState<CreateOptions>({ ...default_create_options, slideCount: CONTENT_MODE_SLIDE_COUNTS.deep_generate });
  const [showOptions, setShowOptions] = useState(false);
  const generate = () => {
    const config = pasteConfig(text, mode, contentMode, options);
    if (!config) return;
    closeDialog();
    usePrismStore.getState().startGenerating(config);
  };
  return (
    <PrismDialog title={t('prism.paste_modal_title')} onClose={closeDialog} wide>
      <textarea
        className="prism-textarea"
        rows={8}
        autoFocus
        aria-label={t('prism.paste_modal_title')}
        placeholder={t('prism.paste_modal_placeholder')}
        value={text}
        onChange={(event) => setText(event.target.value)}
      />
      <p className="prism-dialog__question">{t('prism.paste_modal_mode_question')}</p>
      <div className="prism-modes" role="radiogroup" aria-label={t('prism.paste_modal_mode_question')}>
        {CONTENT_MODES.map((id) => (
          <button
            key={id}
            type="button"
            role="radio"
            aria-checked={contentMode === id}
            className={`prism-mode${contentMode === id ? ' is-active' : ''}`}
            onClick={() => {
              setContentMode(id);
              setOptions({ ...options, slideCount: CONTENT_MODE_SLIDE_COUNTS[id] });
            }}
          >
            <span aria-hidden="true">{CONTENT_MODE_ICONS[id]}</span>
            <strong>{t(content_mode_keys[id][0])}</strong>
            <span>{t(content_mode_keys[id][1])}</span>
          </button>
        ))}
      </div>
      <button type="button" className="prism-link-button" aria-expanded={showOptions} onClick={() => setShowOptions(!showOptions)}>
        {t('prism.create_modal_options_toggle')}
      </button>
      {showOptions && <OptionsPanel options={options} onChange={setOptions} />}
      <div className="prism-dialog__actions">
        <button type="button" className="prism-button prism-button--primary" disabled={text.trim() === ''} onClick={generate}>
          {t('prism.create_modal_generate_button')}
        </button>
      </div>
    </PrismDialog>
  );
}

export function NotePickerDialog() {
  const t = useT();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const closeDialog = useHomeStore((s) => s.closeDialog);
  const openDialog = useHomeStore((s) => s.openDialog);
  const [rows, setRows] = useState<NoteRow[] | null>(null);
  const [query, setQuery] = useState('');
  useEffect(() => {
    let live = true;
    if (vaultPath) void listVaultNotes(vaultPath, compareByLocale).then((found) => live && setRows(found));
    else setRows([]);
    return () => {
      live = false;
    };
  }, [vaultPath]);
  const picked = useMemo(() => pickNotes(rows ?? [], query), [rows, query]);
  const choose = (row: NoteRow) => {
    void readNote(row.path)
      .then((text) => openDialog({ kind: 'paste', text, mode: 'from_notes' }))
      .catch((err: unknown) => console.error('[Vovov] reading the note failed:', err));
  };
  return (
    <PrismDialog title={t('prism.note_picker_title')} onClose={closeDialog} wide>
      <input
        className="prism-input"
        type="search"
        autoFocus
        aria-label={t('prism.note_picker_search_placeholder')}
        placeholder={t('prism.note_picker_search_placeholder')}
        value={query}
        onChange={(event) => setQuery(event.target.value)}
      />
      <ul className="prism-note-list">
        {rows === null && <li className="prism-empty">{t('prism.home_scanning_vault')}</li>}
        {rows !== null && picked.shown.length === 0 && <li className="prism-empty">{t('prism.note_picker_empty')}</li>}
        {picked.shown.map((row) => (
          <li key={row.path}>
            <button type="button" className="prism-note-row" onClick={() => choose(row)}>
              <span className="prism-note-row__name">{row.name}</span>
              {row.folder && <span className="prism-note-row__folder">{row.folder}</span>}
            </button>
          </li>
        ))}
        {picked.more > 0 && <li className="prism-note-list__more">{t('prism.note_picker_more_results', { count: picked.more })}</li>}
      </ul>
    </PrismDialog>
  );
}
