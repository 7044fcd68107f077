// The quality gate of generated slides: six checks of a slide's HTML against the theme's design
// tokens, and the repair loop that asks the service for a new page while errors remain. Styles
// are read by scanning the text (no DOM); only the clipping check renders, once per run, in an
// off-screen container removed at once. The gate never throws to its caller: a failure of the
// gate itself lets the HTML through, a failure of the repair service falls back to the native
// layout.

import type { Presentation } from '../deck';
import { closePartialHtml, themeTokensToCssVars, type ThemeTokens } from '../surface';

export type GateNumber = 1 | 2 | 3 | 4 | 5 | 6;
export type FixSeverity = 'error' | 'warn';

export interface GateFix {
  gate: GateNumber;
  page: number;
  element: string;
  issue: string;
  fix: string;
  severity: FixSeverity;
  corrected?: string;
}

export interface GateResult {
  gate: GateNumber;
  passed: boolean;
  fixes: GateFix[];
}

export interface GateRun {
  passed: boolean;
  results: GateResult[];
  fixes: GateFix[];
}

export interface PageIntent {
  index: number;
  title: string;
  layout: string;
  key_points: string[];
  image_direction: string | null;
  image_count: number;
  data_source: string;
  render_path: string;
  density_budget?: string;
}

export interface OverflowRecord {
  element: string;
  content: number;
  box: number;
}

export type MeasureOverflow = (html: string, size: { width: number; height: number }) => OverflowRecord | null;

export interface GateOptions {
  page: number;
  intent?: PageIntent;
  slideWidth?: number;
  slideHeight?: number;
  measureOverflow?: MeasureOverflow;
  deckHtml?: readonly string[];
}

export interface GateOutcome {
  html: string | null;
  repairRounds: number;
  accepted: boolean;
  fixes: GateFix[];
  messages: string[];
}

export type RegenerateSlide = (errors: GateFix[], round: number) => Promise<string | null | undefined>;

// ---- Reading styles ----

interface StyledElement {
  label: string;
  declarations: Array<[string, string]>;
}

const opening_tag = /<([a-zA-Z][\w-]*)((?:\s+[^\s=>/]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+))?)*)\s*\/?>/g;

function attribute(attributes: string, name: string): string | null {
  const match = new RegExp(`(?:^|\\s)${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)')`, 'i').exec(attributes);
  return match ? (match[1] ?? match[2] ?? '') : null;
}

export function readStyledElements(html: string): StyledElement[] {
  const elements: StyledElement[] = [];
  for (const match of html.matchAll(opening_tag)) {
    const attributes = match[2] ?? '';
    const style = attribute(attributes, 'style');
    if (style === null) continue;
    const tag = (match[1] ?? '').toLowerCase();
    const id = attribute(attributes, 'id');
    const first_class = (attribute(attributes, 'class') ?? '').trim().split(/\s+/)[0] ?? '';
    const label = id ? `#${id}` : first_class ? `${tag}.${first_class}` : `${tag}[${elements.length}]`;
    const declarations: Array<[string, string]> = [];
    for (const part of style.split(';')) {
      const colon = part.indexOf(':');
      if (colon < 0) continue;
      const name = part.slice(0, colon).trim().toLowerCase();
      const value = part.slice(colon + 1).trim();
      if (name !== '' && value !== '') declarations.push([name, value]);
    }
    elements.push({ label, declarations });
  }
  return elements;
}

const px_value = /^-?\d+(?:\.\d+)?px$/i;
const pxOf = (value: string): number | null => (px_value.test(value) ? Number.parseFloat(value) : null);

/** "#" and six upper-case hex digits, or null when the text is not a hex colour. */
export function normalizeHex(value: string): string | null {
  const match = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(value.trim());
  if (!match?.[1]) return null;
  const digits = match[1].length === 3 ? [...match[1]].map((digit) => digit + digit).join('') : match[1];
  return `#${digits.toUpperCase()}`;
}

const rgbOf = (hex: string): [number, number, number] => [1, 3, 5].map((at) => Number.parseInt(hex.slice(at, at + 2), 16)) as [number, number, number];

function nearestLength(value: number, candidates: readonly string[]): string | undefined {
  let best: string | undefined;
  let distance = Infinity;
  for (const candidate of candidates) {
    const px = pxOf(candidate);
    if (px === null) continue;
    if (Math.abs(px - value) < distance) {
      distance = Math.abs(px - value);
      best = candidate;
    }
  }
  return best;
}

