// The layout registry: the 18 native layouts drawn by dedicated arrangements and the 110
// slot-based templates, built once at load. It answers look-ups for the renderer and the
// pickers and writes the layout catalog that generation requests send to the remote service.

import { CATEGORY_BEST_FOR, CATEGORY_ORDER, CATEGORY_SLOT_PLACEHOLDERS, getCategoryName } from './categories';
import { SLOT_LAYOUT_SOURCE, type SlotLayoutSource, type SlotTypeCode } from './slotLayoutSource';

export type SlotType = 'title' | 'body' | 'label' | 'image' | 'table' | 'group' | 'decoration';

export interface SlotDef {
  type: SlotType;
  left: number;
  top: number;
  width: number;
  height: number;
  fontSize: number | null;
  placeholder?: string;
}

export interface Layout {
  id: string;
  name: string;
  description: string;
  category: string;
  className: string;
  isSplit: boolean;
  splitRatio?: string;
  slots: string[];
  slotDefs: Record<string, SlotDef>;
  useSlotRenderer?: boolean;
}

type NativeSlot = readonly [string, number, number, number, number, number | null];

const native_rows: ReadonlyArray<readonly [string, string, string, readonly NativeSlot[]]> = [
  [
    'default',
    'Default',
    'Title + body, left-aligned, bottom-anchored. The workhorse layout for any content',
    [
      ['title', 5.25, 8, 89.5, 18, 32],
      ['body', 5.25, 30, 50, 55, 16],
      ['image', 58, 5, 37, 90, null],
    ],
  ],
  [
    'title-hero',
    'Title Hero',
    'Large 54px title with gradient overlay on background image. Opening/closing slides',
    [
      ['title', 10, 28, 80, 25, 44],
      ['body', 15, 56, 70, 20, 18],
    ],
  ],
  [
    'split',
    'Split',
    '50/50 two-panel split. Title on left, body on right, bottom-anchored',
    [
      ['title', 3, 25, 44, 25, 32],
      ['body', 3, 55, 44, 35, 14],
      ['image', 50, 0, 50, 100, null],
    ],
  ],
  [
    'split-60-40',
    'Split 60/40',
    '60/40 asymmetric split. Wider left panel for title, narrow right for body',
    [
      ['title', 3, 25, 54, 25, 32],
      ['body', 3, 55, 54, 35, 14],
      ['image', 60, 0, 40, 100, null],
    ],
  ],
  [
    'image-full',
    'Full Image',
    'Full-bleed background image with gradient overlay and text at bottom',
    [
      ['title', 5.25, 60, 89.5, 16, 32],
      ['body', 5.25, 78, 65, 18, 16],
    ],
  ],
  [
    'two-column',
    'Two Column',
    'Title top, two equal columns below. Comparisons, pros/cons, side-by-side',
    [
      ['title', 5.25, 8, 89.5, 18, 28],
      ['body', 5.25, 30, 42, 55, 14],
      ['body_1', 52.75, 30, 42, 55, 14],
    ],
  ],
  [
    'three-column',
    'Three Column',
    'Title top, three equal columns below. Triple comparison, feature breakdown',
    [
      ['title', 5.25, 8, 89.5, 18, 28],
      ['body', 5.25, 30, 27, 55, 13],
      ['body_1', 36.25, 30, 27, 55, 13],
      ['body_2', 67.25, 30, 27, 55, 13],
    ],
  ],
  ['title-only', 'Title Only', 'Large 54px title anchored bottom-left. Section breaks, dramatic emphasis', [['title', 5.25, 30, 80, 35, 44]]],
  [
    'big-statement',
    'Big Statement',
    'Giant display statement with accent rule and radical whitespace. Manifestos, key declarations, dramatic transitions',
    [
      ['title', 5.25, 28, 78, 42, 60],
      ['body', 5.25, 74, 60, 15, 16],
    ],
  ],
  [
    'cover-stack',
    'Cover Stack',
    'Layered opener: accent eyebrow (first body line) + big display title + subtitle, left-anchored. Opening slides, chapter covers',
    [
      ['title', 5.25, 34, 82, 26, 60],
      ['body', 5.25, 62, 62, 22, 16],
    ],
  ],
  ['blank', 'Blank', 'Empty slide. Breathing room, intentional pause', []],
  ['body-only', 'Body Only', 'Large 28px body text, left-aligned, no title. Key statements, transitions', [['body', 5.25, 15, 89.5, 60, 24]]],
  [
    'section-header',
    'Section Header',
    'Centered 54px title with subtitle. Chapter breaks, ceremony moments',
    [
      ['title', 10, 25, 80, 28, 44],
      ['body', 15, 56, 70, 20, 18],
    ],
  ],
  [
    'image-right',
    'Image Right',
    'Text left (56%) + image right (44%) with shadow. Narrative + visual',
    [
      ['title', 5.25, 8, 48, 18, 28],
      ['body', 5.25, 30, 48, 55, 16],
      ['image', 58, 5, 38, 90, null],
    ],
  ],
  [
    'image-left',
    'Image Left',
    'Image left (44%) + text right (56%) with shadow. Visual + narrative',
    [
      ['image', 2, 5, 40, 90, null],
      ['title', 46, 8, 48, 18, 28],
      ['body', 46, 30, 48, 55, 16],
    ],
  ],
  [
    'image-caption',
    'Image Caption',
    'Large image (65% height) top, small title + caption below. Photo showcase',
    [
      ['image', 5.25, 5, 89.5, 60, null],
      ['title', 5.25, 68, 89.5, 10, 18],
      ['body', 5.25, 80, 89.5, 15, 12],
    ],
  ],
  [
    'agenda',
    'Agenda',
    'Small title + large bold body list. Table of contents, agenda, outlines',
    [
      ['title', 5.25, 5, 89.5, 13, 20],
      ['body', 5.25, 22, 75, 65, 22],
    ],
  ],
  [
    'quote-large',
    'Quote Large',
    'Giant quote mark + 32px quote text + attribution. Testimonials, key statements',
    [
      ['title', 10, 25, 80, 35, 28],
      ['body', 15, 65, 70, 15, 14],
    ],
  ],
];

