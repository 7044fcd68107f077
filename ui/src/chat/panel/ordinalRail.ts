// The ordinal rail beside the messages: where each message sits, how dense the rail is, which
// message the pointer means and what its preview says. Only user and assistant messages count.

import type { ChatMessage } from '../conversation';

export const RAIL_MIN_USER_MESSAGES = 4;
export const RAIL_PREVIEW_CHARS = 180;
export const ORDINAL_OPEN_EVENT = 'quorvantis:chat-ordinal-open';

export type RailDensity = 'full' | 'merged' | 'questions';

export interface RailEntry {
  ordinal: number;
  message: ChatMessage;
}

export function railEntries(messages: readonly ChatMessage[]): RailEntry[] {
  return messages.filter((message) => message.role === 'user' || message.role === 'assistant').map((message, index) => ({ ordinal: index + 1, message }));
}

export function railShown(messages: readonly ChatMessage[]): boolean {
  return messages.filter((message) => message.role === 'user').length >= RAIL_MIN_USER_MESSAGES;
}

/** Percent of the rail's height for message `ordinal` of `count`. */
export function railPosition(ordinal: number, count: number): number {
  return count <= 1 ? 50 : 2 + (96 * (ordinal - 1)) / (count - 1);
}

export function railDensity(heightPx: number, count: number): RailDensity {
  const perMessage = count > 0 ? heightPx / count : heightPx;
  if (perMessage >= 8) return 'full';
  if (perMessage >= 4) return 'merged';
  return 'questions';
}

/** The selectable entry nearest to a position (percent); ties go to the earlier one. */
export function nearestOrdinal(entries: readonly RailEntry[], percent: number, density: RailDensity): RailEntry | null {
  const count = entries.length;
  let best: RailEntry | null = null;
  let bestDistance = Infinity;
  for (const entry of entries) {
    if (density === 'questions' && entry.message.role !== 'user') continue;
    const distance = Math.abs(railPosition(entry.ordinal, count) - percent);
    if (distance < bestDistance) {
      best = entry;
      bestDistance = distance;
    }
  }
  return best;
}

/** The next (or previous) user message from an ordinal, or null at either end. */
export function adjacentQuestion(entries: readonly RailEntry[], ordinal: number, direction: 1 | -1): RailEntry | null {
  const ordered = direction === 1 ? entries : [...entries].reverse();
  return ordered.find((entry) => entry.message.role === 'user' && (direction === 1 ? entry.ordinal > ordinal : entry.ordinal < ordinal)) ?? null;
}

const pad2 = (value: number) => String(value).padStart(2, '0');

export function railCounter(ordinal: number, count: number): string {
  return `${pad2(ordinal)} / ${pad2(count)}`;
}

/** The message text without Markdown syntax, cut for the preview. */
export function railPreviewText(markdown: string): string {
  const plain = markdown
    .replace(/<!--[\s\S]*?-->/g, '')
    .replace(/```[^\n]*\n?/g, '')
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[\[([^\]|]*)(?:\|([^\]]*))?\]\]/g, (_all, target: string, label?: string) => label ?? target)
    .replace(/^\s{0,3}(?:#{1,6}\s+|>\s?|[-*+]\s+|\d+\.\s+)/gm, '')
    .replace(/(\*\*|__|~~|`)/g, '')
    .replace(/(^|[^\w*])[*_]([^*_\n]+)[*_]/g, '$1$2')
    .replace(/\s+/g, ' ')
    .trim();
  const chars = Array.from(plain);
  return chars.length > RAIL_PREVIEW_CHARS ? `${chars.slice(0, RAIL_PREVIEW_CHARS).join('')}…` : plain;
}