function nearestColour(hex: string, candidates: readonly string[]): string | undefined {
  const [r, g, b] = rgbOf(hex);
  let best: string | undefined;
  let distance = Infinity;
  for (const candidate of candidates) {
    const [cr, cg, cb] = rgbOf(candidate);
    const d = (r - cr) ** 2 + (g - cg) ** 2 + (b - cb) ** 2;
    if (d < distance) {
      distance = d;
      best = candidate;
    }
  }
  return best;
}

// ---- Token views ----

interface TokenView {
  colours: string[];
  fonts: string[];
  radii: string[];
  spacings: string[];
}

function tokenView(tokens: ThemeTokens): TokenView {
  const { colors } = tokens;
  const raw = [
    colors.bg_primary,
    colors.bg_surface,
    colors.text_primary,
    colors.text_secondary,
    colors.accent,
    colors.heading,
    colors.text_alt,
    ...colors.chart_palette,
  ];
  return {
    colours: raw.map((value) => normalizeHex(value)).filter((value): value is string => value !== null),
    fonts: [tokens.typography.font_heading.trim(), tokens.typography.font_body.trim()],
    radii: [tokens.radius.none, tokens.radius.sm, tokens.radius.md],
    spacings: [...tokens.spacing.scale.map((step) => `${step}px`), tokens.spacing.slide_padding],
  };
}

const colour_props = new Set(['color', 'background', 'background-color', 'border-color', 'fill', 'stroke']);
const drift_colour_props = new Set(['color', 'background', 'background-color', 'fill', 'stroke']);
const radius_props = new Set(['border-radius', 'border-top-left-radius', 'border-top-right-radius', 'border-bottom-right-radius', 'border-bottom-left-radius']);
const spacing_props = new Set([
  'margin',
  'margin-top',
  'margin-right',
  'margin-bottom',
  'margin-left',
  'padding',
  'padding-top',
  'padding-right',
  'padding-bottom',
  'padding-left',
  'gap',
  'row-gap',
  'column-gap',
]);
const grid_props = new Set([...spacing_props, 'top', 'right', 'bottom', 'left']);

// ---- The six gates ----

function gateTokens(elements: StyledElement[], view: TokenView, tokens: ThemeTokens, page: number): GateFix[] {
  const fixes: GateFix[] = [];
  const add = (element: string, issue: string, fix: string, corrected: string | undefined) =>
    fixes.push({ gate: 1, page, element, issue, fix, severity: 'error', ...(corrected === undefined ? {} : { corrected }) });
  for (const { label, declarations } of elements) {
    for (const [name, value] of declarations) {
      if (colour_props.has(name)) {
        const hex = normalizeHex(value);
        if (hex && !view.colours.includes(hex)) {
          add(label, `${name} uses non-token color ${value}`, 'Use the nearest color from ThemeTokenSet.', nearestColour(hex, view.colours) ?? view.colours[0]);
        }
      } else if (name === 'font-family') {
        if (!view.fonts.includes(value.trim()))
          add(label, `font-family uses non-token font ${value}`, 'Use font_heading or font_body from ThemeTokenSet.', tokens.typography.font_body);
      } else if (radius_props.has(name)) {
        if (!view.radii.includes(value)) {
          const px = pxOf(value);
          add(
            label,
            `${name} uses non-token radius ${value}`,
            'Snap radius to the nearest ThemeTokenSet radius.',
            (px === null ? undefined : nearestLength(px, view.radii)) ?? tokens.radius.md,
          );
        }
      } else if (spacing_props.has(name)) {
        const px = pxOf(value);
        if (px !== null && !view.spacings.includes(value)) {
          add(
            label,
            `${name} uses non-token spacing ${value}`,
            'Snap spacing to the nearest ThemeTokenSet spacing value.',
            nearestLength(px, view.spacings) ?? `${tokens.spacing.scale[0] ?? 0}px`,
          );
        }
      }
    }
  }
  return fixes;
}

const isMultiple = (value: number, grid: number) => {
  const rest = Math.abs(value % grid);
  return rest < 1e-9 || Math.abs(rest - grid) < 1e-9;
};

function gateGrid(elements: StyledElement[], tokens: ThemeTokens, page: number): GateFix[] {
  const grid = Math.max(1, Math.min(...tokens.spacing.scale));
  const type_grid = Math.max(1, grid / 2);
  const fixes: GateFix[] = [];
  for (const { label, declarations } of elements) {
    for (const [name, value] of declarations) {
      const px = pxOf(value);
      if (px === null) continue;
      if (grid_props.has(name) && !isMultiple(px, grid)) {
        fixes.push({
          gate: 2,
          page,
          element: label,
          issue: `${name}=${value} is off the ${grid}pt grid`,
          fix: 'Snap spacing to the nearest grid multiple.',
          severity: 'warn',
          corrected: `${Math.round(px / grid) * grid}px`,
        });
      } else if ((name === 'font-size' || name === 'line-height') && !isMultiple(px, type_grid)) {
        fixes.push({
          gate: 2,
          page,
          element: label,
          issue: `${name}=${value} is off the ${type_grid}pt typography grid`,
          fix: 'Snap typography measurement to the nearest legal multiple.',
          severity: 'warn',
          corrected: `${Math.round(px / type_grid) * type_grid}px`,
        });
      }
    }
  }
  return fixes;
}

