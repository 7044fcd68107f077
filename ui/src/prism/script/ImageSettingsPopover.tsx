// The image-settings popover of a preview's settings button: it writes the slide's image
// directives through the editor, so each choice is one step of the editor's own undo history.

import type { EditorView } from '@codemirror/view';
import { useCallback, useReducer, useRef, useState } from 'react';
import { Chips } from '../common/Choices';
import { useT, type MessageKey } from '../../i18n';
import { useDismiss } from '../common/useDismiss';
import { usePrismStore } from '../prismStore';
import { alignValue, findImageTarget, IMAGE_FILTERS, readImageSettings, removeVideoDirective, writeImageSetting, type ImageTarget } from './imageSettings';
import type { ImageSettingsRequest } from './scriptDecorations';
import { minimalChange } from './scriptSync';
import { useScriptUiStore } from './scriptUiStore';

const filter_keys: Readonly<Record<string, MessageKey>> = {
  none: 'prism.image_settings_filter_none',
  grayscale: 'prism.image_settings_filter_grayscale',
  sepia: 'prism.image_settings_filter_sepia',
  blur: 'prism.image_settings_filter_blur',
  brighten: 'prism.image_settings_filter_brighten',
  darken: 'prism.image_settings_filter_darken',
  contrast: 'prism.image_settings_filter_contrast',
  saturate: 'prism.image_settings_filter_saturate',
  invert: 'prism.image_settings_filter_invert',
};

function Choices<V extends string>({
  title,
  value,
  options,
  onChoose,
}: {
  title: string;
  value: V;
  options: ReadonlyArray<readonly [V, string]>;
  onChoose: (value: V) => void;
}) {
  return (
    <div className="prism-popover__section">
      <span className="prism-label">{title}</span>
      <Chips label={title} options={options} value={value} onChoose={onChoose} />
    </div>
  );
}

function TextSetting({ label, placeholder, value, onSave }: { label: string; placeholder: string; value: string; onSave: (value: string) => void }) {
  const [draft, setDraft] = useState(value);
  const [seen, setSeen] = useState(value);
  if (seen !== value) {
    setSeen(value);
    setDraft(value);
  }
  return (
    <input
      className="prism-input"
      aria-label={label}
      placeholder={placeholder}
      value={draft}
      onChange={(event) => setDraft(event.target.value)}
      onBlur={() => draft !== value && onSave(draft)}
      onKeyDown={(event) => {
        if (event.key === 'Enter' && !event.nativeEvent.isComposing) onSave(draft);
        if (event.key === 'Escape') {
          event.stopPropagation();
          setDraft(value);
        }
      }}
    />
  );
}

