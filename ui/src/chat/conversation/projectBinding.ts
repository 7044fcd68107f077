// A conversation's project and memory scope: moving it into a project, out of one, or between
// two, and narrowing or widening what it recalls. The history epoch is how many earlier messages
// the project scope hides: a conversation that moves into a project with scope "only" keeps its
// earlier messages on screen, but they no longer travel with later turns.
//
// The note is rewritten before the conversation on screen changes, so a write that fails leaves
// both as they were.

import type { ChatMessage } from './messageTypes';
import type { ConversationBinding, ProjectScope } from './chatStore';
import { parseSessionProjects, parseSessionScope, sessionHistoryEpochForLoad } from './sessionProjectLines';

/** Messages that count for the epoch: the user's and the assistant's with something in them. */
export function countedMessages(messages: readonly ChatMessage[]): number {
  return messages.filter((message) => (message.role === 'user' || message.role === 'assistant') && message.content.trim() !== '').length;
}

export function epochFor(messages: readonly ChatMessage[], project: string | null, scope: ProjectScope): number {
  return project !== null && scope === 'only' ? countedMessages(messages) : 0;
}

/**
 * The binding a note's front matter gives, with the epoch for `messageCount` messages: a bound
 * "only" conversation without an epoch line hides all of them; a stored epoch is clamped.
 */
export function bindingOfNote(frontMatter: readonly string[], messageCount: number): ConversationBinding {
  const text = frontMatter.join('\n');
  const projects = parseSessionProjects(text);
  const project = projects[0] ?? null;
  const scope: ProjectScope = parseSessionScope(text);
  if (project === null || scope === 'all') return { project, scope, epoch: 0 };
  return { project, scope, epoch: sessionHistoryEpochForLoad(text, messageCount, true, scope) };
}

export interface BindingPorts {
  /** Asks the user; answers whether to go on. */
  confirm(title: string, body: string): Promise<boolean>;
  /** Rewrites the note's project keys. */
  writeBinding(filename: string, binding: ConversationBinding): Promise<void>;
  /** Shows the new binding for the conversation on screen. */
  apply(binding: ConversationBinding): void;
}

export interface BindingTexts {
  readonly title: string;
  readonly body: string;
}

export interface ConversationOnScreen {
  readonly messages: readonly ChatMessage[];
  readonly filename: string | null;
  readonly binding: ConversationBinding;
}

export type BindingChange = 'changed' | 'cancelled' | 'unchanged';

/**
 * Moves the conversation into `project` (or out of every project with null). A conversation
 * with nothing said yet, or without its note, only takes the project; any other asks first.
 */
export async function moveConversationToProject(
  conversation: ConversationOnScreen,
  project: string | null,
  texts: BindingTexts,
  ports: BindingPorts,
): Promise<BindingChange> {
  if (project === conversation.binding.project) return 'unchanged';
  const scope: ProjectScope = project === null ? 'only' : conversation.binding.scope;
  if (conversation.filename === null || countedMessages(conversation.messages) === 0) {
    ports.apply({ project, scope, epoch: 0 });
    return 'changed';
  }
  if (!(await ports.confirm(texts.title, texts.body))) return 'cancelled';
  const binding: ConversationBinding = { project, scope, epoch: epochFor(conversation.messages, project, scope) };
  await ports.writeBinding(conversation.filename, binding);
  ports.apply(binding);
  return 'changed';
}

/** Narrows the conversation's recall to its project ("only") or widens it ("all"). */
export async function changeConversationScope(
  conversation: ConversationOnScreen,
  scope: ProjectScope,
  ports: Omit<BindingPorts, 'confirm'>,
): Promise<BindingChange> {
  if (scope === conversation.binding.scope) return 'unchanged';
  const binding: ConversationBinding = {
    project: conversation.binding.project,
    scope,
    epoch: epochFor(conversation.messages, conversation.binding.project, scope),
  };
  if (conversation.filename !== null) await ports.writeBinding(conversation.filename, binding);
  ports.apply(binding);
  return 'changed';
}