function elementLabel(element: Element): string {
  const slot = element.getAttribute('data-prism-slot');
  if (slot !== null) return `[data-prism-slot="${slot}"]`;
  const tag = element.tagName.toLowerCase();
  const first_class = element.classList[0];
  return first_class ? `${tag}.${first_class}` : tag;
}

/** Renders the HTML off-screen with the theme's variables and reports the worst overflow. */
export function measureOverflowInDocument(html: string, size: { width: number; height: number }, tokens: ThemeTokens): OverflowRecord | null {
  if (typeof document === 'undefined') return null;
  const container = document.createElement('div');
  container.style.cssText = `position:fixed;left:-99999px;top:0;width:${size.width}px;height:${size.height}px;overflow:hidden;`;
  for (const [name, value] of Object.entries(themeTokensToCssVars(tokens))) container.style.setProperty(name, value);
  container.innerHTML = html;
  document.body.appendChild(container);
  try {
    for (const element of container.querySelectorAll<HTMLElement>('[data-autoshrink]')) {
      const slot = Number.parseInt(element.getAttribute('data-slot-h') ?? '', 10);
      const child = element.firstElementChild as HTMLElement | null;
      if (child && Number.isInteger(slot) && child.offsetHeight > slot) return { element: '[data-autoshrink]', content: child.offsetHeight, box: slot };
    }
    let worst: { element: Element; overshoot: number; vertical: boolean } | null = null;
    for (const element of container.querySelectorAll('*')) {
      const style = getComputedStyle(element);
      if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
      const vertical = element.scrollHeight - element.clientHeight;
      const horizontal = element.scrollWidth - element.clientWidth;
      const overshoot = Math.max(vertical, horizontal);
      if (overshoot > 2 && (!worst || overshoot > worst.overshoot)) worst = { element, overshoot, vertical: vertical >= horizontal };
    }
    if (worst) {
      const { element, vertical } = worst;
      return vertical
        ? { element: elementLabel(element), content: element.scrollHeight, box: element.clientHeight }
        : { element: elementLabel(element), content: element.scrollWidth, box: element.clientWidth };
    }
    if (container.scrollHeight > size.height) return { element: 'slide', content: container.scrollHeight, box: size.height };
    return null;
  } finally {
    container.remove();
  }
}

const clip_fix =
  'Reduce content, lower font scale one step, or split semantic blocks without adding a new layout. Do not "fix" this by adding overflow:hidden — the text must fit, not be hidden.';

function gateClipping(html: string, tokens: ThemeTokens, options: GateOptions): GateFix[] {
  const fixes: GateFix[] = [];
  const { page } = options;
  if (options.intent?.density_budget === 'high') {
    fixes.push({
      gate: 3,
      page,
      element: 'slide',
      issue: 'density_budget is high before render',
      fix: 'Reduce content density or downgrade font scale before adding layout complexity.',
      severity: 'warn',
    });
  }
  const size = { width: options.slideWidth ?? 1920, height: options.slideHeight ?? 1080 };
  const overflow = options.measureOverflow ? options.measureOverflow(html, size) : measureOverflowInDocument(html, size, tokens);
  if (overflow && overflow.content > overflow.box) {
    const cut = overflow.content - overflow.box;
    fixes.push({
      gate: 3,
      page,
      element: overflow.element,
      issue: `content is clipped: ${overflow.content}px of content in a ${overflow.box}px box (${cut}px is cut off and invisible to the reader)`,
      fix: clip_fix,
      severity: 'error',
    });
  }
  return fixes;
}

