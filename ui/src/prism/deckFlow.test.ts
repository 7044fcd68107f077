// @vitest-environment jsdom
// A deck opened through the store from a fixture folder reaches the slide view with its
// generated slide, and falls back to the native layout once only its words change.
import { createElement } from 'react';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../shell';
import { usePrismStore } from './prismStore';
import { SlideView } from './surface/SlideView';

const folder = '/v/QUORVANTIS_Prism';
const deck = '---\ntitle: D\n---\n<!-- layout: default -->\n\n# 中文标题';
const files = new Map([
  [`${folder}/d.md`, deck],
  [
    `${folder}/d.md.render.json`,
    JSON.stringify({
      version: 2,
      deckPath: `${folder}/d.md`,
      updatedAt: '',
      slides: { '1b20k5x': { renderPath: 'generative', html: '<div>GEN-MARKER</div>' } },
    }),
  ],
]);

let restore: (() => void) | undefined;
afterEach(() => restore?.());

function mountCurrentSlide(host: HTMLElement) {
  const root = createRoot(host);
  const render = () => {
    const slide = usePrismStore.getState().presentation?.slides[0];
    if (slide) root.render(createElement(SlideView, { slide, themeId: 'paper' }));
  };
  return { root, render };
}

describe('opening a deck', () => {
  it('shows the generated slide, then the native layout once only its words change, and runs nothing from the body', async () => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    restore = installFakeShell({
      services: {
        fs: {
          readTextFile: ({ path }) => {
            const text = files.get(path);
            if (text === undefined) throw `no such file: ${path}`;
            return text;
          },
        },
      },
    }).restore;
    const text = files.get(`${folder}/d.md`) ?? '';
    usePrismStore.getState().openDeck(`${folder}/d.md`, text);
    await vi.waitFor(() => expect(usePrismStore.getState().renderSidecar).not.toBeNull());
    const host = document.createElement('div');
    document.body.append(host);
    const view = mountCurrentSlide(host);
    await act(async () => view.render());
    expect(host.textContent).toContain('GEN-MARKER');

    const hits: string[] = [];
    (window as unknown as { hit: () => void }).hit = () => hits.push('ran');
    usePrismStore.getState().setScriptContent(text.replace('中文标题', 'New words'));
    await act(async () => view.render());
    expect(host.textContent).not.toContain('GEN-MARKER');
    expect(host.querySelector('.slide')?.textContent).toContain('New words');

    usePrismStore.getState().setScriptContent(`${text}\n\n<img src=x onerror="hit()">`);
    await act(async () => view.render());
    expect(host.querySelector('img')?.getAttribute('onerror')).toBeNull();
    host.querySelectorAll('img').forEach((img) => img.dispatchEvent(new Event('error')));
    expect(hits).toEqual([]);
    await act(async () => view.root.unmount());
    host.remove();
  });
});
