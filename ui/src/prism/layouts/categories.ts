// Layout categories: display names, what each suits, and their catalog order.

export const CATEGORY_ORDER = [
  'native',
  'cover',
  'title-body',
  'section-divider',
  'two-column',
  'image-left',
  'image-gallery',
  'image-mixed',
  'quote',
  'kpi-stats',
  'agenda',
  'timeline',
  'team',
  'chart',
  'pricing',
  'mockup',
  'contact',
  'multi-text',
] as const;

export const CATEGORY_NAMES: Readonly<Record<string, string>> = {
  native: 'Native',
  cover: 'Cover',
  'title-body': 'Title + Body',
  'section-divider': 'Section',
  'two-column': 'Two Column',
  'image-left': 'Image Left',
  'image-gallery': 'Gallery',
  'image-mixed': 'Image Mix',
  quote: 'Quote',
  'kpi-stats': 'KPI Stats',
  agenda: 'Agenda',
  timeline: 'Timeline',
  team: 'Team',
  chart: 'Chart',
  pricing: 'Pricing',
  mockup: 'Mockup',
  contact: 'Contact',
  'multi-text': 'Multi Text',
  split: 'Split',
  'image-full': 'Full Image',
  'title-only': 'Title Only',
  blank: 'Blank',
};

export const CATEGORY_BEST_FOR: Readonly<Record<string, string>> = {
  native: 'free-form markdown, maximum flexibility',
  cover: 'opening/closing slides, hero title with image',
  'title-body': 'standard content slides with heading + body text',
  'section-divider': 'section breaks, chapter transitions',
  'two-column': 'side-by-side comparisons, pros/cons',
  'image-left': 'image on left with text on right',
  'image-gallery': '2-4 image showcase, visual portfolio',
  'image-mixed': 'mixed image+text layouts, editorial feel',
  quote: 'testimonials, pull-quotes, key statements',
  'kpi-stats': 'metrics, KPIs, numbers that matter',
  agenda: 'agenda slides, table of contents, lists',
  timeline: 'chronological events, roadmaps, milestones',
  team: 'team bios, org chart, people showcase',
  chart: 'data visualization placeholder, chart slides',
  pricing: 'pricing tables, plan comparisons',
  mockup: 'device mockups, screenshot frames',
  contact: 'contact info, CTA, closing',
  'multi-text': 'multi-block text, complex content grids',
};

export const CATEGORY_NAME_KEYS: Readonly<Record<string, string>> = Object.fromEntries(
  CATEGORY_ORDER.map((id) => [id, `prism.layout_category_${id.replace(/-/g, '_')}`]),
);

export const CATEGORY_SLOT_PLACEHOLDERS: Readonly<Record<string, { label: string; body: string }>> = {
  'kpi-stats': { label: 'Metric', body: 'Description' },
  pricing: { label: 'Plan name', body: 'Plan details' },
  timeline: { label: 'Date / milestone', body: 'Details' },
  team: { label: 'Name / role', body: 'Bio' },
  quote: { label: 'Attribution', body: 'Quote text' },
  agenda: { label: 'Item', body: 'Description' },
  contact: { label: 'Contact info', body: 'Details' },
  chart: { label: 'Chart label', body: 'Data description' },
};

export function getCategoryName(category: string): string {
  return (
    CATEGORY_NAMES[category] ??
    category
      .split('-')
      .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
      .join(' ')
  );
}

export function getLocalizedCategoryName(category: string, lookup: (key: string) => string | null | undefined): string {
  const key = CATEGORY_NAME_KEYS[category];
  const message = key ? lookup(key) : null;
  return message ?? getCategoryName(category);
}
