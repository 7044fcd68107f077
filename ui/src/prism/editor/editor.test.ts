import { afterEach, describe, expect, it } from 'vitest';
import { useAppStore } from '../../shell';
import { NEW_DECK_TEMPLATE, parsePresentation } from '../deck/parse';
import { usePrismStore } from '../prismStore';
import { installMemoryFiles, type MemoryFiles } from '../testShell';
import { closeEditor, firstSave, firstSaveName, reloadFromDisk, resetFirstSave, worthFirstSave, writeDeck } from './deckSave';
import { editorKeyAction } from './editorKeys';
import { useEditorViewStore } from './editorViewStore';
import { applySlideEdit } from './LightTable';
import { deleteSlide, duplicateSlide, lightTableColumns, moveSlide, moveSlideDown, moveSlideUp } from './lightTable';
import { clickedText, removeSlideImages, stageClickLine, wheelZoom } from './stageRules';

const deck = '---\ntitle: D\n---\n# A\n---\n# B\n---\n# C';

describe('light-table operations', () => {
  it.each([
    ['moves a slide forward', (text: string) => moveSlide(text, 0, 2), '---\ntitle: D\n---\n# B\n---\n# C\n---\n# A', 2],
    ['moves a slide up', (text: string) => moveSlideUp(text, 2), '---\ntitle: D\n---\n# A\n---\n# C\n---\n# B', 1],
    ['moves a slide down', (text: string) => moveSlideDown(text, 0), '---\ntitle: D\n---\n# B\n---\n# A\n---\n# C', 1],
    ['duplicates after itself', (text: string) => duplicateSlide(text, 1), '---\ntitle: D\n---\n# A\n---\n# B\n---\n# B\n---\n# C', 2],
    ['deletes and selects the slide now in its place', (text: string) => deleteSlide(text, 1), '---\ntitle: D\n---\n# A\n---\n# C', 1],
    ['deleting the last selects the new last', (text: string) => deleteSlide(text, 2), '---\ntitle: D\n---\n# A\n---\n# B', 1],
  ])('%s', (_name, edit, text, select) => {
    expect(edit(deck)).toEqual({ text, select });
  });

  it.each([
    ['the only part', () => deleteSlide('---\nt: 1\n---\n# Only', 0)],
    ['the first slide up', () => moveSlideUp(deck, 0)],
    ['the last slide down', () => moveSlideDown(deck, 2)],
    ['a text without front matter', () => moveSlide('# A\n---\n# B', 0, 1)],
  ])('refuses %s', (_name, edit) => {
    expect(edit()).toBeNull();
  });

  it('counts slides, not blank parts', () => {
    expect(moveSlide('---\nt: 1\n---\n# A\n---\n\n---\n# B', 1, 0)?.text).toBe('---\nt: 1\n---\n# B\n---\n# A\n---\n');
  });

  it.each([
    [60, 4],
    [61, 3],
    [90, 3],
    [130, 2],
    [131, 1],
  ])('zoom %i shows %i columns', (zoom, columns) => {
    expect(lightTableColumns(zoom)).toBe(columns);
  });

  it('an operation records exactly one undo point, which restores the text; a refused one records none', () => {
    usePrismStore.getState().openDeck('/v/d.md', deck);
    expect(applySlideEdit((text) => moveSlideUp(text, 0))).toBe(false);
    expect(usePrismStore.getState().undoStack).toEqual([]);
    expect(applySlideEdit((text) => moveSlideUp(text, 2))).toBe(true);
    expect(usePrismStore.getState().undoStack).toEqual([deck]);
    expect(usePrismStore.getState().currentSlideIndex).toBe(1);
    expect(usePrismStore.getState().popUndo()).toBe(deck);
    expect(usePrismStore.getState().scriptContent).toBe(deck);
  });
});

describe('stage rules', () => {
  const text = '---\ntitle: D\n---\n# One\n---\n<!-- layout: default -->\n\n## **Big** idea\n\n- first `point` here\n- second point';

  it.each([
    ['a list item', 'first point here', 10],
    ['a heading written with marks', 'Big idea', 8],
    ['a long text is tried by its first 80, 40, 20 and 10 characters', `second point${'x'.repeat(90)}`, 11],
  ])('a click on %s selects its script line', (_name, clicked, line) => {
    expect(stageClickLine(text, 1, clicked)).toBe(line);
  });

  it('a click on no known text selects nothing', () => {
    expect(stageClickLine(text, 1, 'elsewhere')).toBeNull();
    expect(stageClickLine(text, 7, 'One')).toBeNull();
  });

  it.each([
    [{ tagName: 'P', childElementCount: 0, textContent: ' Hello ' }, 'Hello'],
    [{ tagName: 'DIV', childElementCount: 1, textContent: 'Hello' }, null],
    [{ tagName: 'SPAN', childElementCount: 0, textContent: 'x' }, null],
    [{ tagName: 'SECTION', childElementCount: 0, textContent: 'Hello' }, null],
  ])('clickedText(%j) is %j', (element, expected) => {
    expect(clickedText(element)).toBe(expected);
  });

  it('the wheel zooms in whole steps and keeps the rest', () => {
    expect(wheelZoom(0, -4)).toEqual({ rest: expect.closeTo(0.6, 5), step: 1 });
    expect(wheelZoom(0.6, -1)).toEqual({ rest: expect.closeTo(0, 5), step: 1 });
  });

  it('removes every image directive of the slide with its line break', () => {
    expect(removeSlideImages('---\nt: 1\n---\n# A\n<!-- image: a.png -->\n<!-- image: b.png -->\nBody\n---\n<!-- image: c.png -->', 0)).toBe(
      '---\nt: 1\n---\n# A\nBody\n---\n<!-- image: c.png -->',
    );
  });
});

