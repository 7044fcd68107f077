// The middle column: the stage toolbar over the current slide (or the light table), the quick
// picker for a new slide and the media drawer sliding over the right side.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useT } from '../../i18n';
import { IconButton } from '../common/IconButton';
import { MediaDrawer } from '../drawer/MediaDrawer';
import { usePrismStore } from '../prismStore';
import { SlideView } from '../surface/SlideView';
import { SLIDE_HEIGHT, SLIDE_WIDTH } from '../surface/themes';
import { requestPresent } from './editorKeys';
import { useEditorViewStore } from './editorViewStore';
import { LayoutQuickPicker } from './LayoutQuickPicker';
import { LightTable } from './LightTable';
import { aiImageMessage, clickedText, removeSlideImages, stageClickLine } from './stageRules';
import { useWheelZoom } from './useWheelZoom';

function StageToolbar() {
  const t = useT();
  const editorState = usePrismStore((s) => s.editorState);
  const zoom = usePrismStore((s) => s.stageZoom);
  const showMedia = usePrismStore((s) => s.showMediaPanel);
  const current = usePrismStore((s) => s.currentSlideIndex);
  const picker = useEditorViewStore((s) => s.quickPickerAfter);
  const lightTable = editorState === 'light-table';
  const store = usePrismStore.getState;
  return (
    <div className="prism-stage-toolbar" role="toolbar" aria-label={t('prism.stage_section_label')}>
      <span className="prism-column-header prism-column-header--inline">
        {lightTable ? t('prism.stage_section_label_light_table') : t('prism.stage_section_label')}
      </span>
      <span className="prism-topbar__spacer" />
      <IconButton
        label={t('prism.stage_add_slide')}
        active={picker !== null}
        onClick={() => (picker !== null ? useEditorViewStore.getState().closeQuickPicker() : useEditorViewStore.getState().openQuickPicker(current))}
      >
        ＋
      </IconButton>
      <IconButton label={t('prism.script_toolbar_media')} pressed={showMedia} onClick={() => store().setShowMediaPanel(!showMedia)}>
        ▣
      </IconButton>
      <IconButton label={t('prism.stage_zoom_out')} onClick={() => store().setStageZoom(zoom - 10)}>
        −
      </IconButton>
      <button type="button" className="prism-zoom" title={t('prism.stage_zoom_reset')} onClick={() => store().setStageZoom(100)}>
        {zoom}%
      </button>
      <IconButton label={t('prism.stage_zoom_in')} onClick={() => store().setStageZoom(zoom + 10)}>
        ＋
      </IconButton>
      <IconButton label={t('prism.stage_light_table')} pressed={lightTable} onClick={() => store().setEditorState(lightTable ? 'full-editor' : 'light-table')}>
        ▤
      </IconButton>
      <button type="button" className="prism-button prism-button--primary" onClick={requestPresent}>
        ▶ {t('prism.stage_present')}
      </button>
    </div>
  );
}

function ImageOverlay({ slideIndex }: { slideIndex: number }) {
  const t = useT();
  const slide = usePrismStore((s) => s.presentation?.slides[slideIndex]);
  if (!slide?.image || slide.image === 'none') return null;
  const remove = () => {
    const store = usePrismStore.getState();
    const next = removeSlideImages(store.scriptContent, slideIndex);
    if (next === store.scriptContent) return;
    store.pushUndo();
    store.setScriptContent(next);
  };
  const regenerate = () => {
    const message = aiImageMessage(slideIndex + 1, slide.title, slide.imagePrompt ?? slide.title);
    window.dispatchEvent(new CustomEvent('prism:ai-image-request', { detail: { message, slideIndex } }));
  };
  return (
    <div className="prism-stage__overlay">
      <button type="button" className="prism-button" onClick={remove}>
        {t('prism.stage_image_remove')}
      </button>
      <button type="button" className="prism-button" onClick={regenerate}>
        {t('prism.stage_image_regenerate')}
      </button>
    </div>
  );
}

function StageCanvas() {
  const t = useT();
  const presentation = usePrismStore((s) => s.presentation);
  const current = usePrismStore((s) => s.currentSlideIndex);
  const theme = usePrismStore((s) => s.currentTheme);
  const zoom = usePrismStore((s) => s.stageZoom);
  const area = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const onWheel = useWheelZoom();
  useEffect(() => {
    if (usePrismStore.getState().stageZoom !== 100) usePrismStore.getState().setStageZoom(100);
  }, []);
  useLayoutEffect(() => {
    const element = area.current;
    if (!element) return;
    const measure = () => setSize({ width: element.clientWidth, height: element.clientHeight });
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(element);
    return () => observer?.disconnect();
  }, []);
  const slides = presentation?.slides ?? [];
  const index = Math.min(current, Math.max(0, slides.length - 1));
  const slide = slides[index];
  const fit = size.width > 0 && size.height > 0 ? Math.min((size.width - 48) / SLIDE_WIDTH, (size.height - 48) / SLIDE_HEIGHT) : 0;
  const scale = Math.max(0, fit) * (zoom / 100);

  const onClick = (event: React.MouseEvent) => {
    const target = event.target as HTMLElement;
    if (target.closest('[data-slot-idx]')) return;
    const clicked = clickedText(target);
    if (!clicked) return;
    const line = stageClickLine(usePrismStore.getState().scriptContent, index, clicked);
    if (line !== null) usePrismStore.getState().setScriptScrollTarget(line);
  };

  return (
    <div className="prism-stage">
      <div className={`prism-stage__area${zoom > 100 ? ' is-zoomed' : ''}`} ref={area} onWheel={onWheel}>
        {!slide ? (
          <p className="prism-empty">{t('prism.stage_no_slides')}</p>
        ) : (
          scale > 0 && (
            <div className="prism-stage__frame" style={{ width: SLIDE_WIDTH * scale, height: SLIDE_HEIGHT * scale }} data-testid="prism-stage">
              <div className="prism-stage__canvas" style={{ width: SLIDE_WIDTH, height: SLIDE_HEIGHT, transform: `scale(${scale})` }} onClick={onClick}>
                <SlideView slide={slide} themeId={theme} />
              </div>
              <ImageOverlay slideIndex={index} />
            </div>
          )
        )}
      </div>
      <div className="prism-stage__nav">
        <IconButton label={t('prism.stage_previous')} disabled={index <= 0} onClick={() => usePrismStore.getState().prevSlide()}>
          ‹
        </IconButton>
        <span data-testid="prism-stage-count">
          {slides.length === 0 ? 0 : index + 1} / {slides.length}
        </span>
        <IconButton label={t('prism.stage_next')} disabled={index >= slides.length - 1} onClick={() => usePrismStore.getState().nextSlide()}>
          ›
        </IconButton>
      </div>
    </div>
  );
}

export function StageView() {
  const editorState = usePrismStore((s) => s.editorState);
  const showMedia = usePrismStore((s) => s.showMediaPanel);
  return (
    <section className="prism-editor__stage">
      <StageToolbar />
      {editorState === 'light-table' ? <LightTable /> : <StageCanvas />}
      <LayoutQuickPicker />
      {showMedia && <MediaDrawer />}
    </section>
  );
}