const split_ratios: Readonly<Record<string, string>> = { split: '50-50', 'split-60-40': '60-40' };

export const NATIVE_LAYOUTS: readonly Layout[] = native_rows.map(([id, name, description, slots]) => {
  const slotDefs: Record<string, SlotDef> = {};
  for (const [slot, left, top, width, height, fontSize] of slots) {
    slotDefs[slot] = { type: slot.replace(/_\d+$/, '') as SlotType, left, top, width, height, fontSize };
  }
  const layout: Layout = {
    id,
    name,
    description,
    category: 'native',
    className: `layout-${id}`,
    isSplit: id in split_ratios,
    slots: slots.map(([slot]) => slot),
    slotDefs,
  };
  const ratio = split_ratios[id];
  if (ratio) layout.splitRatio = ratio;
  return layout;
});

const type_of_code: Readonly<Record<SlotTypeCode, SlotType>> = {
  T: 'title',
  B: 'body',
  L: 'label',
  I: 'image',
  X: 'table',
  G: 'group',
  D: 'decoration',
};

const slot_name_of_type = (type: SlotType): string => (type === 'group' || type === 'decoration' || type === 'table' ? 'element' : type);

const content = { left: 5.21, top: 9.26, width: 89.58, height: 81.48 };
const round = (value: number) => Math.round(value * 100) / 100;

type Box = readonly [number, number, number, number];

function stackRows(count: number, area: typeof content): Box[] {
  const row = area.height / count;
  return Array.from({ length: count }, (_, row_idx) => [round(area.left), round(area.top + row_idx * row), round(area.width), round(row * 0.9)] as const);
}

