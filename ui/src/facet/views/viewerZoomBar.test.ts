// @vitest-environment jsdom
// The viewer's zoom bar in every interface language: the readout says what the image shows now,
// the Fit button what pressing it does, each from its own catalog text.

import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { loadLocale, translatorFor, ui_locales, type UiLocale } from '../../i18n';
import { useAppStore } from '../../shell';
import { FacetViewerZoomBar } from './FacetViewer';
import type { ViewerMode } from './mosaicRules';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

await Promise.all(ui_locales.map(loadLocale));
const shownLocale = useAppStore.getState().settings.uiLocale;
afterAll(() => useAppStore.getState().updateSettings({ uiLocale: shownLocale }));

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.replaceChildren();
});

function bar(locale: UiLocale, mode: ViewerMode, zoom: number) {
  useAppStore.getState().updateSettings({ uiLocale: locale });
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() =>
    root!.render(
      createElement(FacetViewerZoomBar, { mode, zoom, actualOffered: true, refusal: null, onZoom: () => {}, onFit: () => {}, onActualSize: () => {} }),
    ),
  );
  return {
    readout: host.querySelector('[data-testid="facet-zoom-readout"]')?.textContent,
    buttons: [...host.querySelectorAll('button')].map((button) => button.textContent),
  };
}

describe('the viewer zoom bar', () => {
  it.each(ui_locales)('in %s, reads the fitted state and names the Fit action with their own texts', (locale) => {
    const t = translatorFor(locale);
    const fitted = bar(locale, 'fit', 1);
    expect(fitted.readout).toBe(t('facet.zoom_fit'));
    expect(fitted.buttons).toEqual(['−', '+', t('facet.fit'), '1:1']);
  });

  it('shows the factor instead of the fitted state once zoomed', () => {
    expect(bar('ja', 'zoomed', 1.25).readout).toBe('125%');
  });

  it('does not show one Japanese word for both the readout and the Fit button', () => {
    const fitted = bar('ja', 'fit', 1);
    expect(fitted.buttons).not.toContain(fitted.readout);
  });
});
