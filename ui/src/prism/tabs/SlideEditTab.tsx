import { Chips } from '../common/Choices';
// The edit tab: the selected slide's layout, background, image and speaker notes, and the deck's
// theme, fonts, size, header, footer and logo.

import { IconButton } from '../common/IconButton';
import { useEffect, useState, type ReactNode } from 'react';
import { compareByLocale, useT, type MessageKey } from '../../i18n';
import { useAppStore } from '../../shell';
import { resolveImageSync, resolveImageUrl } from '../assets/imageResolver';
import { chooseDeckImage, IMAGE_EXTENSIONS, IMAGE_EXTENSIONS_WITH_SVG } from '../common/imageDialog';
import { useDebouncedCallback } from '../common/useDebouncedCallback';
import { usePrismStore, type EditAccordionSection, type SlotPosition } from '../prismStore';
import { generativeSlideLacksImageSlot } from '../surface/renderSlideHtml';
import { resolveThemeAlias, THEMES } from '../surface/themes';
import { LayoutPicker } from './LayoutPicker';
import { listLogoImages, type LogoImage } from './logoFiles';
import {
  setFont,
  setFontScale,
  setLayout,
  setLogo,
  setLogoSize,
  setSlideBackground,
  setSlideBackgroundImage,
  setSlot,
  setSpeakerNotes,
  setTheme,
} from './tabActions';
import { backgroundInput, FONT_CHOICES, FONT_SCALES, IMAGE_MODELS, SLOT_CHOICES, SLOT_POSITIONS, slotChoice } from './tabRules';

const fileName = (path: string) => path.replace(/\\/g, '/').split('/').pop() ?? path;

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="prism-tab-section" aria-label={title}>
      <h3 className="prism-label">{title}</h3>
      {children}
    </section>
  );
}

function Accordion({ id, title, children }: { id: EditAccordionSection; title: string; children: ReactNode }) {
  const open = usePrismStore((s) => s.editAccordion[id]);
  return (
    <section className="prism-tab-section prism-accordion" aria-label={title}>
      <button type="button" className="prism-accordion__head" aria-expanded={open} onClick={() => usePrismStore.getState().setEditAccordion(id, !open)}>
        <span className="prism-label">{title}</span>
        <span aria-hidden="true">{open ? '▾' : '▸'}</span>
      </button>
      {open && children}
    </section>
  );
}

function useResolved(reference: string | undefined): string | undefined {
  const [resolved, setResolved] = useState<{ reference?: string; url?: string }>({});
  useEffect(() => {
    if (!reference || resolveImageSync(reference) !== undefined) return;
    let live = true;
    void resolveImageUrl(reference).then((url) => live && setResolved({ reference, url }));
    return () => {
      live = false;
    };
  }, [reference]);
  const now = resolveImageSync(reference);
  return now ?? (resolved.reference === reference ? resolved.url : undefined);
}

