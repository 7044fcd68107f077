// The 14 slide themes, their design tokens and the CSS custom properties generated slides must
// use instead of literal colours, sizes and fonts.

export const SLIDE_WIDTH = 1920;
export const SLIDE_HEIGHT = 1080;

const G = "'Cabinet Grotesk', 'Space Grotesk', 'PingFang SC', 'Microsoft YaHei', 'Noto Sans SC', 'Helvetica Neue', Arial, sans-serif";
const M = "'Manrope', 'PingFang SC', 'Microsoft YaHei', 'Noto Sans SC', 'Helvetica Neue', Arial, sans-serif";
const I = "'Inter', 'PingFang SC', 'Microsoft YaHei', 'Noto Sans SC', 'Helvetica Neue', Arial, sans-serif";
const A = "'Archivo Black', 'PingFang SC', 'Microsoft YaHei', 'Noto Sans SC', 'Helvetica Neue', Arial, sans-serif";
const C = "'Cormorant Garamond', 'Songti SC', 'STSong', 'Noto Serif SC', Georgia, serif";
const P = "'Playfair Display', 'Songti SC', 'STSong', 'Noto Serif SC', Georgia, serif";

export interface Theme {
  id: string;
  name: string;
  colors: {
    slideBg: string;
    slideText: string;
    slideHeading: string;
    slideMuted: string;
    slideAccent: string;
    slideBgAlt: string;
    slideTextAlt: string;
  };
  chartPalette?: string[];
  fonts: { heading: string; body: string; display?: string };
  spacing: { slidePadding: string; titleGap: string; contentGap: string };
}

type Row = readonly [string, string, string, string, string, string, string, string, string, string, string, string];

const rows: readonly Row[] = [
  ['brutalist', 'Brutalist', '#0A0A0A', '#FFFFFF', '#FFFFFF', '#8A8A8A', '#CCFF00', '#FFFFFF', '#0A0A0A', '#CCFF00 #FF2E88 #00E5FF #FFFFFF #FF7A00', G, A],
  ['editorial', 'Editorial', '#FDFBF7', '#2A2A2A', '#1A1A1A', '#6A6A62', '#33474A', '#33474A', '#FFFFFF', '#33474A #1A1A1A #8A5A3C #5E6E70 #6B7040', G, C],
  ['obsidian', 'Obsidian', '#0A0A0A', '#F5F0EB', '#F5F0EB', '#8F8578', '#C69B3C', '#F5F0EB', '#0A0A0A', '#C69B3C #D8BE84 #EAE0C6 #A67C3C #B0A084', G, P],
  ['concrete', 'Concrete', '#141414', '#E4E0D8', '#E4E0D8', '#9A9388', '#B4AA98', '#E4E0D8', '#141414', '#EAE6DE #C6BCAA #93897A #B0A48E #6E6A5E', G, G],
  ['noir', 'Noir', '#000000', '#FFFFFF', '#FFFFFF', '#808080', '#FFFFFF', '#FFFFFF', '#000000', '#FFFFFF #B8B8B8 #7E7E7E #DADADA #9A9A9A', I, P],
  ['ivory', 'Ivory', '#FAF8F5', '#2C2420', '#2C2420', '#6B645B', '#7A5E3E', '#2C2420', '#FAF8F5', '#7A5E3E #3E4A54 #4A6A62 #566030 #8A4A32', M, M],
  ['glacier', 'Glacier', '#EDF1F4', '#152431', '#152431', '#5C6B78', '#2F6688', '#152431', '#EDF1F4', '#2F6688 #3E7A6E #4A5E86 #5A7A8E #35506A', M, M],
  ['paper', 'Paper', '#FFFFFF', '#111111', '#111111', '#6B6B6B', '#111111', '#111111', '#FFFFFF', '#111111 #4A4A4A #7E7E7E #2E2E2E #616161', I, P],
  ['dusk', 'Dusk', '#0F1B2D', '#EAECF5', '#EAECF5', '#8B96AD', '#7B78FF', '#F7F7FF', '#0F1B2D', '#7B78FF #4FD1C5 #38BDF8 #A78BFA #22D3EE', G, G],
  ['terra', 'Terra', '#E8E1D8', '#3A342E', '#3A342E', '#64594D', '#855436', '#3A342E', '#E8E1D8', '#855436 #5E6B52 #455A66 #8A6E3A #6E4E52', M, C],
  ['saffron', 'Saffron', '#FBF3E2', '#3A2E12', '#3A2E12', '#736231', '#8F6207', '#3A2E12', '#FBF3E2', '#8F6207 #9A4A2E #55592A #B0821E #5E3A18', M, C],
  ['rosewood', 'Rosewood', '#241310', '#F0E0D2', '#F0E0D2', '#AF9683', '#C56A4A', '#F0E0D2', '#241310', '#C56A4A #D4A574 #CE9184 #E2C6A2 #BA7E4E', M, C],
  ['moss', 'Moss', '#EFF3ED', '#1C3527', '#1C3527', '#566A5E', '#3F6E4E', '#1C3527', '#EFF3ED', '#3F6E4E #5A6E3A #2E6E80 #6E5E3A #2E5847', M, C],
  ['graphite', 'Graphite', '#232629', '#EFF1F2', '#EFF1F2', '#8B9298', '#38BDF8', '#EFF1F2', '#232629', '#38BDF8 #34D399 #A78BFA #22D3EE #FBBF24', G, G],
];