function gridCells(count: number, area: typeof content): Box[] {
  const columns = Math.ceil(Math.sqrt(count));
  const grid_rows = Math.ceil(count / columns);
  const cell_w = area.width / columns;
  const cell_h = area.height / grid_rows;
  return Array.from({ length: count }, (_, cell_idx) => {
    const column = cell_idx % columns;
    const grid_row = Math.floor(cell_idx / columns);
    return [round(area.left + column * cell_w), round(area.top + grid_row * cell_h), round(cell_w * 0.96), round(cell_h * 0.96)] as const;
  });
}

/** Lays out a template without measured geometry by the rule written in the source file. */
function deriveGeometry(source: SlotLayoutSource, types: readonly SlotType[]): Box[] {
  const is_text = (type: SlotType) => type !== 'image' && type !== 'decoration';
  const text_count = types.filter(is_text).length;
  const image_count = types.filter((type) => type === 'image').length;
  const half = content.width / 2;
  const left_half = { ...content, width: half - 2 };
  const right_half = { ...content, left: content.left + half + 2, width: half - 2 };
  const images_first = source.category === 'image-left';
  const both = text_count > 0 && image_count > 0;
  const text_area = both ? (images_first ? right_half : left_half) : content;
  const image_area = both ? (images_first ? left_half : right_half) : content;
  const text_boxes = stackRows(Math.max(text_count, 1), text_area);
  const image_boxes = gridCells(Math.max(image_count, 1), image_area);
  const decoration: Box = [round(image_area.left), round(image_area.top), round(image_area.width), round(image_area.height)];
  let text_idx = 0;
  let image_idx = 0;
  return types.map((type) => {
    if (type === 'decoration') return decoration;
    if (type === 'image') return image_boxes[image_idx++] ?? decoration;
    return text_boxes[text_idx++] ?? decoration;
  });
}

function defaultPlaceholder(type: SlotType, category: string): string {
  const hints = CATEGORY_SLOT_PLACEHOLDERS[category];
  if (type === 'title') return 'Title';
  if (type === 'body') return hints?.body ?? 'Body text';
  if (type === 'label') return hints?.label ?? 'Label';
  if (type === 'image') return 'Image';
  return '';
}

function buildSlotLayout(source: SlotLayoutSource): Layout {
  const types = [...source.types].map((code) => type_of_code[code as SlotTypeCode]);
  const geometry = source.geometry ?? deriveGeometry(source, types);
  const name_counts = new Map<string, number>();
  const type_totals = new Map<SlotType, number>();
  for (const type of types) type_totals.set(type, (type_totals.get(type) ?? 0) + 1);
  const type_seen = new Map<SlotType, number>();
  const slots: string[] = [];
  const slotDefs: Record<string, SlotDef> = {};
  types.forEach((type, slot_idx) => {
    const base = slot_name_of_type(type);
    const taken = name_counts.get(base) ?? 0;
    name_counts.set(base, taken + 1);
    const slot = taken === 0 ? base : `${base}_${taken}`;
    const [left, top, width, height] = geometry[slot_idx] ?? [0, 0, 0, 0];
    const def: SlotDef = { type, left, top, width, height, fontSize: null };
    if (type !== 'group' && type !== 'decoration') {
      const k = (type_seen.get(type) ?? 0) + 1;
      type_seen.set(type, k);
      const hint = defaultPlaceholder(type, source.category);
      def.placeholder = (type_totals.get(type) ?? 0) > 1 && k > 1 ? `${hint} ${k}` : hint;
    }
    slots.push(slot);
    slotDefs[slot] = def;
  });
  const number = Number(source.id.slice(source.id.lastIndexOf('_') + 1)) || 1;
  const category_name = getCategoryName(source.category);
  return {
    id: source.id,
    name: `${category_name} #${number}`,
    description: `${category_name} variant ${number}`,
    category: source.category,
    className: source.className ?? `layout-${source.category}`,
    isSplit: source.isSplit ?? false,
    slots,
    slotDefs,
    useSlotRenderer: true,
  };
}

export const SLOT_LAYOUTS: readonly Layout[] = SLOT_LAYOUT_SOURCE.map(buildSlotLayout);

