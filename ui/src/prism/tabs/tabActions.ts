// What the edit and settings tabs' controls do to the open deck: each change is written into
// the deck text with the deck text edits and stored with `setScriptContent` (the autosave then
// writes the file); deck-wide choices also set the store's slot settings, so the slides show
// them at once.

import { removeFrontmatterKey, removeSlideDirective, setFrontmatterKey, setSlideDirective, setSlideSpeakerNotes } from '../deck/edits';
import { usePrismStore, type SlotPosition } from '../prismStore';
import { writeFont, writeFontScale, writeLogoSize, writeSlot } from './tabRules';

function store(next: (text: string) => string): void {
  const state = usePrismStore.getState();
  const text = next(state.scriptContent);
  if (text !== state.scriptContent) state.setScriptContent(text);
}

const current = () => usePrismStore.getState().currentSlideIndex;

export const setLayout = (layout: string) => store((text) => setSlideDirective(text, current(), 'layout', layout));

export function setTheme(theme: string): void {
  usePrismStore.getState().setCurrentTheme(theme);
  store((text) => setFrontmatterKey(text, 'theme', theme));
}

export const setSlideBackground = (colour: string | null) =>
  store((text) => (colour === null ? removeSlideDirective(text, current(), 'bg') : setSlideDirective(text, current(), 'bg', colour)));

export const setSlideBackgroundImage = (reference: string | null) =>
  store((text) => (reference === null ? removeSlideDirective(text, current(), 'bg-image') : setSlideDirective(text, current(), 'bg-image', reference)));

export function setFont(which: 'title' | 'body', value: string): void {
  if (which === 'title') usePrismStore.getState().setTitleFont(value);
  else usePrismStore.getState().setBodyFont(value);
  store((text) => writeFont(text, which === 'title' ? 'title_font' : 'body_font', value));
}

export function setFontScale(scale: string): void {
  usePrismStore.getState().setFontScale(scale);
  store((text) => writeFontScale(text, scale));
}

export function setSlot(area: 'header' | 'footer', position: SlotPosition, value: string): void {
  if (area === 'header') usePrismStore.getState().setHeaderSlot(position, value);
  else usePrismStore.getState().setFooterSlot(position, value);
  store((text) => writeSlot(text, area, position, value));
}

export function setLogo(reference: string): void {
  usePrismStore.getState().setLogoPath(reference);
  store((text) => (reference === '' ? removeFrontmatterKey(text, 'logo_path') : setFrontmatterKey(text, 'logo_path', reference)));
}

export function setLogoSize(size: number): void {
  const state = usePrismStore.getState();
  const written = writeLogoSize(state.scriptContent, size);
  state.setLogoSize(written.size);
  if (written.text !== state.scriptContent) state.setScriptContent(written.text);
}

/** Writes notes into the slide they were typed for, even when another slide is selected by then. */
export function setSpeakerNotes(slideIndex: number, notes: string): void {
  store((text) => setSlideSpeakerNotes(text, slideIndex, notes));
}
