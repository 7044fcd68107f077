// What the director sends: whether an input is a refine or a generate request, the two request
// bodies, the memory context built from recall, referenced notes and attachments, the history
// cut, the attachment payloads, the quick-action prompts and the mention list's filter.

import type { Presentation } from '../deck/types';
import type { AttachedFile } from '../prismStore';
import type { DirectorMessage } from '../store/chatFiles';

export const GENERATE_COMMAND = '/generate ';
export const NOTE_CUT = 8000;
export const HISTORY_MESSAGES = 10;
export const HISTORY_CUT = 500;
export const GENERATE_SLIDE_COUNT = 10;

export type DirectorRequest = { readonly kind: 'generate' | 'refine'; readonly text: string };

/** A deck counts as empty with no presentation, no file yet, or at most two slides under a placeholder first title. */
export function deckIsEmpty(presentation: Presentation | null, filePath: string | null): boolean {
  if (!presentation || !filePath) return true;
  const first = presentation.slides[0]?.title.trim() ?? '';
  return presentation.slides.length <= 2 && (first === '' || first === 'Title' || first === 'Untitled');
}

export function requestKind(input: string, tag: string | null, deckEmpty: boolean, chatEmpty: boolean): DirectorRequest | null {
  const text = input.trim();
  if (text === '' && !tag) return null;
  if (text.startsWith(GENERATE_COMMAND)) return { kind: 'generate', text: text.slice(GENERATE_COMMAND.length).trim() };
  const tagged = tag ? `${tag}: ${text}` : text;
  return { kind: deckEmpty && chatEmpty ? 'generate' : 'refine', text: tagged };
}

/** The last ten user or undoable assistant messages, each cut to 500 characters. */
export function conversationHistory(messages: readonly DirectorMessage[]): { role: 'user' | 'assistant'; content: string }[] {
  return messages
    .filter((message) => message.role === 'user' || (message.role === 'assistant' && message.canUndo === true))
    .slice(-HISTORY_MESSAGES)
    .map((message) => ({ role: message.role === 'user' ? 'user' : 'assistant', content: message.content.slice(0, HISTORY_CUT) }));
}

const attribute = (value: string) => value.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

export interface NamedText {
  readonly name: string;
  readonly text: string;
}

/** The memory context: recall's block, the referenced notes, the text attachments, joined by blank lines. */
export function memoryContext(recalled: string, notes: readonly NamedText[], attachments: readonly NamedText[]): string {
  const parts: string[] = [];
  if (recalled.trim() !== '') parts.push(recalled);
  if (notes.length > 0) {
    const inner = notes.map((note) => `<reference_note name="${attribute(note.name)}">\n${note.text.slice(0, NOTE_CUT)}\n</reference_note>`).join('\n\n');
    parts.push(`<referenced_notes>\nThe user explicitly attached these notes for context:\n\n${inner}\n</referenced_notes>`);
  }
  for (const file of attachments) parts.push(`<attachment name="${attribute(file.name)}">\n${file.text.slice(0, NOTE_CUT)}\n</attachment>`);
  return parts.join('\n\n');
}

/** A generate request's notes: "[name]" and the first 8000 characters of each, split by rules. */
export function inputNotes(sources: readonly NamedText[]): string {
  return sources.map((source) => `[${source.name}]\n${source.text.slice(0, NOTE_CUT)}`).join('\n\n---\n\n');
}

export interface AttachmentPayload {
  filename: string;
  mime_type: string;
  data_base64: string;
}

export function attachmentPayloads(files: readonly AttachedFile[], base64OfText: (text: string) => string): AttachmentPayload[] {
  const payloads: AttachmentPayload[] = [];
  for (const file of files) {
    if (file.data_base64 !== undefined)
      payloads.push({ filename: file.name, mime_type: file.mime_type || 'application/octet-stream', data_base64: file.data_base64 });
    else if (file.content !== undefined) payloads.push({ filename: file.name, mime_type: 'text/plain', data_base64: base64OfText(file.content) });
  }
  return payloads;
}

export interface RequestContext {
  readonly theme: string;
  readonly lang: string;
  readonly imageStyle: string;
  readonly memoryContext: string;
  readonly layoutCatalog: string;
  readonly history: { role: 'user' | 'assistant'; content: string }[];
  readonly attachments: AttachmentPayload[];
}