function BackgroundSection() {
  const t = useT();
  const slide = usePrismStore((s) => s.presentation?.slides[s.currentSlideIndex]);
  const [draft, setDraft] = useState(slide?.bgColor ?? '');
  const [seen, setSeen] = useState(slide?.bgColor);
  if (seen !== slide?.bgColor) {
    setSeen(slide?.bgColor);
    setDraft(slide?.bgColor ?? '');
  }
  const type = (value: string) => {
    setDraft(value);
    const input = backgroundInput(value);
    if (input && 'set' in input) setSlideBackground(input.set);
    else if (input) setSlideBackground(null);
  };
  const chooseImage = async () => {
    try {
      const reference = await chooseDeckImage(IMAGE_EXTENSIONS, 'assets', t('prism.editor_background_choose_dialog_title'));
      if (reference) setSlideBackgroundImage(reference);
    } catch (err) {
      console.error('[Vovov] choosing the background image failed:', err);
    }
  };
  return (
    <Section title={t('prism.editor_section_background')}>
      <div className="prism-row">
        <input
          type="color"
          aria-label={t('prism.editor_background_colour')}
          value={/^#[0-9a-fA-F]{6}$/.test(slide?.bgColor ?? '') ? slide?.bgColor : '#111111'}
          onChange={(event) => type(event.target.value)}
        />
        <input
          className="prism-input"
          aria-label={t('prism.editor_background_hex')}
          placeholder="#111111"
          value={draft}
          onChange={(event) => type(event.target.value)}
        />
        {slide?.bgColor && (
          <button type="button" className="prism-button prism-button--quiet" onClick={() => setSlideBackground(null)}>
            {t('prism.editor_background_reset')}
          </button>
        )}
      </div>
      <div className="prism-row">
        {slide?.bgImage ? (
          <>
            <span className="prism-file-name">{fileName(slide.bgImage)}</span>
            <IconButton label={t('prism.editor_background_remove_image')} onClick={() => setSlideBackgroundImage(null)}>
              ✕
            </IconButton>
          </>
        ) : (
          <button type="button" className="prism-button" onClick={() => void chooseImage()}>
            {t('prism.editor_background_choose_image')}
          </button>
        )}
      </div>
    </Section>
  );
}

const scale_keys: Readonly<Record<string, MessageKey>> = {
  xs: 'prism.editor_fonts_size_xs',
  s: 'prism.editor_fonts_size_s',
  m: 'prism.editor_fonts_size_m',
  l: 'prism.editor_fonts_size_l',
  xl: 'prism.editor_fonts_size_xl',
};

function FontsSection() {
  const t = useT();
  const titleFont = usePrismStore((s) => s.titleFont);
  const bodyFont = usePrismStore((s) => s.bodyFont);
  const fontScale = usePrismStore((s) => s.fontScale);
  const select = (which: 'title' | 'body', value: string, label: string) => (
    <label className="prism-field">
      <span>{label}</span>
      <select className="prism-select" value={value} onChange={(event) => setFont(which, event.target.value)}>
        <option value="">{t('prism.editor_fonts_theme_default_option')}</option>
        {FONT_CHOICES.map(([name, family]) => (
          <option key={name} value={family}>
            {name}
          </option>
        ))}
      </select>
    </label>
  );
  return (
    <Accordion id="fonts" title={t('prism.editor_section_fonts')}>
      {select('title', titleFont, t('prism.editor_fonts_title'))}
      {select('body', bodyFont, t('prism.editor_fonts_body'))}
      <Chips
        label={t('prism.editor_fonts_size')}
        options={FONT_SCALES.map((scale) => [scale, t(scale_keys[scale] ?? 'prism.editor_fonts_size_m')] as const)}
        value={fontScale}
        onChoose={setFontScale}
      />
    </Accordion>
  );
}

const slot_keys: Readonly<Record<string, MessageKey>> = {
  slide_no: 'prism.editor_position_slide_no',
  date: 'prism.editor_position_date',
  logo: 'prism.editor_position_logo',
  custom: 'prism.editor_position_custom',
};
const empty_keys: Readonly<Record<SlotPosition, MessageKey>> = {
  leading: 'prism.editor_position_empty_left',
  middle: 'prism.editor_position_empty_middle',
  trailing: 'prism.editor_position_empty_right',
};

function SlotRow({ area, position }: { area: 'header' | 'footer'; position: SlotPosition }) {
  const t = useT();
  const field = `${area}${position.charAt(0).toUpperCase()}${position.slice(1)}` as 'headerLeading';
  const value = usePrismStore((s) => s[field]);
  const choice = slotChoice(value);
  return (
    <div className="prism-row">
      <select
        className="prism-select"
        aria-label={t(empty_keys[position])}
        value={choice}
        onChange={(event) => setSlot(area, position, event.target.value === 'custom' ? 'custom:' : event.target.value)}
      >
        {SLOT_CHOICES.map((id) => (
          <option key={id} value={id}>
            {t(id === 'empty' ? empty_keys[position] : (slot_keys[id] ?? empty_keys[position]))}
          </option>
        ))}
      </select>
      {choice === 'custom' && (
        <input
          className="prism-input"
          aria-label={t('prism.editor_position_custom_text')}
          value={value.slice('custom:'.length)}
          onChange={(event) => setSlot(area, position, `custom:${event.target.value}`)}
        />
      )}
    </div>
  );
}

function LogoSection() {
  const t = useT();
  const vaultPath = useAppStore((s) => s.vaultPath);
  const logoPath = usePrismStore((s) => s.logoPath);
  const logoSize = usePrismStore((s) => s.logoSize);
  const preview = useResolved(logoPath || undefined);
  const [gallery, setGallery] = useState<LogoImage[] | null>(null);
  const reload = () => {
    if (!vaultPath) return setGallery([]);
    void listLogoImages(vaultPath, compareByLocale, setGallery);
  };
  const select = async () => {
    try {
      const reference = await chooseDeckImage(IMAGE_EXTENSIONS_WITH_SVG, 'logo');
      if (!reference) return;
      setLogo(reference);
      setGallery(null);
    } catch (err) {
      console.error('[Vovov] copying the logo failed:', err);
    }
  };
  return (
    <Accordion id="logo" title={t('prism.editor_section_logo')}>
      <div className="prism-logo-preview">{preview ? <img src={preview} alt={fileName(logoPath)} /> : <span>{t('prism.editor_logo_no_logo')}</span>}</div>
      <div className="prism-row">
        <button type="button" className="prism-button" onClick={() => (gallery ? setGallery(null) : reload())}>
          {t('prism.editor_logo_select')}
        </button>
        <button type="button" className="prism-button prism-button--quiet" disabled={!logoPath} onClick={() => setLogo('')}>
          {t('prism.editor_logo_remove')}
        </button>
      </div>
      {gallery && (
        <div className="prism-logo-gallery">
          <button type="button" className="prism-button" onClick={() => void select()}>
            {t('prism.editor_logo_select_image')}
          </button>
          <div className="prism-logo-gallery__grid">
            {gallery.map((logo) => (
              <button
                key={logo.reference}
                type="button"
                className={logo.reference === logoPath ? 'is-current' : ''}
                title={logo.name}
                onClick={() => setLogo(logo.reference)}
              >
                {logo.url ? <img src={logo.url} alt={logo.name} /> : <span>{logo.name}</span>}
              </button>
            ))}
          </div>
        </div>
      )}
      {logoPath && (
        <>
          <span className="prism-file-name">{fileName(logoPath)}</span>
          <label className="prism-slider">
            <span>{t('prism.editor_logo_size', { size: logoSize.toFixed(1) })}</span>
            <input type="range" min={0.5} max={2} step={0.1} value={logoSize} onChange={(event) => setLogoSize(Number(event.target.value))} />
          </label>
        </>
      )}
    </Accordion>
  );
}

const model_keys: Readonly<Record<string, readonly [MessageKey, MessageKey]>> = {
  draft: ['prism.editor_image_model_draft', 'prism.editor_image_model_draft_sub'],
  artistic: ['prism.editor_image_model_artistic', 'prism.editor_image_model_artistic_sub'],
  corporate: ['prism.editor_image_model_corporate', 'prism.editor_image_model_corporate_sub'],
};

function ImageSection() {
  const t = useT();
  const slide = usePrismStore((s) => s.presentation?.slides[s.currentSlideIndex]);
  const imageStyle = usePrismStore((s) => s.imageStyle);
  const image = slide?.image && slide.image !== 'none' ? slide.image : undefined;
  const url = useResolved(image);
  return (
    <Section title={t('prism.editor_section_image')}>
      {image ? (
        <div className="prism-image-preview">{url ? <img src={url} alt={fileName(image)} /> : <span>{fileName(image)}</span>}</div>
      ) : (
        <p className="prism-muted">{t('prism.editor_image_no_image')}</p>
      )}
      {slide?.imagePrompt && (
        <p className="prism-muted">
          {t('prism.editor_image_prompt_label')} {slide.imagePrompt}
        </p>
      )}
      {slide && generativeSlideLacksImageSlot(slide) && <p className="prism-warning">{t('prism.editor_image_generative_no_slot')}</p>}
      <span className="prism-label">{t('prism.editor_section_image_model')}</span>
      <Chips
        label={t('prism.editor_section_image_model')}
        chipClass="prism-chip--two"
        options={IMAGE_MODELS.map((model) => [
          model,
          <>
            <span>{t(model_keys[model]![0])}</span>
            <small>{t(model_keys[model]![1])}</small>
          </>,
        ])}
        value={imageStyle}
        onChoose={(model) => usePrismStore.getState().setImageStyle(model)}
      />
    </Section>
  );
}

function NotesSection() {
  const t = useT();
  const index = usePrismStore((s) => s.currentSlideIndex);
  const notes = usePrismStore((s) => s.presentation?.slides[s.currentSlideIndex]?.speakerNotes ?? '');
  const [draft, setDraft] = useState(notes);
  const [seen, setSeen] = useState({ index, notes });
  const write = useDebouncedCallback<{ index: number; notes: string }>(({ index: slide, notes: text }) => setSpeakerNotes(slide, text), 400);
  if (seen.index !== index || seen.notes !== notes) {
    setSeen({ index, notes });
    setDraft(notes);
  }
  return (
    <Section title={t('prism.editor_section_speaker_notes')}>
      <textarea
        className="prism-textarea"
        rows={5}
        aria-label={t('prism.editor_section_speaker_notes')}
        placeholder={t('prism.editor_speaker_notes_placeholder')}
        value={draft}
        onChange={(event) => {
          setDraft(event.target.value);
          write.call({ index, notes: event.target.value });
        }}
        onBlur={write.flush}
      />
    </Section>
  );
}

export function SlideEditTab() {
  const t = useT();
  const slide = usePrismStore((s) => s.presentation?.slides[s.currentSlideIndex]);
  const theme = usePrismStore((s) => resolveThemeAlias(s.currentTheme));
  if (!slide) return <p className="prism-empty">{t('prism.editor_no_slide_selected')}</p>;
  return (
    <div className="prism-tab">
      <Section title={t('prism.editor_section_layout')}>
        <LayoutPicker current={slide.layout} onChoose={setLayout} />
      </Section>
      <Section title={t('prism.editor_section_theme')}>
        <div className="prism-theme-buttons">
          {Object.values(THEMES).map((option) => (
            <button
              key={option.id}
              type="button"
              className={`prism-theme-button${theme === option.id ? ' is-active' : ''}`}
              aria-pressed={theme === option.id}
              onClick={() => setTheme(option.id)}
            >
              <span className="prism-swatches" aria-hidden="true">
                <span style={{ background: option.colors.slideBg }} />
                <span style={{ background: option.colors.slideText }} />
                <span style={{ background: option.colors.slideAccent }} />
              </span>
              {option.name}
            </button>
          ))}
        </div>
      </Section>
      <BackgroundSection />
      <FontsSection />
      <Accordion id="header" title={t('prism.editor_section_header')}>
        {SLOT_POSITIONS.map((position) => (
          <SlotRow key={position} area="header" position={position} />
        ))}
      </Accordion>
      <Accordion id="footer" title={t('prism.editor_section_footer')}>
        {SLOT_POSITIONS.map((position) => (
          <SlotRow key={position} area="footer" position={position} />
        ))}
      </Accordion>
      <LogoSection />
      <ImageSection />
      <NotesSection />
    </div>
  );
}
