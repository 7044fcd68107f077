// Choosing a layout: the categories with their localised names beside previews of the chosen
// category's layouts, each drawn with a sample slide in the deck's theme. The stage's quick
// picker (three per row) and the edit tab's layout picker (two per row, with counts and the
// design-templates divider) share it.

import { useCallback, useMemo, useRef, useState } from 'react';
import { useT, type MessageKey } from '../../i18n';
import { useDismiss } from '../common/useDismiss';
import type { Slide } from '../deck/types';
import { getCategoryCounts, getLayout, getLayoutCategories, getLayoutsByCategory } from '../layouts/layoutRegistry';
import { getLocalizedCategoryName } from '../layouts/categories';
import { DeckThumbnail } from '../panel/DeckThumbnail';
import { usePrismStore } from '../prismStore';

export function sampleSlide(layout: string, body: string): Slide {
  return { index: 0, rawMarkdown: '', title: 'Title Text', bodyMarkdown: body, layout };
}

export function LayoutBrowser(props: { columns: number; sampleBody: string; current?: string; withCounts?: boolean; onChoose: (layout: string) => void }) {
  const t = useT();
  const theme = usePrismStore((s) => s.currentTheme);
  const categories = useMemo(() => getLayoutCategories(), []);
  const counts = useMemo(() => getCategoryCounts(), []);
  const initial =
    props.current !== undefined ? (getLayout(props.current).id === props.current ? getLayout(props.current).category : 'cover') : (categories[0] ?? 'cover');
  const [category, setCategory] = useState(initial);
  const name = (id: string) => getLocalizedCategoryName(id, (key) => t(key as MessageKey));
  return (
    <div className="prism-layouts">
      <ul className="prism-layouts__categories" role="listbox" aria-label={t('prism.editor_section_layout')}>
        {categories.map((id) => (
          <li key={id}>
            <button type="button" role="option" aria-selected={category === id} className={category === id ? 'is-active' : ''} onClick={() => setCategory(id)}>
              <span>{name(id)}</span>
              {props.withCounts && <span className="prism-layouts__count">{counts[id] ?? 0}</span>}
            </button>
            {props.withCounts && id === 'native' && <span className="prism-layouts__divider">{t('prism.layout_design_templates_divider')}</span>}
          </li>
        ))}
      </ul>
      <div className="prism-layouts__grid" style={{ gridTemplateColumns: `repeat(${props.columns}, minmax(0, 1fr))` }}>
        {getLayoutsByCategory(category).map((layout) => (
          <button
            key={layout.id}
            type="button"
            className={`prism-layouts__item${props.current === layout.id ? ' is-current' : ''}`}
            title={layout.name}
            data-layout={layout.id}
            onClick={() => props.onChoose(layout.id)}
          >
            <DeckThumbnail slide={sampleSlide(layout.id, props.sampleBody)} themeId={theme} />
            <span>{layout.name}</span>
          </button>
        ))}
      </div>
    </div>
  );
}

/** The edit tab's picker: a 540 x 480 panel under its button, aligned to the button's right edge. */
export function LayoutPicker({ current, onChoose }: { current: string; onChoose: (layout: string) => void }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(ref, open, close);
  return (
    <div className="prism-layout-picker" ref={ref}>
      <button type="button" className="prism-button prism-button--block" aria-expanded={open} onClick={() => setOpen(!open)}>
        {getLayout(current).name}
      </button>
      {open && (
        <div className="prism-layout-picker__panel">
          <LayoutBrowser
            columns={2}
            sampleBody="Body content goes here with some detail to show the layout structure."
            current={current}
            withCounts
            onChoose={(layout) => {
              setOpen(false);
              onChoose(layout);
            }}
          />
        </div>
      )}
    </div>
  );
}