function luminance(hex: string): number {
  const [r, g, b] = rgbOf(hex).map((channel) => {
    const c = channel / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  }) as [number, number, number];
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrastRatio(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (light + 0.05) / (dark + 0.05);
}

export function redMeanDistance(a: string, b: string): number {
  const [r1, g1, b1] = rgbOf(a);
  const [r2, g2, b2] = rgbOf(b);
  const mean = (r1 + r2) / 2;
  return Math.sqrt((2 + mean / 256) * (r1 - r2) ** 2 + 4 * (g1 - g2) ** 2 + (2 + (255 - mean) / 256) * (b1 - b2) ** 2);
}

const contrast_fix = 'Use a ThemeTokenSet text/background pair that reaches WCAG AAA.';

function gateContrast(elements: StyledElement[], tokens: ThemeTokens, page: number): GateFix[] {
  const fixes: GateFix[] = [];
  const bg_primary = normalizeHex(tokens.colors.bg_primary);
  for (const { label, declarations } of elements) {
    const value = (name: string) => declarations.find(([declared]) => declared === name)?.[1];
    const text = value('color');
    const text_hex = text === undefined ? null : normalizeHex(text);
    if (!text_hex) continue;
    const background = value('background-color') ?? value('background');
    const background_hex = background === undefined ? bg_primary : normalizeHex(background);
    if (!background_hex) continue;
    const ratio = contrastRatio(text_hex, background_hex);
    if (ratio < 4.5) {
      fixes.push({
        gate: 4,
        page,
        element: label,
        issue: `text/background contrast is ${ratio.toFixed(2)}:1, below AA 4.5:1`,
        fix: contrast_fix,
        severity: 'error',
      });
    } else if (ratio < 7) {
      fixes.push({
        gate: 4,
        page,
        element: label,
        issue: `text/background contrast is ${ratio.toFixed(2)}:1; meets AA, below AAA 7:1`,
        fix: contrast_fix,
        severity: 'warn',
      });
    }
  }
  const palette = tokens.colors.chart_palette.map((colour) => normalizeHex(colour));
  palette.forEach((colour, i) => {
    if (!colour || !bg_primary) return;
    const ratio = contrastRatio(colour, bg_primary);
    if (ratio < 3) {
      fixes.push({
        gate: 4,
        page,
        element: `chart_palette[${i}]`,
        issue: `chart color ${colour} vs bg_primary is ${ratio.toFixed(2)}:1, below graphic 3:1`,
        fix: 'Choose a chart palette token with WCAG 1.4.11 graphic contrast (>=3:1) against bg_primary.',
        severity: 'error',
      });
    }
  });
  for (let i = 0; i < palette.length; i += 1) {
    for (let j = i + 1; j < palette.length; j += 1) {
      const [a, b] = [palette[i], palette[j]];
      if (!a || !b) continue;
      const distance = redMeanDistance(a, b);
      if (distance < 42) {
        fixes.push({
          gate: 4,
          page,
          element: `chart_palette[${i}:${j}]`,
          issue: `chart series ${a}~${b} perceptual distance is ${distance.toFixed(1)}, below 42`,
          fix: 'Choose chart palette tokens with greater perceptual (redmean) separation.',
          severity: 'error',
        });
      }
    }
  }
  return fixes;
}

function gateTypeScale(elements: StyledElement[], tokens: ThemeTokens, page: number): GateFix[] {
  const sizes = Object.values(tokens.typography.sizes);
  const fixes: GateFix[] = [];
  for (const { label, declarations } of elements) {
    for (const [name, value] of declarations) {
      const px = name === 'font-size' ? pxOf(value) : null;
      if (px === null || sizes.includes(value)) continue;
      fixes.push({
        gate: 5,
        page,
        element: label,
        issue: `font-size ${value} is outside typography.sizes`,
        fix: 'Snap font-size to the nearest named typography token.',
        severity: 'warn',
        corrected: nearestLength(px, sizes) ?? sizes[0],
      });
    }
  }
  return fixes;
}

function gateConsistency(html: string, view: TokenView, tokens: ThemeTokens, options: GateOptions): GateFix[] {
  const pages = options.deckHtml ? options.deckHtml.map((text, at) => [text, at + 1] as const) : [[html, options.page] as const];
  const fixes: GateFix[] = [];
  for (const [text, page] of pages) {
    for (const { label, declarations } of readStyledElements(text)) {
      for (const [name, value] of declarations) {
        if (name === 'font-family' && !view.fonts.includes(value.trim())) {
          fixes.push({
            gate: 6,
            page,
            element: label,
            issue: `font ${value} drifts from deck token fonts`,
            fix: 'Use the deck font_heading or font_body token.',
            severity: 'warn',
            corrected: tokens.typography.font_body,
          });
        } else if (drift_colour_props.has(name)) {
          const hex = normalizeHex(value);
          if (hex && !view.colours.includes(hex)) {
            fixes.push({
              gate: 6,
              page,
              element: label,
              issue: `${name} ${value} drifts from deck token colors`,
              fix: 'Use the nearest shared ThemeTokenSet color instead of a one-off value.',
              severity: 'warn',
            });
          }
        }
      }
    }
  }
  return fixes;
}

/** Runs the six gates in order on one slide's HTML. */
export function runGates(html: string, tokens: ThemeTokens, options: GateOptions): GateRun {
  const elements = readStyledElements(html);
  const view = tokenView(tokens);
  const { page } = options;
  const lists: Array<[GateNumber, GateFix[]]> = [
    [1, gateTokens(elements, view, tokens, page)],
    [2, gateGrid(elements, tokens, page)],
    [3, gateClipping(html, tokens, options)],
    [4, gateContrast(elements, tokens, page)],
    [5, gateTypeScale(elements, tokens, page)],
    [6, gateConsistency(html, view, tokens, options)],
  ];
  const results = lists.map(([gate, fixes]) => ({
    gate,
    fixes,
    passed: gate === 4 ? !fixes.some((fix) => fix.severity === 'error') : fixes.length === 0,
  }));
  return { passed: results.every((result) => result.passed), results, fixes: results.flatMap((result) => result.fixes) };
}

// ---- The repair loop ----

export interface SlideGateRequest {
  html: string;
  tokens: ThemeTokens;
  intent?: PageIntent;
  page: number;
  regenerate?: RegenerateSlide;
  maxRounds?: number;
  measureOverflow?: MeasureOverflow;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : '');

export async function runSlideQualityGate(request: SlideGateRequest): Promise<GateOutcome> {
  const rounds = Math.min(3, Math.max(0, Math.floor(request.maxRounds ?? 3)));
  const page = request.page;
  const messages: string[] = [];
  let html = request.html;
  let fixes: GateFix[] = [];
  for (let round = 0; round <= rounds; round += 1) {
    let run: GateRun;
    try {
      run = runGates(html, request.tokens, { page, intent: request.intent, measureOverflow: request.measureOverflow });
    } catch (error) {
      messages.push(`Slide ${page}: gate run failed (${messageOf(error) || 'unknown'}) — 放行当前 HTML`);
      return { html, repairRounds: round, accepted: true, fixes, messages };
    }
    fixes = run.fixes;
    const errors = fixes.filter((fix) => fix.severity === 'error');
    if (errors.length === 0) {
      if (round > 0) messages.push(`Slide ${page}: 修复回合 ${round} 后过闸 ✅`);
      const warnings = fixes.length - errors.length;
      if (warnings > 0) messages.push(`Slide ${page}: ${warnings} warn(不阻断)`);
      return { html, repairRounds: round, accepted: true, fixes, messages };
    }
    if (round === rounds || !request.regenerate) break;
    messages.push(`Slide ${page}: 六闸 ${errors.length} error → 修复回合 ${round + 1}/${rounds}`);
    let next: string | null | undefined;
    try {
      next = await request.regenerate(errors, round + 1);
    } catch (error) {
      messages.push(`Slide ${page}: 修复回合 ${round + 1} 请求失败 (${messageOf(error)})`);
      next = null;
    }
    if (!next || next.trim() === '') {
      messages.push(`Slide ${page}: 修复回合 ${round + 1} 未返回 HTML → 降级 native`);
      return { html: null, repairRounds: round + 1, accepted: false, fixes, messages };
    }
    html = next;
  }
  const remaining = fixes.filter((fix) => fix.severity === 'error').length;
  messages.push(`Slide ${page}: 修复回合超限(${rounds}) · 仍有 ${remaining} error → 降级 native 版式`);
  return { html: null, repairRounds: rounds, accepted: false, fixes, messages };
}

// ---- Previews ----

/**
 * Merges generated HTML into a preview deck, by page from 1: accepted HTML first, then streamed
 * partial HTML (closed), then a bare "generative" render path.
 */
export function mergeGenerativePreviews(
  presentation: Presentation,
  renderPaths: ReadonlyMap<number, string>,
  accepted: ReadonlyMap<number, string>,
  partial: ReadonlyMap<number, string>,
): Presentation {
  if (renderPaths.size === 0 && accepted.size === 0 && partial.size === 0) return presentation;
  return {
    ...presentation,
    slides: presentation.slides.map((slide, at) => {
      const page = at + 1;
      const html = accepted.get(page);
      if (html && html.trim() !== '') return { ...slide, renderPath: 'generative', generativeHtml: html };
      const streamed = partial.get(page);
      const closed = streamed ? closePartialHtml(streamed) : '';
      if (closed.trim() !== '') return { ...slide, renderPath: 'generative', generativeHtml: closed };
      if (renderPaths.get(page) === 'generative') return { ...slide, renderPath: 'generative' };
      return slide;
    }),
  };
}