describe('editor keys', () => {
  const key = (over: Partial<Parameters<typeof editorKeyAction>[0]>) => ({ key: 'x', metaKey: false, ctrlKey: false, shiftKey: false, altKey: false, ...over });
  it.each([
    [key({ key: 'F', ctrlKey: true, shiftKey: true }), false, 'present'],
    [key({ key: 's', metaKey: true }), true, 'save'],
    [key({ key: 'z', ctrlKey: true }), false, 'undo'],
    [key({ key: 'z', ctrlKey: true, shiftKey: true }), false, 'redo'],
    [key({ key: 'z', ctrlKey: true }), true, null],
    [key({ key: 'ArrowLeft' }), false, 'previous'],
    [key({ key: 'ArrowRight' }), true, null],
    [key({ key: 'ArrowRight', altKey: true }), false, null],
  ] as const)('%j in an editable field: %s → %s', (event, editable, action) => {
    expect(editorKeyAction(event, editable)).toBe(action);
  });
});

describe('saving the deck', () => {
  const folder = '/v/QUORVANTIS_Prism';
  let memory: MemoryFiles | null = null;
  afterEach(() => {
    memory?.restore();
    memory = null;
    resetFirstSave();
    useEditorViewStore.getState().setConflict(false);
  });

  const blank = NEW_DECK_TEMPLATE('paper');
  it.each([
    ['the template as it is', blank, false],
    ['a third slide', `${blank}\n---\n\nMore\n`, true],
    ['over 500 characters', blank.replace('Content here...', 'x'.repeat(400)), true],
    ['a real title on the first slide', blank.replace('# Title', '# Harbour'), true],
    ['a placeholder image still being generated', `${blank}\n---\n<!-- image: placeholder_3_1.png -->\n`, false],
  ])('a new deck with %s is worth a first save: %s', (_name, text, expected) => {
    expect(worthFirstSave(parsePresentation(text), text)).toBe(expected);
  });

  it.each([
    ['a placeholder title', blank, 'Prism_2026-01-02T03-04-05.md'],
    ['a title', blank.replace('# Title', '# Harbour plan!'), 'Harbour_plan.md'],
    ['a title of punctuation only', blank.replace('# Title', '# ???'), 'Untitled.md'],
    ['a long title', blank.replace('# Title', `# ${'y'.repeat(80)}`), `${'y'.repeat(60)}.md`],
  ])('the first save names %s', (_name, text, expected) => {
    expect(firstSaveName(parsePresentation(text), new Date('2026-01-02T03:04:05.678Z'))).toBe(expected);
  });

  it('a new deck named like an existing one is saved under a free variant; the other stays', async () => {
    memory = installMemoryFiles({ [`${folder}/Harbour.md`]: 'theirs' });
    useAppStore.setState({ vaultPath: '/v' });
    usePrismStore.getState().newDeck('paper');
    usePrismStore.getState().setScriptContent(blank.replace('# Title', '# Harbour'));
    expect(await firstSave()).toBe(`${folder}/Harbour 1.md`);
    expect(memory.text(`${folder}/Harbour.md`)).toBe('theirs');
    expect(usePrismStore.getState()).toMatchObject({ currentFilePath: `${folder}/Harbour 1.md`, isDirty: false });
    // The same text is not saved twice.
    expect(await firstSave()).toBeNull();
  });

  it('keystrokes while the first save asks for its name write no second file', async () => {
    memory = installMemoryFiles({});
    useAppStore.setState({ vaultPath: '/v' });
    usePrismStore.getState().newDeck('paper');
    usePrismStore.getState().setScriptContent(blank.replace('# Title', '# Harbour'));
    const first = firstSave();
    usePrismStore.getState().setScriptContent(blank.replace('# Title', '# Harbour!'));
    const second = firstSave();
    expect(await Promise.all([first, second])).toEqual([`${folder}/Harbour.md`, null]);
    expect([...memory.files.keys()]).toEqual([`${folder}/Harbour.md`]);
    // What was typed meanwhile stays unsaved for the autosave.
    expect(usePrismStore.getState().isDirty).toBe(true);
  });

  it('a save finds the file changed by another window, writes nothing, and "Keep mine" or "Reload" settles it', async () => {
    const path = `${folder}/Plan.md`;
    memory = installMemoryFiles({ [path]: deck });
    useAppStore.setState({ vaultPath: '/v' });
    usePrismStore.getState().openDeck(path, deck);
    usePrismStore.getState().setScriptContent(`${deck}\n\nmine`);
    memory.files.set(path, `${deck}\n\ntheirs`);
    expect(await writeDeck()).toBe('conflict');
    expect(useEditorViewStore.getState().conflict).toBe(true);
    expect(memory.text(path)).toBe(`${deck}\n\ntheirs`);
    // Closing does not lose either side: the editor stays on the conflict.
    expect(await closeEditor()).toBe(false);
    expect(usePrismStore.getState().view).toBe('editor');

    await reloadFromDisk();
    expect(usePrismStore.getState()).toMatchObject({ scriptContent: `${deck}\n\ntheirs`, isDirty: false });
    expect(usePrismStore.getState().popUndo()).toBe(`${deck}\n\nmine`);
    expect(await writeDeck({ overwrite: true })).toBe('saved');
    expect(memory.text(path)).toBe(`${deck}\n\nmine`);
    expect(useEditorViewStore.getState().conflict).toBe(false);

    // Its own writes are no conflict.
    usePrismStore.getState().setScriptContent(`${deck}\n\nagain`);
    expect(await writeDeck()).toBe('saved');
    expect(memory.text(path)).toBe(`${deck}\n\nagain`);
  });
});
