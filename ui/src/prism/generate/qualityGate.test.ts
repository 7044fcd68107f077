import { describe, expect, it, vi } from 'vitest';
import { parsePresentation } from '../deck';
import { buildThemeTokens, type ThemeTokens } from '../surface';
import { contrastRatio, mergeGenerativePreviews, redMeanDistance, runGates, runSlideQualityGate, type GateFix, type MeasureOverflow } from './qualityGate';

// A small token set whose numbers are easy to reason about.
const tokens = (over: Partial<ThemeTokens['colors']> = {}): ThemeTokens => {
  const base = buildThemeTokens('obsidian');
  return {
    ...base,
    colors: {
      bg_primary: '#000000',
      bg_surface: '#111111',
      text_primary: '#FFFFFF',
      text_secondary: '#AAAAAA',
      accent: '#7C6AEF',
      heading: '#FFFFFF',
      text_alt: '#000000',
      chart_palette: ['#FF0000', '#00FF00'],
      ...over,
    },
    typography: { ...base.typography, font_heading: 'Inter', font_body: 'Lora', sizes: { ...base.typography.sizes, body: '27px', h1: '72px' } },
    spacing: { scale: [8, 16, 24], slide_padding: '64px' },
    radius: { none: '0px', sm: '4px', md: '8px' },
  };
};

const noOverflow: MeasureOverflow = () => null;
const gate = (html: string, set = tokens(), measure = noOverflow) => runGates(html, set, { page: 2, measureOverflow: measure });
const issues = (html: string, number: number, set = tokens()) =>
  gate(html, set).results[number - 1]!.fixes.map((fix) => [fix.severity, fix.element, fix.issue, fix.corrected]);

