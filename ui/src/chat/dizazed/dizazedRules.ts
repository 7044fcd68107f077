// The fixed rules of the editor's inline AI: its actions and languages, what a request carries,
// and when an answer may still be put into the note it came from.

import type { MessageKey } from '../../i18n';

export type SynapseActionId = 'refine' | 'expand' | 'translate' | 'boardroom' | 'summarize' | 'extract_actions' | 'delegate' | 'gamma';

export type SynapseGroup = 'forge' | 'analyze' | 'create';

export interface SynapseAction {
  readonly id: SynapseActionId;
  readonly labelKey: MessageKey;
  readonly group: SynapseGroup;
}

export const SYNAPSE_ACTIONS: readonly SynapseAction[] = [
  { id: 'refine', labelKey: 'synapse_float.action_refine', group: 'forge' },
  { id: 'expand', labelKey: 'synapse_float.action_expand', group: 'forge' },
  { id: 'translate', labelKey: 'synapse_float.action_translate', group: 'forge' },
  { id: 'boardroom', labelKey: 'synapse_float.action_boardroom', group: 'analyze' },
  { id: 'summarize', labelKey: 'synapse_float.action_summarize', group: 'analyze' },
  { id: 'extract_actions', labelKey: 'synapse_float.action_extract_actions', group: 'analyze' },
  { id: 'delegate', labelKey: 'synapse_float.action_delegate', group: 'analyze' },
  { id: 'gamma', labelKey: 'synapse_float.action_gamma', group: 'create' },
];

export const SYNAPSE_GROUP_KEYS: Readonly<Record<SynapseGroup, MessageKey>> = {
  forge: 'synapse_float.group_forge',
  analyze: 'synapse_float.group_analyze',
  create: 'synapse_float.group_create',
};

/** Languages are named in their own tongue, the same in every interface locale. */
export const TRANSLATION_TARGETS: readonly { readonly code: string; readonly label: string }[] = [
  { code: 'zh-CN', label: '简体中文' },
  { code: 'zh-TW', label: '繁體中文' },
  { code: 'en', label: 'English' },
  { code: 'ja', label: '日本語' },
  { code: 'ko', label: '한국어' },
  { code: 'fr', label: 'Français' },
  { code: 'de', label: 'Deutsch' },
  { code: 'es', label: 'Español' },
  { code: 'pt', label: 'Português' },
  { code: 'ru', label: 'Русский' },
  { code: 'ar', label: 'العربية' },
];

/** Answers of these actions stand for their source text, so they are checked against it. */
export const SOURCE_BOUND_ACTIONS: ReadonlySet<SynapseActionId> = new Set(['translate', 'summarize', 'extract_actions']);

export const API_TIMEOUT = 60_000;

/** How many characters of the content the memory recall is asked about. */
export const MEMORY_QUERY_CHARS = 500;

export const FREE_TEXT_SEPARATOR = '\n\n---\n\n';

/** The output language sent with a request: the setting, or for "auto" the system language. */
export function resolveOutputLanguage(setting: string | null | undefined, systemLanguage: string): string {
  if (setting && setting !== 'auto') return setting;
  const system = systemLanguage.trim().toLowerCase();
  if (system.startsWith('zh')) return 'cn';
  if (system.startsWith('en')) return 'en';
  const subtag = system.split(/[-_]/)[0] ?? '';
  return subtag === '' ? 'en' : subtag;
}

const chinese_editing_verbs = ['翻译', '改写', '润色', '缩写', '扩写', '总结', '精简', '重写', '修改', '替换', '转换', '格式化'];
const english_editing_verbs = /^(translate|rewrite|summarize|shorten|expand|rephrase|fix|format|convert|edit|proofread)\b/i;

/** An instruction to rework the text itself needs no recalled memory in front of it. */
export function startsWithEditingVerb(prompt: string): boolean {
  const text = prompt.trimStart();
  return chinese_editing_verbs.some((verb) => text.startsWith(verb)) || english_editing_verbs.test(text);
}

/** The free-text request's content before any memory is put in front. */
export function freeTextContent(prompt: string, selection: string): string {
  return selection.trim() === '' ? prompt : `${prompt}${FREE_TEXT_SEPARATOR}${selection}`;
}

/** Recalled memory in front of the content; nothing changes when none was recalled. */
export function withMemoryInFront(memory: string, content: string): string {
  return memory.trim() === '' ? content : `${memory.trimEnd()}\n\n${content}`;
}

/** "synapse_" and 32 hex digits of 16 random bytes: the request's metering id. */
export function synapseEventId(randomBytes: (count: number) => Uint8Array): string {
  const hex = Array.from(randomBytes(16), (byte) => byte.toString(16).padStart(2, '0')).join('');
  return `synapse_${hex}`;
}

export interface GammaRequestBody {
  readonly content: string;
  readonly mode: 'keep' | 'summarize';
  readonly slides: number;
  readonly imageRatio: number;
  readonly lang: 'cn' | 'en';
}

export function gammaRequestBody(content: string, fromSelection: boolean, outputLanguage: string): GammaRequestBody {
  return { content, mode: fromSelection ? 'keep' : 'summarize', slides: 10, imageRatio: 0.5, lang: outputLanguage === 'cn' ? 'cn' : 'en' };
}

/** Only a well-formed https address is shown, opened or written into a note. */
export function httpsAddress(value: unknown): string | null {
  if (typeof value !== 'string' || value.trim() === '') return null;
  try {
    const url = new URL(value.trim());
    return url.protocol === 'https:' && url.hostname !== '' ? url.href : null;
  } catch {
    return null;
  }
}

/** What a source-bound request was made from. */
export interface SourceSnapshot {
  readonly file: string | null;
  readonly text: string;
  readonly from: number;
  readonly to: number;
  readonly wholeNote: boolean;
}

export interface EditorReading {
  readonly file: string | null;
  readonly text: string;
  readonly from: number;
  readonly to: number;
}

export function snapshotHolds(snapshot: SourceSnapshot, now: EditorReading): boolean {
  if (snapshot.file !== now.file || snapshot.text !== now.text) return false;
  return snapshot.wholeNote || (snapshot.from === now.from && snapshot.to === now.to);
}

/** The offset at the end of the line that holds `position`. */
export function lineEndAt(text: string, position: number): number {
  const at = Math.max(0, Math.min(position, text.length));
  const newline = text.indexOf('\n', at);
  return newline === -1 ? text.length : newline;
}

export const PREVIEW_CHARS = 500;

/** The part of an answer the float types out as its preview. */
export function previewText(result: string): string {
  return result.length > PREVIEW_CHARS ? `${result.slice(0, PREVIEW_CHARS)}...` : result;
}