export function ImageSettingsPopover({ request, view }: { request: ImageSettingsRequest; view: EditorView }) {
  const t = useT();
  const ref = useRef<HTMLDivElement>(null);
  const [, refresh] = useReducer((n: number) => n + 1, 0);
  const close = useCallback(() => useScriptUiStore.getState().closePopover(), []);
  useDismiss(ref, true, close);
  const text = view.state.doc.toString();
  const target: ImageTarget | null = findImageTarget(text, request.imagePath, { from: request.imageCommentFrom, to: request.imageCommentTo });
  if (!target) return null;
  const settings = readImageSettings(text, target);

  const apply = (next: string) => {
    const change = minimalChange(view.state.doc.toString(), next);
    if (change) view.dispatch({ changes: change, userEvent: 'input.format' });
    refresh();
  };
  const write = (key: string, value: string) => {
    const current = view.state.doc.toString();
    const fresh = findImageTarget(current, request.imagePath, { from: request.imageCommentFrom, to: request.imageCommentTo });
    if (fresh) apply(writeImageSetting(current, fresh, key, value));
  };
  const openMedia = () => {
    close();
    usePrismStore.getState().setShowMediaPanel(true);
  };
  const left = Math.max(8, Math.min(request.x + 8, window.innerWidth - 238));
  const top = Math.max(8, Math.min(request.y - 60, window.innerHeight - 488));

  return (
    <div ref={ref} className="prism-popover" role="dialog" aria-label={t('prism.script_editor_image_settings_title')} style={{ left, top }}>
      {target.kind === 'video' && (
        <div className="prism-popover__section">
          <span className="prism-label">{t('prism.image_settings_section_video')}</span>
          <div className="prism-chips">
            <button type="button" className="prism-chip" onClick={() => apply(removeVideoDirective(view.state.doc.toString(), target))}>
              {t('prism.image_settings_remove_video')}
            </button>
            <button type="button" className="prism-chip" onClick={openMedia}>
              {t('prism.image_settings_open_media_panel')}
            </button>
          </div>
        </div>
      )}
      <div className="prism-popover__section">
        <span className="prism-label">{t('prism.image_settings_section_change_image')}</span>
        <button type="button" className="prism-chip" onClick={openMedia}>
          {t('prism.image_settings_open_media_panel')}
        </button>
      </div>
      <Choices
        title={t('prism.image_settings_section_size')}
        value={settings.fit}
        options={[
          ['cover', t('prism.image_settings_fit_cover')],
          ['contain', t('prism.image_settings_fit_contain')],
        ]}
        onChoose={(fit) => write('image-fit', fit)}
      />
      <Choices
        title={t('prism.image_settings_section_horizontal')}
        value={settings.alignH}
        options={[
          ['center', t('prism.image_settings_align_center')],
          ['left', t('prism.image_settings_align_left')],
          ['right', t('prism.image_settings_align_right')],
        ]}
        onChoose={(h) => write('image-align', alignValue(h, settings.alignV))}
      />
      <Choices
        title={t('prism.image_settings_section_vertical')}
        value={settings.alignV}
        options={[
          ['center', t('prism.image_settings_align_center')],
          ['top', t('prism.image_settings_align_top')],
          ['bottom', t('prism.image_settings_align_bottom')],
        ]}
        onChoose={(v) => write('image-align', alignValue(settings.alignH, v))}
      />
      <Choices
        title={t('prism.image_settings_section_order')}
        value={settings.order}
        options={[
          ['content', t('prism.image_settings_order_content')],
          ['background', t('prism.image_settings_order_background')],
        ]}
        onChoose={(order) => write('image-order', order)}
      />
      <div className="prism-popover__section">
        <span className="prism-label">{t('prism.image_settings_section_style')}</span>
        <select
          className="prism-select"
          aria-label={t('prism.image_settings_section_style')}
          value={settings.filter}
          onChange={(event) => write('image-filter', event.target.value)}
        >
          {IMAGE_FILTERS.map(([id, value]) => (
            <option key={id} value={value}>
              {t(filter_keys[id] ?? 'prism.image_settings_filter_none')}
            </option>
          ))}
        </select>
        <label className="prism-slider">
          <span>{t('prism.image_settings_opacity', { percent: Math.round(settings.opacity * 100) })}</span>
          <input
            type="range"
            min={0.1}
            max={1}
            step={0.05}
            value={settings.opacity}
            onChange={(event) => write('image-opacity', String(Number(event.target.value)))}
          />
        </label>
      </div>
      <div className="prism-popover__section">
        <span className="prism-label">{t('prism.image_settings_section_descriptions')}</span>
        <TextSetting
          label={t('prism.image_settings_title_placeholder')}
          placeholder={t('prism.image_settings_title_placeholder')}
          value={settings.title}
          onSave={(value) => write('image-title', value)}
        />
        <TextSetting
          label={t('prism.image_settings_alt_placeholder')}
          placeholder={t('prism.image_settings_alt_placeholder')}
          value={settings.alt}
          onSave={(value) => write('image-alt', value)}
        />
      </div>
    </div>
  );
}
