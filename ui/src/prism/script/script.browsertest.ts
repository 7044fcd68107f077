// The script editor on a live page: its decorations drawn into CodeMirror, and its link with the
// Vovov store in both directions.
import { EditorSelection } from '@codemirror/state';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { translatorFor } from '../../i18n';
import { usePrismStore } from '../prismStore';
import { createScriptController, type ScriptController } from './scriptController';

const deck = [
  '---',
  'title: "Plan"',
  'theme: paper',
  '---',
  '',
  '<!-- layout: default -->',
  '',
  '# Harbour',
  '',
  'The keeper writes.',
  '<!-- notes: Breathe first -->',
  '',
  '---',
  '',
  '<!-- layout: kpi-stats_014 -->',
  '<!-- image: https://images.invalid/a.png -->',
  '',
  '# Revenue',
  '',
].join('\n');

let controller: ScriptController | null = null;
let host: HTMLElement | null = null;
afterEach(() => {
  controller?.destroy();
  host?.remove();
  controller = null;
});

function mount(text = deck): ScriptController {
  usePrismStore.getState().openDeck('/v/QUORVANTIS_Prism/Plan.md', text);
  host = document.createElement('div');
  host.style.height = '800px';
  host.style.width = '700px';
  host.className = 'prism-script';
  document.body.append(host);
  controller = createScriptController(host, { dark: true, t: translatorFor('en') });
  return controller;
}

const text = (selector: string) => [...(host?.querySelectorAll(selector) ?? [])].map((node) => node.textContent);

describe('decorations', () => {
  it('folds the front matter, badges separators, marks notes, previews images and tints slide cards', async () => {
    const view = mount().view;
    expect(text('.cm-prism-fm--collapsed')).toEqual(['▸ FRONTMATTER (4 lines)']);
    expect(view.contentDOM.textContent).not.toContain('theme: paper');
    expect(text('.cm-prism-sep__badge')).toEqual(['SLIDE 2']);
    expect(text('.cm-prism-notes')).toEqual(['<!-- notes: Breathe first -->']);
    expect(host?.querySelectorAll('.cm-prism-preview')).toHaveLength(1);
    expect(host?.querySelector('.cm-prism-preview img')?.getAttribute('src')).toBe('https://images.invalid/a.png');
    const cards = [...(host?.querySelectorAll<HTMLElement>('.cm-prism-card') ?? [])];
    expect(cards.map((line) => line.textContent)).toEqual(['# Harbour', 'The keeper writes.', '# Revenue']);
    expect(cards.map((line) => line.dataset.slide)).toEqual(['1', undefined, '2']);
    expect(cards[0]?.style.getPropertyValue('--prism-card')).toBe('124, 106, 239');

    host?.querySelector<HTMLElement>('.cm-prism-fm--collapsed')?.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    await vi.waitFor(() => expect(view.contentDOM.textContent).toContain('theme: paper'));
    expect(host?.querySelector('.cm-prism-fm--open')?.getAttribute('title')).toBe('Collapse the front matter');
  });

  it('shows the empty slots of the slot layout under the cursor, and fades other cards in focus mode', () => {
    const ctl = mount();
    expect(host?.querySelector('.cm-prism-hints')).toBeNull();
    ctl.view.dispatch({ selection: EditorSelection.cursor(deck.indexOf('Revenue')) });
    expect(text('.cm-prism-hints__next')).toEqual(['→ Metric']);
    ctl.setFocusMode(true);
    expect(host?.querySelectorAll('.cm-prism-card.is-current')).toHaveLength(1);
    expect(text('.cm-prism-card.is-faded')).toEqual(['# Harbour', 'The keeper writes.']);
  });
});

describe('the store link', () => {
  it('hands typing to the store once, and takes a store change as one edit that keeps the cursor', async () => {
    const ctl = mount();
    const seen: string[] = [];
    const stop = usePrismStore.subscribe((state, prev) => {
      if (state.scriptContent !== prev.scriptContent) seen.push(state.scriptContent);
    });
    const at = deck.indexOf('The keeper') + 3;
    ctl.view.dispatch({ selection: EditorSelection.cursor(at) });
    for (const letter of 'abc') ctl.view.dispatch(ctl.view.state.replaceSelection(letter));
    await vi.waitFor(() => expect(seen).toHaveLength(1));
    expect(seen[0]).toContain('Theabc keeper');

    const cursor = ctl.view.state.selection.main.head;
    usePrismStore.getState().setScriptContent(usePrismStore.getState().scriptContent.replace('# Revenue', '# Revenue, punchier'));
    expect(ctl.view.state.doc.toString()).toContain('# Revenue, punchier');
    expect(ctl.view.state.selection.main.head).toBe(cursor);
    stop();
  });

  it('follows a slide chosen elsewhere and a scroll target, and reports the slide under the cursor', () => {
    const ctl = mount();
    usePrismStore.getState().setCurrentSlideIndex(1);
    expect(ctl.view.state.doc.sliceString(ctl.view.state.selection.main.head).startsWith('# Revenue')).toBe(true);
    ctl.view.dispatch({ selection: EditorSelection.cursor(deck.indexOf('Harbour')) });
    expect(usePrismStore.getState().currentSlideIndex).toBe(0);
    usePrismStore.getState().setScriptScrollTarget(10);
    expect(ctl.view.state.doc.lineAt(ctl.view.state.selection.main.head).number).toBe(10);
    expect(usePrismStore.getState().scriptScrollTarget).toBeNull();
  });

  it('a click on an empty slot adds the line breaks and puts the cursor two lines past the text', () => {
    const ctl = mount();
    window.dispatchEvent(new CustomEvent('prism:slot-click', { detail: { slideIndex: 1, textSlotIndex: 1 } }));
    const doc = ctl.view.state.doc.toString();
    expect(doc.endsWith('# Revenue\n\n')).toBe(true);
    expect(ctl.view.state.selection.main.head).toBe(doc.length);
  });
});
