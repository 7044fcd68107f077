// The slide surface with real layout: text shrinking, canvas fitting, charts reading the theme
// variables, and the sanitiser on a live page.
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import type { Slide } from '../deck/types';
import { autoshrinkSlots } from './autoshrink';
import { renderSlideHtml } from './renderSlideHtml';
import { mountSlideCharts } from './slideCharts';
import { SlideSurface } from './SlideSurface';
import { themeCssVars } from './themes';

const slide = (fields: Partial<Slide>): Slide => ({ index: 0, rawMarkdown: '', title: '', bodyMarkdown: '', layout: 'default', ...fields });

function mount(html: string, themeId = 'paper'): HTMLElement {
  const host = document.createElement('div');
  Object.assign(host.style, themeCssVars(themeId));
  for (const [name, value] of Object.entries(themeCssVars(themeId))) host.style.setProperty(name, value);
  host.innerHTML = html;
  document.body.append(host);
  return host;
}

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('autoshrink', () => {
  it('shrinks an overflowing title slot and leaves a short one alone', () => {
    const long = 'A very long title that cannot fit its small slot at all '.repeat(3);
    const host = mount(renderSlideHtml(slide({ layout: 'title-body_001', title: long, bodyMarkdown: 'short' }), 'paper'));
    autoshrinkSlots(host);
    const [title, body] = [...host.querySelectorAll<HTMLElement>('[data-autoshrink]')];
    expect(title?.firstElementChild && (title.firstElementChild as HTMLElement).style.fontSize).not.toBe('');
    expect((body?.firstElementChild as HTMLElement).style.fontSize).toBe('');
    host.remove();
  });
});

describe('SlideSurface', () => {
  it('scales the canvas to its box', async () => {
    const host = document.createElement('div');
    host.style.width = '960px';
    host.style.height = '540px';
    document.body.append(host);
    const root = createRoot(host);
    await act(async () =>
      root.render(createElement(SlideSurface, { themeId: 'paper', html: '<div>x</div>', fitCanvas: true, style: { width: '960px', height: '540px' } })),
    );
    await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
    const inner = host.querySelector<HTMLElement>('[data-prism-surface] > div');
    expect(inner?.style.transform).toContain('scale(0.5)');
    expect(inner?.style.visibility).toBe('visible');
    await act(async () => root.unmount());
    host.remove();
  });
});

describe('charts', () => {
  it('creates a chart whose colours come from the theme variables', async () => {
    const config = { type: 'bar', data: { labels: ['a'], datasets: [{ data: [1], backgroundColor: '--prism-color-chart-0' }] }, options: { animation: false } };
    const host = mount(
      `<canvas width="200" height="100" data-prism-chart='${JSON.stringify(config)}'></canvas><canvas data-prism-chart="not json"></canvas>`,
      'editorial',
    );
    const destroy = await mountSlideCharts(host);
    const { Chart } = await import('chart.js/auto');
    const chart = Chart.getChart(host.querySelector('canvas')!);
    expect(chart?.config.data.datasets[0]?.backgroundColor).toBe('#33474A');
    destroy();
    expect(Chart.getChart(host.querySelector('canvas')!)).toBeUndefined();
    host.remove();
  });
});

describe('sanitiser on a live page', () => {
  it('runs no handler and no script from a slide body', async () => {
    const hits: string[] = [];
    (window as unknown as { hit: (name: string) => void }).hit = (name) => hits.push(name);
    const body =
      '<img src="data:," onerror="hit(\'img\')"><svg onload="hit(\'svg\')"></svg><script>hit("script")</script><a href="javascript:hit(\'a\')">x</a>';
    const host = mount(renderSlideHtml(slide({ bodyMarkdown: body }), 'paper'));
    host.querySelector('a')?.click();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(hits).toEqual([]);
    host.remove();
  });
});