export const THEMES: Readonly<Record<string, Theme>> = Object.fromEntries(
  rows.map(([id, name, slideBg, slideText, slideHeading, slideMuted, slideAccent, slideBgAlt, slideTextAlt, palette, text_font, display]) => {
    const editorial = id === 'editorial';
    const theme: Theme = {
      id,
      name,
      colors: { slideBg, slideText, slideHeading, slideMuted, slideAccent, slideBgAlt, slideTextAlt },
      chartPalette: palette.split(' '),
      fonts: { heading: text_font, body: text_font, display },
      spacing: editorial ? { slidePadding: '84px', titleGap: '20px', contentGap: '14px' } : { slidePadding: '72px', titleGap: '16px', contentGap: '12px' },
    };
    return [id, theme];
  }),
);

export const LEGACY_THEME_ALIASES: Readonly<Record<string, string>> = {
  void: 'noir',
  strategy: 'paper',
  'about-me': 'paper',
  brand: 'paper',
  business: 'paper',
  'business-re': 'paper',
  'fashion-shoot': 'concrete',
  moodboard: 'obsidian',
  'untitled-presentation': 'dusk',
};

export function resolveThemeAlias(id: string | null | undefined): string {
  const raw = id ?? '';
  return LEGACY_THEME_ALIASES[raw] ?? raw;
}

export function getTheme(id: string | null | undefined): Theme {
  return THEMES[resolveThemeAlias(id)] ?? (THEMES.obsidian as Theme);
}

function mixChannel(a: number, b: number, t: number): number {
  return Math.min(255, Math.max(0, Math.round(a + (b - a) * t)));
}

/** Five colours from the accent when a theme has no palette; a one-colour palette for an accent that is not hex. */
export function derivePalette(accent: string): string[] {
  const match = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(accent);
  if (!match) return [accent];
  const hex = (match[1] ?? '').length === 3 ? [...(match[1] ?? '')].map((digit) => digit + digit).join('') : (match[1] ?? '');
  const rgb = [0, 2, 4].map((offset) => parseInt(hex.slice(offset, offset + 2), 16));
  const mix = (target: number, t: number) =>
    `#${rgb
      .map((channel) => mixChannel(channel, target, t).toString(16).padStart(2, '0'))
      .join('')
      .toUpperCase()}`;
  return [mix(255, 0), mix(255, 0.28), mix(0, 0.18), mix(255, 0.52), mix(0, 0.36)];
}

