// The rule plan of a sidebar search: whether the words ask for a tag, a file by name, media of
// one kind, or plain recall, and which recall profiles serve it. Only the "search" mode lives
// here; the conversational plan with model slots belongs to the chat.

export type SearchIntent = 'tag' | 'navigation' | 'modal_semantic' | 'semantic';
export type Modality = 'image' | 'audio' | 'video' | 'document';

export interface SearchPlan {
  readonly query: string;
  readonly profiles: readonly string[];
  readonly compiled_by: 'rules';
  readonly intent: SearchIntent;
  readonly tag?: string;
  readonly navigation_query?: string;
  readonly modality_hint?: Modality;
}

export const default_profiles: readonly string[] = ['default_search'];

const modality_profiles: Readonly<Record<Modality, string>> = {
  image: 'search_images',
  audio: 'search_audio',
  video: 'search_video',
  document: 'search_documents',
};

// Tested in this order; the first kind with a word in the query wins.
const modality_words: readonly (readonly [Modality, RegExp])[] = [
  ['image', /图片|照片|截图|配图|\bimages?\b|\bphotos?\b|\bpictures?\b|\bscreenshots?\b/i],
  ['audio', /音频|录音|语音|会议|\baudio\b|\brecordings?\b|\bvoice\b|\bmeetings?\b/i],
  ['video', /视频|影片|录像|\bvideos?\b/i],
  ['document', /\bpdf\b/i],
];

/** The tag of a tag query ("#" and at least one more character), else null. */
export function tagOfQuery(query: string): string | null {
  const trimmed = query.trim();
  return trimmed.startsWith('#') && trimmed.length > 1 ? trimmed.slice(1).trim() : null;
}

export function compileSearchPlan(query: string, profiles: readonly string[] = default_profiles): SearchPlan {
  const base = { query, profiles, compiled_by: 'rules' as const };
  const tag = tagOfQuery(query);
  if (tag !== null) return { ...base, intent: 'tag', tag };
  const trimmed = query.trim();
  if (/\.[A-Za-z0-9]{1,6}$/.test(trimmed)) return { ...base, intent: 'navigation', navigation_query: trimmed };
  for (const [modality, words] of modality_words) {
    if (words.test(query)) return { ...base, intent: 'modal_semantic', modality_hint: modality, profiles: [modality_profiles[modality]] };
  }
  if (trimmed.length >= 2 && trimmed.length <= 24 && !/\s/.test(trimmed)) {
    return { ...base, intent: 'navigation', navigation_query: trimmed };
  }
  return { ...base, intent: 'semantic' };
}
