// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { autoshrinkSlots, languageName, resolvePrismValues, shouldShowLangBanner } from './index';

describe('language banner', () => {
  it.each([
    ['zh-CN', false, false, 'zh-CN', false],
    ['zh-CN', false, false, 'en', true],
    ['ja', true, false, 'en', false],
    ['ja', false, true, 'en', false],
  ])('deck %s, override %s, dismissed %s, interface %s → shown %s', (deckLang, userOverride, syncDismissed, ui, shown) => {
    expect(shouldShowLangBanner({ deckLang, userOverride, syncDismissed }, ui)).toBe(shown);
  });

  it('names languages natively and shows other codes as they are', () => {
    expect([languageName('zh-CN'), languageName('en'), languageName('fr')]).toEqual(['简体中文', 'English', 'fr']);
  });
});

describe('chart values', () => {
  it('replaces "--prism-" strings at any depth', () => {
    const vars: Record<string, string> = { '--prism-color-chart-0': ' #112233 ', '--prism-font-body': 'Inter' };
    const config = { data: { datasets: [{ backgroundColor: ['--prism-color-chart-0', 'red'] }] }, options: { font: { family: '--prism-font-body' }, n: 3 } };
    expect(resolvePrismValues(config, (name) => vars[name] ?? '')).toEqual({
      data: { datasets: [{ backgroundColor: ['#112233', 'red'] }] },
      options: { font: { family: 'Inter' }, n: 3 },
    });
  });
});

describe('autoshrinkSlots', () => {
  // jsdom has no layout: content height is modelled as proportional to the font size.
  function slot(height: number, contentAt100: number): HTMLElement {
    const outer = document.createElement('div');
    outer.setAttribute('data-autoshrink', 'true');
    outer.setAttribute('data-slot-h', String(height));
    const child = document.createElement('div');
    Object.defineProperty(child, 'scrollHeight', {
      get: () => (contentAt100 * (Number.parseFloat(child.style.fontSize) || 100)) / 100,
    });
    outer.append(child);
    return outer;
  }

  it.each([
    ['fits already', 100, 90, ''],
    ['fits at the second step', 100, 115, '84px'],
    ['keeps the last step when nothing fits', 100, 400, '60px'],
  ])('%s', (_name, height, content, size) => {
    const root = document.createElement('div');
    const outer = slot(height, content);
    root.append(outer);
    document.body.append(root);
    (outer.firstElementChild as HTMLElement).style.fontSize = '';
    const original = window.getComputedStyle;
    window.getComputedStyle = (() => ({ fontSize: '100px' })) as unknown as typeof window.getComputedStyle;
    try {
      autoshrinkSlots(root);
    } finally {
      window.getComputedStyle = original;
      root.remove();
    }
    expect((outer.firstElementChild as HTMLElement).style.fontSize).toBe(size);
  });
});