function shared(context: RequestContext): Record<string, unknown> {
  const body: Record<string, unknown> = {
    theme: context.theme,
    lang: context.lang,
    image_style: context.imageStyle,
    memory_context: context.memoryContext,
    layout_catalog: context.layoutCatalog,
    conversation_history: context.history,
  };
  if (context.attachments.length > 0) body.attachments = context.attachments;
  return body;
}

export function refineBody(command: string, deckText: string, slideIndex: number, context: RequestContext): Record<string, unknown> {
  const { theme, ...rest } = shared(context);
  return { command, full_deck_markdown: deckText, current_slide_index: slideIndex, theme, ...rest };
}

export function generateBody(description: string, notes: string, context: RequestContext): Record<string, unknown> {
  const { theme, ...rest } = shared(context);
  return { description, input_notes: notes, theme, slide_count: GENERATE_SLIDE_COUNT, ...rest };
}

/** The extension's media type for a file attached as bytes. */
const media_types: Readonly<Record<string, string>> = {
  pdf: 'application/pdf',
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  mp3: 'audio/mpeg',
  wav: 'audio/wav',
  m4a: 'audio/mp4',
  ogg: 'audio/ogg',
  mp4: 'video/mp4',
  webm: 'video/webm',
};

export const TEXT_ATTACHMENTS = ['md', 'txt', 'json', 'csv', 'html', 'xml', 'yaml', 'yml', 'toml'] as const;
export const ATTACHMENT_EXTENSIONS = [...TEXT_ATTACHMENTS, 'pdf', 'png', 'jpg', 'jpeg', 'gif', 'webp', 'mp3', 'wav', 'm4a', 'ogg', 'mp4', 'webm'] as const;

export function attachmentKind(path: string): { text: true } | { text: false; mediaType: string } {
  const extension = path.slice(path.lastIndexOf('.') + 1).toLowerCase();
  if ((TEXT_ATTACHMENTS as readonly string[]).includes(extension)) return { text: true };
  return { text: false, mediaType: media_types[extension] ?? 'application/octet-stream' };
}

/** The quick actions' prompts for slide N titled T, in Chinese when the deck language is. */
export function quickActionPrompts(deckLang: string, slideNumber: number, title: string): { improve: string; translate: string; image: string } {
  if (deckLang.startsWith('zh')) {
    return {
      improve: `优化第 ${slideNumber} 页「${title}」的文案，使表达更精炼有力`,
      translate: `将第 ${slideNumber} 页「${title}」翻译为英文，保持语气和排版`,
      image: `为第 ${slideNumber} 页「${title}」添加一张合适的配图`,
    };
  }
  return {
    improve: `Improve the copy on slide ${slideNumber} "${title}" — make it more concise and impactful`,
    translate: `Translate slide ${slideNumber} "${title}" into Chinese, keeping the tone and layout`,
    image: `Add a suitable image to slide ${slideNumber} "${title}"`,
  };
}

export interface NoteEntry {
  readonly path: string;
  /** Vault-relative path without ".md". */
  readonly name: string;
}

/** The "@" query at the caret: after "@" at the start or after a blank or line break, up to the caret, without blanks. */
export function mentionQuery(text: string, caret: number): { at: number; query: string } | null {
  const before = text.slice(0, caret);
  const match = /(^|\s)@([^\s@]*)$/.exec(before);
  if (!match) return null;
  return { at: caret - (match[2]?.length ?? 0) - 1, query: match[2] ?? '' };
}

export function filterMentions(notes: readonly NoteEntry[], query: string, limit = 20): NoteEntry[] {
  const needle = query.toLowerCase();
  return notes.filter((note) => note.name.toLowerCase().includes(needle)).slice(0, limit);
}

/** The vault's notes a mention may name: every ".md" outside the crystal folder, named by relative path. */
export function mentionNotes(paths: readonly string[], vaultPath: string, compare: (a: string, b: string) => number): NoteEntry[] {
  const root = `${vaultPath.replace(/\/+$/, '')}/`;
  return paths
    .filter((path) => path.startsWith(root) && /\.md$/i.test(path) && !path.includes('QUORVANTIS/crystals/'))
    .map((path) => ({ path, name: path.slice(root.length).replace(/\.md$/i, '') }))
    .sort((a, b) => compare(a.name, b.name));
}

/** The input after choosing a note: the typed "@query" becomes "@" + the note's last path segment and a blank. */
export function insertMention(text: string, mention: { at: number; query: string }, note: NoteEntry): string {
  const segment = note.name.split('/').pop() ?? note.name;
  return `${text.slice(0, mention.at)}@${segment} ${text.slice(mention.at + 1 + mention.query.length)}`;
}