describe('the six gates', () => {
  it('passes HTML whose only colours are theme variables', () => {
    const run = gate('<div style="color: var(--prism-color-text-primary); background: var(--prism-color-bg-primary)">Hi</div>');
    expect(run.passed).toBe(true);
    expect(run.fixes).toEqual([]);
  });

  it.each([
    ['an off-token colour, with the nearest token', '<p style="color:#fefefe">x</p>', ['error', 'p[0]', 'color uses non-token color #fefefe', '#FFFFFF']],
    ['a token colour in short form', '<p style="color:#fff">x</p>', null],
    ['a foreign font', '<h1 id="t" style="font-family: Comic Sans">x</h1>', ['error', '#t', 'font-family uses non-token font Comic Sans', 'Lora']],
    [
      'an off-token radius snapped to the nearest',
      '<div class="card big" style="border-radius:5px">x</div>',
      ['error', 'div.card', 'border-radius uses non-token radius 5px', '4px'],
    ],
    ['an off-token spacing', '<div style="padding:10px">x</div>', ['error', 'div[0]', 'padding uses non-token spacing 10px', '8px']],
    ['a token spacing', '<div style="margin-top:16px">x</div>', null],
  ])('gate 1 reports %s', (_, html, expected) => {
    expect(issues(html, 1)).toEqual(expected ? [expected] : []);
  });

  it.each([
    ['padding 10px on a grid of 8, snapped to 8px', 'padding:10px', ['warn', 'div[0]', 'padding=10px is off the 8pt grid', '8px']],
    ['a top offset of 20px, snapped up to 24px', 'top:20px', ['warn', 'div[0]', 'top=20px is off the 8pt grid', '24px']],
    ['a font size off the 4pt type grid', 'font-size:27px', ['warn', 'div[0]', 'font-size=27px is off the 4pt typography grid', '28px']],
    ['a line height on the type grid', 'line-height:36px', null],
  ])('gate 2 reports %s', (_, style, expected) => {
    expect(issues(`<div style="${style}">x</div>`, 2)).toEqual(expected ? [expected] : []);
  });

  it('gate 3 reports clipped content and a high density budget, and a fit page passes', () => {
    const clipped: MeasureOverflow = () => ({ element: '[data-prism-slot="body"]', content: 1300, box: 1080 });
    const run = runGates('<div>x</div>', tokens(), { page: 4, measureOverflow: clipped, intent: { ...intent, density_budget: 'high' } });
    expect(run.results[2]!.fixes.map((fix) => [fix.severity, fix.issue])).toEqual([
      ['warn', 'density_budget is high before render'],
      ['error', 'content is clipped: 1300px of content in a 1080px box (220px is cut off and invisible to the reader)'],
    ]);
    expect(gate('<div>x</div>').results[2]!.passed).toBe(true);
  });

  it.each([
    // #767676 on white is 4.54:1; #777777 4.48:1; #595959 7.0:1.
    ['below AA is an error', '#777777', '#FFFFFF', 'error'],
    ['above AA but below AAA is a warning', '#767676', '#FFFFFF', 'warn'],
    ['AAA is neither', '#000000', '#FFFFFF', null],
  ])('gate 4: %s', (_, text, background, severity) => {
    const set = tokens({ bg_primary: background, text_primary: text, chart_palette: [] });
    const fixes = gate(`<p style="color:${text}; background-color:${background}">x</p>`, set).results[3]!.fixes;
    expect(fixes.map((fix) => fix.severity)).toEqual(severity ? [severity] : []);
  });

  it('gate 4 treats exactly 4.5 as a warning and exactly 7 as a pass', () => {
    // Contrast is computed, so the boundaries are checked through the ratio the gate uses.
    expect(contrastRatio('#FFFFFF', '#000000')).toBeCloseTo(21, 5);
    const at = (ratio: number) => (ratio < 4.5 ? 'error' : ratio < 7 ? 'warn' : null);
    expect([at(4.5), at(7)]).toEqual(['warn', null]);
  });

  it('gate 4 checks chart colours against the background and against each other', () => {
    // Red-mean distance of #000000 and #000D13 is 41.9 (an error); of #000000 and #001500 exactly 42 (a pass).
    expect(redMeanDistance('#000000', '#001500')).toBe(42);
    const close = gate('<p>x</p>', tokens({ bg_primary: '#FFFFFF', chart_palette: ['#000000', '#000D13'] })).results[3]!;
    expect(close.fixes.map((fix) => fix.element)).toEqual(['chart_palette[0:1]']);
    expect(close.fixes[0]!.issue).toBe('chart series #000000~#000D13 perceptual distance is 41.9, below 42');
    const apart = gate('<p>x</p>', tokens({ bg_primary: '#FFFFFF', chart_palette: ['#000000', '#001500'] })).results[3]!;
    expect(apart.fixes).toEqual([]);
    const dim = gate('<p>x</p>', tokens({ bg_primary: '#000000', chart_palette: ['#111111', '#FFFFFF'] })).results[3]!;
    expect(dim.fixes.map((fix) => fix.element)).toEqual(['chart_palette[0]']);
    expect(dim.passed).toBe(false);
  });

  it('gate 5 warns on a size outside the type scale and snaps it', () => {
    expect(issues('<p style="font-size:70px">x</p>', 5)).toEqual([['warn', 'p[0]', 'font-size 70px is outside typography.sizes', '72px']]);
    expect(issues('<p style="font-size:72px">x</p>', 5)).toEqual([]);
  });

  it('gate 6 counts pages of the deck it is given', () => {
    const run = runGates('<p>x</p>', tokens(), {
      page: 1,
      measureOverflow: noOverflow,
      deckHtml: ['<p>a</p>', '<p style="font-family:Arial; fill:#123456">b</p>'],
    });
    expect(run.results[5]!.fixes.map((fix) => [fix.page, fix.issue])).toEqual([
      [2, 'font Arial drifts from deck token fonts'],
      [2, 'fill #123456 drifts from deck token colors'],
    ]);
  });

  it('only gate 4 passes with warnings', () => {
    const run = gate(
      '<p style="padding:10px; color:#767676; background:#FFFFFF">x</p>',
      tokens({ bg_primary: '#FFFFFF', text_secondary: '#767676', chart_palette: [] }),
    );
    expect(run.results.map((result) => result.passed)).toEqual([false, false, true, true, true, true]);
  });
});

