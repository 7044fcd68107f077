// Actions on finished messages: the text an insertion appends (and its size limit), the draft of
// an edit-and-resend and where it cuts the conversation, and an answer quoted into the draft.

import type { ChatMessage } from '../conversation';

export const SINGLE_INSERT_LIMIT_BYTES = 262_144;

export type InsertPreparation = { ok: true; text: string } | { ok: false; reason: 'too_large' };

/** What "Insert into current document" appends: a blank line, the trimmed answer, a line break. */
export function prepareAnswerInsert(answer: string): InsertPreparation {
  const text = `\n\n${answer.trim()}\n`;
  if (new TextEncoder().encode(text).length > SINGLE_INSERT_LIMIT_BYTES) return { ok: false, reason: 'too_large' };
  return { ok: true, text };
}

const IMAGE_LINE = /^!\[[^\]\n]*\]\([^)\n]*\)$/;
const VOICE_LINE = /^\[🎙[^\]\n]*\]\([^)\n]*\)$/;
const BRACKETED_LINE = /^\[[^\]\n]*\](?:\([^)\n]*\))?$/;
const UNSENT_MARKER = /<!-- quorvantis:unsent [a-z:0-9,]* -->/g;

/** The draft an edit starts from: the message without image, voice and bracketed reference lines. */
export function editDraftOf(content: string): string {
  return content
    .replace(UNSENT_MARKER, '')
    .split('\n')
    .filter((line) => {
      const trimmed = line.trim();
      return !(IMAGE_LINE.test(trimmed) || VOICE_LINE.test(trimmed) || BRACKETED_LINE.test(trimmed));
    })
    .join('\n')
    .trim();
}

/** The messages kept when the edited message and everything after it go. */
export function cutForEdit(messages: readonly ChatMessage[], editedId: string): ChatMessage[] {
  const at = messages.findIndex((message) => message.id === editedId);
  return at < 0 ? [...messages] : messages.slice(0, at);
}

/** The last user message may be edited, unless a turn streams. */
export function editableMessageId(messages: readonly ChatMessage[]): string | null {
  if (messages.some((message) => message.isStreaming)) return null;
  for (let idx = messages.length - 1; idx >= 0; idx--) if (messages[idx]!.role === 'user') return messages[idx]!.id;
  return null;
}

/** "Continue as new instruction": the answer's lines quoted after the draft, blank-line separated. */
export function quoteIntoDraft(draft: string, answer: string): string {
  const quoted = answer
    .trim()
    .split('\n')
    .map((line) => `> ${line}`)
    .join('\n');
  return draft.trim() === '' ? quoted : `${draft.replace(/\s+$/, '')}\n\n${quoted}`;
}
