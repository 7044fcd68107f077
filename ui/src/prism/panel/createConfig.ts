// The generation configs the create dialogs hand to `startGenerating`, and their choices.

import type { GenerateConfig } from '../prismStore';

export const SLIDE_COUNTS = [5, 8, 10, 12, 15, 20] as const;
export const IMAGE_STYLES = ['photo', 'illustration', 'none'] as const;
export const CREATE_LANGUAGES = ['auto', 'en', 'zh-CN', 'zh-TW', 'ja', 'ko', 'fr', 'de', 'es', 'pt', 'ru', 'ar'] as const;
export const CONTENT_MODES = ['keep_as_is', 'deep_generate', 'summarize'] as const;

export type ImageStyleChoice = (typeof IMAGE_STYLES)[number];
export type ContentMode = (typeof CONTENT_MODES)[number];

export const CONTENT_MODE_ICONS: Readonly<Record<ContentMode, string>> = { keep_as_is: '📝', deep_generate: '🔬', summarize: '📐' };

/** Choosing a content mode resets the page count to the mode's own. */
export const CONTENT_MODE_SLIDE_COUNTS: Readonly<Record<ContentMode, number>> = { keep_as_is: 10, deep_generate: 10, summarize: 8 };

export interface CreateOptions {
  theme: string;
  slideCount: number;
  imageStyle: ImageStyleChoice;
  lang: string;
}

export const default_create_options: CreateOptions = { theme: 'obsidian', slideCount: 10, imageStyle: 'photo', lang: 'auto' };

export function promptConfig(prompt: string, options: CreateOptions): GenerateConfig | null {
  const description = prompt.trim();
  if (description === '') return null;
  return { mode: 'ai_prompt', description, ...options };
}

export function pasteConfig(text: string, mode: 'paste_text' | 'from_notes', contentMode: ContentMode, options: CreateOptions): GenerateConfig | null {
  const inputContent = text.trim();
  if (inputContent === '') return null;
  return { mode, description: '', inputContent, contentMode, ...options };
}
