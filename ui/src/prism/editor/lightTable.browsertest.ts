// The light table on a live page: a card dragged past the sensor's 8 pixels onto another moves
// its slide, with one undo point; a press that moves less is a click that selects the slide.
import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { usePrismStore } from '../prismStore';
import { LightTable } from './LightTable';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const deck = '---\ntitle: D\ntheme: paper\n---\n# One\n---\n# Two\n---\n# Three\n---\n# Four';

let root: Root | null = null;
let host: HTMLElement | null = null;
afterEach(async () => {
  await act(async () => root?.unmount());
  host?.remove();
  root = null;
});

async function mount(): Promise<HTMLElement[]> {
  usePrismStore.getState().openDeck('/v/QUORVANTIS_Prism/d.md', deck);
  usePrismStore.getState().setEditorState('light-table');
  usePrismStore.getState().setStageZoom(60);
  host = document.createElement('div');
  host.style.width = '960px';
  host.style.height = '700px';
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root?.render(createElement(LightTable)));
  await vi.waitFor(() => expect(host?.querySelectorAll('[data-testid="prism-lt-card"] .prism-slide, [data-testid="prism-lt-card"] .slide').length).toBe(4));
  return [...host.querySelectorAll<HTMLElement>('[data-testid="prism-lt-card"]')];
}

const centre = (element: HTMLElement) => {
  const box = element.getBoundingClientRect();
  return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
};

async function pointer(type: string, target: EventTarget, at: { x: number; y: number }): Promise<void> {
  await act(async () => {
    target.dispatchEvent(
      new PointerEvent(type, {
        bubbles: true,
        cancelable: true,
        isPrimary: true,
        pointerId: 1,
        button: 0,
        buttons: type === 'pointerup' ? 0 : 1,
        clientX: at.x,
        clientY: at.y,
      }),
    );
  });
}

describe('the light table', () => {
  it('a drag moves the slide onto the other card, and one undo restores the deck', async () => {
    const cards = await mount();
    const from = centre(cards[0]!);
    const to = centre(cards[2]!);
    await pointer('pointerdown', cards[0]!, from);
    for (let step = 1; step <= 8; step += 1)
      await pointer('pointermove', document, { x: from.x + ((to.x - from.x) * step) / 8, y: from.y + ((to.y - from.y) * step) / 8 });
    await pointer('pointerup', document, to);
    await vi.waitFor(() =>
      expect(usePrismStore.getState().scriptContent).toBe('---\ntitle: D\ntheme: paper\n---\n# Two\n---\n# Three\n---\n# One\n---\n# Four'),
    );
    expect(usePrismStore.getState().undoStack).toEqual([deck]);
    expect(usePrismStore.getState().currentSlideIndex).toBe(2);
    usePrismStore.getState().popUndo();
    expect(usePrismStore.getState().scriptContent).toBe(deck);
  });

  it('a press that moves less than 8 pixels is a click: it selects the slide and moves nothing', async () => {
    const cards = await mount();
    const at = centre(cards[3]!);
    await pointer('pointerdown', cards[3]!, at);
    await pointer('pointermove', document, { x: at.x + 5, y: at.y });
    await pointer('pointerup', document, { x: at.x + 5, y: at.y });
    await act(async () => cards[3]!.click());
    expect(usePrismStore.getState()).toMatchObject({ scriptContent: deck, currentSlideIndex: 3, editorState: 'full-editor', undoStack: [] });
  });
});