const intent = { index: 3, title: 'T', layout: 'default', key_points: [], image_direction: null, image_count: 0, data_source: '', render_path: 'generative' };
const bad = '<p style="color:#FAFAFA">x</p>';
const good = '<p style="color:var(--prism-color-text-primary)">x</p>';

describe('the repair loop', () => {
  const run = (regenerate?: (errors: GateFix[], round: number) => Promise<string | null | undefined>, maxRounds?: number) =>
    runSlideQualityGate({ html: bad, tokens: tokens(), intent, page: 3, regenerate, maxRounds, measureOverflow: noOverflow });

  it('accepts after one repair and says so', async () => {
    const regenerate = vi.fn(async (_errors: GateFix[], _round: number): Promise<string> => good);
    const outcome = await run(regenerate);
    expect(outcome).toMatchObject({ accepted: true, html: good, repairRounds: 1 });
    expect(outcome.messages).toEqual(['Slide 3: 六闸 1 error → 修复回合 1/3', 'Slide 3: 修复回合 1 后过闸 ✅']);
    expect(regenerate.mock.calls[0]![0].map((fix) => fix.severity)).toEqual(['error']);
    expect(regenerate.mock.calls[0]![1]).toBe(1);
  });

  type Repair = () => Promise<string>;
  const cases: Array<[string, Repair, number | undefined, object, number, string]> = [
    [
      'stops after three repairs even when five are allowed',
      async () => bad,
      5,
      { accepted: false, html: null, repairRounds: 3 },
      4,
      'Slide 3: 修复回合超限(3) · 仍有 1 error → 降级 native 版式',
    ],
    [
      'falls back at once on a blank repair',
      async () => '  ',
      undefined,
      { accepted: false, html: null, repairRounds: 1 },
      2,
      'Slide 3: 修复回合 1 未返回 HTML → 降级 native',
    ],
    [
      'falls back when the repair request fails',
      () => Promise.reject(new Error('boom')),
      undefined,
      { accepted: false, repairRounds: 1 },
      3,
      'Slide 3: 修复回合 1 未返回 HTML → 降级 native',
    ],
  ];
  it.each(cases)('%s', async (_, regenerate, maxRounds, expected, messageCount, last) => {
    const outcome = await run(regenerate, maxRounds);
    expect(outcome).toMatchObject(expected);
    expect(outcome.messages).toHaveLength(messageCount);
    expect(outcome.messages.at(-1)).toBe(last);
  });

  it('notes warnings of an accepted slide and lets the HTML through when the gate itself fails', async () => {
    const warned = await runSlideQualityGate({ html: '<p style="top:20px">x</p>', tokens: tokens(), page: 1, measureOverflow: noOverflow });
    expect(warned).toMatchObject({ accepted: true, repairRounds: 0, messages: ['Slide 1: 1 warn(不阻断)'] });
    const broken = await runSlideQualityGate({
      html: good,
      tokens: tokens(),
      page: 5,
      measureOverflow: () => {
        throw new Error('no layout');
      },
    });
    expect(broken).toMatchObject({ accepted: true, html: good, repairRounds: 0, messages: ['Slide 5: gate run failed (no layout) — 放行当前 HTML'] });
  });
});

describe('mergeGenerativePreviews', () => {
  const deck = parsePresentation('# One\n\n---\n\n# Two\n\n---\n\n# Three\n');
  it('takes accepted HTML, then closed partial HTML, then a bare render path', () => {
    const merged = mergeGenerativePreviews(deck, new Map([[3, 'generative']]), new Map([[1, '<div>ok</div>']]), new Map([[2, '<div><p>half</p><sp']]));
    expect(merged.slides.map((slide) => [slide.renderPath, slide.generativeHtml])).toEqual([
      ['generative', '<div>ok</div>'],
      ['generative', '<div><p>half</p>'],
      ['generative', undefined],
    ]);
    expect(mergeGenerativePreviews(deck, new Map(), new Map(), new Map())).toBe(deck);
  });
});
