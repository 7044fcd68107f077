// The light table: every slide as a card in the zoom's column count, dragged into a new place
// after 8 pixels of movement, with a context menu of slide operations and a tile that adds a
// slide after the last. Every operation is one undo point of the store's history.

import { DndContext, PointerSensor, closestCenter, useSensor, useSensors, type DragEndEvent } from '@dnd-kit/core';
import { SortableContext, rectSortingStrategy, useSortable } from '@dnd-kit/sortable';
import { useCallback, useRef, useState } from 'react';
import { useT } from '../../i18n';
import { useDismiss } from '../common/useDismiss';
import type { Slide } from '../deck/types';
import { DeckThumbnail } from '../panel/DeckThumbnail';
import { usePrismStore } from '../prismStore';
import { useEditorViewStore } from './editorViewStore';
import { deleteSlide, duplicateSlide, lightTableColumns, moveSlide, moveSlideDown, moveSlideUp, type SlideEdit } from './lightTable';
import { useWheelZoom } from './useWheelZoom';

/** Applies a light-table edit with exactly one undo point; a refused edit records none. */
export function applySlideEdit(edit: (text: string) => SlideEdit | null): boolean {
  const store = usePrismStore.getState();
  const result = edit(store.scriptContent);
  if (!result || result.text === store.scriptContent) return false;
  store.pushUndo();
  store.setScriptContent(result.text);
  store.setCurrentSlideIndex(result.select);
  return true;
}

const card_id = (index: number) => `slide-${index}`;
const no_slides: Slide[] = [];

function LightTableCard({ slide, theme, current, onMenu }: { slide: Slide; theme: string; current: boolean; onMenu: (x: number, y: number) => void }) {
  const t = useT();
  const { attributes, listeners, setNodeRef, transform, transition, isDragging } = useSortable({ id: card_id(slide.index) });
  const style = {
    transform: transform ? `translate3d(${Math.round(transform.x)}px, ${Math.round(transform.y)}px, 0)` : undefined,
    transition,
    zIndex: isDragging ? 2 : undefined,
  };
  return (
    <div
      ref={setNodeRef}
      style={style}
      className={`prism-lt-card${current ? ' is-current' : ''}${isDragging ? ' is-dragging' : ''}`}
      data-testid="prism-lt-card"
      data-slide={slide.index + 1}
      aria-label={t('prism.light_table_card', { n: slide.index + 1 })}
      {...attributes}
      {...listeners}
      onClick={() => {
        usePrismStore.getState().setCurrentSlideIndex(slide.index);
        usePrismStore.getState().setEditorState('full-editor');
      }}
      onContextMenu={(event) => {
        event.preventDefault();
        onMenu(event.clientX, event.clientY);
      }}
    >
      <DeckThumbnail slide={slide} themeId={theme} />
      <span className="prism-lt-card__number">{slide.index + 1}</span>
    </div>
  );
}

function CardMenu({ slide, count, x, y, onClose }: { slide: number; count: number; x: number; y: number; onClose: () => void }) {
  const t = useT();
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(ref, true, onClose);
  const run = (edit: (text: string) => SlideEdit | null) => () => {
    onClose();
    applySlideEdit(edit);
  };
  return (
    <div ref={ref} className="prism-menu" role="menu" style={{ left: Math.min(x, window.innerWidth - 220), top: Math.min(y, window.innerHeight - 180) }}>
      <button type="button" role="menuitem" onClick={run((text) => duplicateSlide(text, slide))}>
        {t('prism.light_table_duplicate')}
      </button>
      <button type="button" role="menuitem" disabled={slide === 0} onClick={run((text) => moveSlideUp(text, slide))}>
        {t('prism.light_table_move_up')}
      </button>
      <button type="button" role="menuitem" disabled={slide >= count - 1} onClick={run((text) => moveSlideDown(text, slide))}>
        {t('prism.light_table_move_down')}
      </button>
      <button type="button" role="menuitem" className="is-danger" disabled={count <= 1} onClick={run((text) => deleteSlide(text, slide))}>
        {t('prism.light_table_delete')}
      </button>
    </div>
  );
}

export function LightTable() {
  const t = useT();
  const slides = usePrismStore((s) => s.presentation?.slides ?? no_slides);
  const current = usePrismStore((s) => s.currentSlideIndex);
  const theme = usePrismStore((s) => s.currentTheme);
  const zoom = usePrismStore((s) => s.stageZoom);
  const [menu, setMenu] = useState<{ slide: number; x: number; y: number } | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const onWheel = useWheelZoom();
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 8 } }));
  const onDragEnd = (event: DragEndEvent) => {
    if (!event.over || event.active.id === event.over.id) return;
    const from = Number(String(event.active.id).slice('slide-'.length));
    const to = Number(String(event.over.id).slice('slide-'.length));
    applySlideEdit((text) => moveSlide(text, from, to));
  };
  return (
    <div className="prism-light-table" onWheel={onWheel} data-testid="prism-light-table">
      <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
        <SortableContext items={slides.map((slide) => card_id(slide.index))} strategy={rectSortingStrategy}>
          <div className="prism-lt-grid" style={{ gridTemplateColumns: `repeat(${lightTableColumns(zoom)}, minmax(0, 1fr))` }}>
            {slides.map((slide) => (
              <LightTableCard
                key={slide.index}
                slide={slide}
                theme={theme}
                current={slide.index === current}
                onMenu={(x, y) => setMenu({ slide: slide.index, x, y })}
              />
            ))}
            <button type="button" className="prism-lt-add" onClick={() => useEditorViewStore.getState().openQuickPicker(Math.max(0, slides.length - 1))}>
              ＋ {t('prism.stage_add_slide')}
            </button>
          </div>
        </SortableContext>
      </DndContext>
      {menu && <CardMenu slide={menu.slide} count={slides.length} x={menu.x} y={menu.y} onClose={closeMenu} />}
    </div>
  );
}