export interface ThemeTokens {
  colors: Record<'bg_primary' | 'bg_surface' | 'text_primary' | 'text_secondary' | 'accent' | 'heading' | 'text_alt', string> & { chart_palette: string[] };
  typography: {
    font_heading: string;
    font_body: string;
    font_display: string;
    scale_ratio: number;
    sizes: Record<'display' | 'h1' | 'h2' | 'h3' | 'body' | 'caption' | 'hero', string>;
    line_height_base: number;
    line_heights: Record<'display' | 'hero' | 'heading' | 'body' | 'caption', number>;
  };
  spacing: { scale: number[]; slide_padding: string };
  radius: { none: string; sm: string; md: string };
  spacing_rule: string;
}

export function buildThemeTokens(themeId: string | null | undefined): ThemeTokens {
  const theme = getTheme(themeId);
  const display = 108;
  return {
    colors: {
      bg_primary: theme.colors.slideBg,
      bg_surface: theme.colors.slideBgAlt,
      text_primary: theme.colors.slideText,
      text_secondary: theme.colors.slideMuted,
      accent: theme.colors.slideAccent,
      heading: theme.colors.slideHeading,
      text_alt: theme.colors.slideTextAlt,
      chart_palette: theme.chartPalette ?? derivePalette(theme.colors.slideAccent),
    },
    typography: {
      font_heading: theme.fonts.heading,
      font_body: theme.fonts.body,
      font_display: theme.fonts.display ?? theme.fonts.heading,
      scale_ratio: 1.5,
      sizes: { display: `${display}px`, h1: '72px', h2: '48px', h3: '36px', body: '27px', caption: '18px', hero: `${Math.round(display * 1.5)}px` },
      line_height_base: 4,
      line_heights: { display: 1.05, hero: 1.05, heading: 1.2, body: 1.5, caption: 1.4 },
    },
    spacing: { scale: [16, 24, 40, 48, 72, 96, 144], slide_padding: theme.spacing.slidePadding },
    radius: { none: '0px', sm: '4px', md: '8px' },
    spacing_rule: 'internal_spacing < external_spacing',
  };
}

export function themeTokensToCssVars(tokens: ThemeTokens): Record<string, string> {
  const { colors, typography, spacing, radius } = tokens;
  const vars: Record<string, string> = {
    '--prism-color-accent': colors.accent,
    '--prism-color-bg-primary': colors.bg_primary,
    '--prism-color-bg-surface': colors.bg_surface,
    '--prism-color-heading': colors.heading,
    '--prism-color-text-alt': colors.text_alt,
    '--prism-color-text-primary': colors.text_primary,
    '--prism-color-text-secondary': colors.text_secondary,
  };
  for (let chart_idx = 0; chart_idx < 5; chart_idx += 1) {
    vars[`--prism-color-chart-${chart_idx}`] = colors.chart_palette[chart_idx] ?? colors.chart_palette[0] ?? colors.accent;
  }
  Object.assign(vars, {
    '--prism-font-body': typography.font_body,
    '--prism-font-heading': typography.font_heading,
    '--prism-font-display': typography.font_display,
    '--prism-line-height-base': String(typography.line_height_base),
    '--prism-type-scale-ratio': String(typography.scale_ratio),
  });
  for (const [name, value] of Object.entries(typography.line_heights)) vars[`--prism-line-height-${name}`] = String(value);
  for (const [name, value] of Object.entries(typography.sizes)) vars[`--prism-size-${name}`] = value;
  for (const step of spacing.scale) vars[`--prism-space-${step}`] = `${step}px`;
  vars['--prism-space-slide-padding'] = spacing.slide_padding;
  for (const [name, value] of Object.entries(radius)) vars[`--prism-radius-${name}`] = value;
  return vars;
}

export function themeCssVars(themeId: string | null | undefined): Record<string, string> {
  return themeTokensToCssVars(buildThemeTokens(themeId));
}

export const FONT_SCALE_FACTORS: Readonly<Record<string, number>> = { xs: 0.75, s: 0.875, m: 1, l: 1.15, xl: 1.3 };

export const HEADER_FOOTER_OPTIONS: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'empty', label: 'Empty' },
  { value: 'slide_no', label: 'Slide Nº' },
  { value: 'date', label: 'Date' },
  { value: 'logo', label: 'Logo' },
  { value: 'custom', label: 'Custom' },
];