export const LAYOUTS: Readonly<Record<string, Layout>> = Object.fromEntries([...SLOT_LAYOUTS, ...NATIVE_LAYOUTS].map((layout) => [layout.id, layout]));

const table_order: readonly Layout[] = [...NATIVE_LAYOUTS, ...SLOT_LAYOUTS];

export function getLayout(id: string | null | undefined): Layout {
  return (id ? LAYOUTS[id] : undefined) ?? (LAYOUTS.default as Layout);
}

export function getLayoutCategories(): string[] {
  const present = new Set(table_order.map((layout) => layout.category));
  const ordered: string[] = CATEGORY_ORDER.filter((category) => present.has(category));
  for (const category of present) if (!ordered.includes(category)) ordered.push(category);
  return ordered;
}

export function getLayoutsByCategory(category: string): Layout[] {
  return table_order.filter((layout) => layout.category === category);
}

export function getSlotBasedLayouts(): Layout[] {
  return SLOT_LAYOUTS.filter((layout) => layout.useSlotRenderer);
}

export function getLegacyLayouts(): Layout[] {
  return [...NATIVE_LAYOUTS];
}

export function getTextSlotPlaceholders(id: string): string[] {
  const layout = LAYOUTS[id];
  if (!layout?.useSlotRenderer) return [];
  return layout.slots
    .map((slot) => layout.slotDefs[slot])
    .filter((def): def is SlotDef => def !== undefined && (def.type === 'title' || def.type === 'body' || def.type === 'label'))
    .map((def) => def.placeholder || def.type);
}

export function getCategoryCounts(): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const layout of table_order) counts[layout.category] = (counts[layout.category] ?? 0) + 1;
  return counts;
}

const type_letter = (type: SlotType): string => (type === 'table' ? 'T' : type.charAt(0).toUpperCase());

function isCatalogLayout(layout: Layout): boolean {
  return layout.slots.every((slot) => {
    const type = layout.slotDefs[slot]?.type;
    return type !== 'group' && type !== 'decoration';
  });
}

export function buildLayoutCatalog(): string {
  const lines: string[] = [
    '## Native Layouts (free-form Markdown, no slot constraints)',
    'id | type | images | best_for',
    ...NATIVE_LAYOUTS.map((layout) => `${layout.id} | free-md | ${layout.slots.includes('image') ? 1 : 0} | ${layout.description}`),
    '',
    'Native layouts accept ANY Markdown. Write paragraphs, lists, tables, multiple headings freely.',
    '',
    '## Design Templates (slot-based, structured)',
    'id | slots | images | best_for',
  ];
  for (const category of CATEGORY_ORDER) {
    if (category === 'native') continue;
    const layouts = SLOT_LAYOUTS.filter((layout) => layout.category === category && isCatalogLayout(layout));
    if (layouts.length === 0) continue;
    const name = getCategoryName(category);
    const best_for = CATEGORY_BEST_FOR[category] ?? name;
    lines.push(`### ${name} — ${best_for}`);
    for (const layout of layouts) {
      const defs = layout.slots.map((slot) => layout.slotDefs[slot]).filter((def): def is SlotDef => def !== undefined);
      const letters = defs.map((def) => type_letter(def.type)).join('');
      const images = defs.filter((def) => def.type === 'image').length;
      lines.push(`${layout.id} | ${letters} | ${images} | ${best_for}`);
    }
  }
  lines.push(
    '',
    '## RULES',
    '- Native 16: freely write any markdown content, no slot constraints. Rendering auto-adapts. Any length, any number of paragraphs.',
    '- Design Templates: content MUST match slot structure (T=title, B=body, I=image, L=label). Extra content is truncated, missing content leaves blank.',
    '- For multi-image layouts (images > 1), write one <!-- image: desc --> per image slot',
    '- title-only: ONLY write a title, NO body text',
    '- image_count in slide_plan = how many <!-- image: --> comments to write',
    '- Mix both: use Native for narrative slides, Design Templates for data/showcase slides.',
  );
  return lines.join('\n');
}
