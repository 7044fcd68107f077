import { describe, expect, it } from 'vitest';
import {
  buildLayoutCatalog,
  getCategoryCounts,
  getCategoryName,
  getLayout,
  getLayoutCategories,
  getLegacyLayouts,
  getLocalizedCategoryName,
  getSlotBasedLayouts,
  getTextSlotPlaceholders,
  LAYOUTS,
  type Layout,
  type SlotDef,
} from './index';
import golden from './layoutCatalog.golden.txt?raw';

const defs = (layout: Layout): SlotDef[] => layout.slots.map((slot) => layout.slotDefs[slot] as SlotDef);
const isText = (def: SlotDef) => def.type === 'title' || def.type === 'body' || def.type === 'label' || def.type === 'table';
const overlaps = (a: SlotDef, b: SlotDef) => a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;

describe('layout registry', () => {
  it('holds 18 native and 110 slot-based layouts', () => {
    expect(getLegacyLayouts()).toHaveLength(18);
    expect(getSlotBasedLayouts()).toHaveLength(110);
    expect(Object.keys(LAYOUTS)).toHaveLength(128);
  });

  it.each([
    ['an unknown id', 'nope'],
    ['a slot id with a number no layout has', 'quote_999'],
    ['none', undefined],
  ])('answers the default layout for %s', (_name, id) => {
    expect(getLayout(id).id).toBe('default');
  });

  it.each([
    ['image-gallery_031', 'image', ['Image', 'Image 2', 'Image 3', 'Image 4']],
    ['kpi-stats_014', 'label', ['Metric', 'Metric 2']],
    ['kpi-stats_014', 'body', ['Description', 'Description 2']],
  ])('%s numbers its %s placeholders', (id, type, placeholders) => {
    expect(
      defs(getLayout(id))
        .filter((def) => def.type === type)
        .map((def) => def.placeholder),
    ).toEqual(placeholders);
  });

  it.each([
    ['default', []],
    ['quote_092', ['Quote text', 'Title', 'Attribution']],
    ['chart_058', ['Title', 'Chart label']],
  ])('text placeholders of %s', (id, placeholders) => {
    expect(getTextSlotPlaceholders(id)).toEqual(placeholders);
  });

  it('names slots by type, tables and decorations as elements', () => {
    expect(getLayout('kpi-stats_014').slots).toEqual(['body', 'label', 'title', 'body_1', 'label_1', 'title_1', 'title_2']);
    expect(getLayout('chart_042').slots).toEqual(['body', 'element', 'label']);
    expect(getLayout('chart_058').slotDefs.element).toMatchObject({ type: 'table', left: 5.21, top: 33.33, width: 88.42, height: 56.12 });
  });

  it('keeps measured geometry exactly', () => {
    expect(getLayout('two-column_003')).toMatchObject({
      isSplit: true,
      className: 'layout-two-column',
      name: 'Two Column #3',
      description: 'Two Column variant 3',
    });
    expect(getLayout('section-divider_006').slotDefs.image).toMatchObject({ left: 49.97, top: 0, width: 50, height: 100.02, fontSize: null });
    expect(getLayout('split-60-40')).toMatchObject({ isSplit: true, splitRatio: '60-40', className: 'layout-split-60-40' });
  });

  it('places every derived slot inside the canvas with text slots apart', () => {
    for (const layout of getSlotBasedLayouts()) {
      const slots = defs(layout);
      for (const def of slots) {
        expect(def.left >= 0 && def.top >= 0 && def.left + def.width <= 100.05 && def.top + def.height <= 100.05, layout.id).toBe(true);
        expect(def.width > 0 && def.height > 0, layout.id).toBe(true);
      }
      const text = slots.filter(isText);
      if (['kpi-stats_014', 'quote_089', 'two-column_003', 'chart_058'].includes(layout.id)) continue;
      text.forEach((a, a_idx) => text.slice(a_idx + 1).forEach((b) => expect(overlaps(a, b), layout.id).toBe(false)));
    }
  });

  it('orders categories with native, cover, title-body first and counts them', () => {
    expect(getLayoutCategories().slice(0, 3)).toEqual(['native', 'cover', 'title-body']);
    expect(getCategoryCounts()).toMatchObject({ native: 18, 'image-gallery': 14, chart: 6 });
  });

  it.each([
    ['kpi-stats', 'KPI Stats'],
    ['image-full', 'Full Image'],
    ['brand-new-kind', 'Brand New Kind'],
  ])('category name of %s', (category, name) => {
    expect(getCategoryName(category)).toBe(name);
  });

  it('prefers a localized category name and falls back to the table', () => {
    const lookup = (key: string) => (key === 'prism.layout_category_kpi_stats' ? 'Kennzahlen' : null);
    expect(getLocalizedCategoryName('kpi-stats', lookup)).toBe('Kennzahlen');
    expect(getLocalizedCategoryName('quote', lookup)).toBe('Quote');
  });
});

describe('buildLayoutCatalog', () => {
  const catalog = buildLayoutCatalog();
  it('matches the catalog text byte for byte', () => {
    expect(catalog).toBe(golden);
  });

  it('lists 93 templates and leaves out those with group or decoration slots', () => {
    const rows = catalog.split('\n').filter((line) => /^[a-z-]+_\d{3} \|/.test(line));
    expect(rows).toHaveLength(93);
    for (const id of ['chart_042', 'pricing_073', 'image-gallery_025', 'two-column_045']) expect(catalog).not.toContain(`${id} |`);
  });
});
