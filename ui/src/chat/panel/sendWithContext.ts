// A message with its context items: the outside files are saved beside the history notes, the
// vault items collected, and the turn then runs with the user message that names them (references,
// folder line, withheld counts) while the payload carries the typed words, the context text and
// the files. The turn itself is the send path's; this only shapes what goes into it.

import { composeUserMessageText, type ContextItem } from '../conversation';
import { sendChatMessage, type RunningTurn, type TurnPorts } from '../turn';
import { saveAttachments, type SaveAttachmentsOptions } from '../turn/attachments';
import { collectContext, type ContextPorts } from './contextItems';

export interface ContextSendPorts {
  context: ContextPorts;
  attachments: Omit<SaveAttachmentsOptions, 'vaultPath'>;
}

export interface PreparedMessage {
  /** The user message as shown and stored. */
  content: string;
  context: string;
  files: Awaited<ReturnType<typeof collectContext>>['files'];
  htmlSource: boolean;
}

export async function prepareMessage(typed: string, items: readonly ContextItem[], ports: ContextSendPorts): Promise<PreparedMessage> {
  const saved = await saveAttachments(items, { ...ports.attachments, vaultPath: ports.context.vaultPath });
  const collected = await collectContext(items, ports.context);
  const words = [...saved.failedLines, typed.trim()].join('\n');
  const content = composeUserMessageText([...collected.sentRefs, ...saved.refs], collected.sentFolders, words, collected.withheld);
  const htmlSource = items.some((item) => /\.html?$/i.test(item.name));
  return { content, context: collected.text, files: collected.files, htmlSource };
}

/**
 * The turn's ports with the prepared message in place: the user message the turn adds is stored
 * as the prepared content, and every step's parameters carry its context and files.
 */
export function withPreparedMessage(base: TurnPorts, prepared: PreparedMessage): TurnPorts {
  let userMessagePending = true;
  return {
    ...base,
    conversation: {
      ...base.conversation,
      add(message) {
        if (userMessagePending && message.role === 'user') {
          userMessagePending = false;
          return base.conversation.add({ ...message, content: prepared.content });
        }
        return base.conversation.add(message);
      },
    },
    promptParts() {
      const parts = base.promptParts();
      return {
        ...parts,
        context: prepared.context,
        files: prepared.files,
        html: prepared.htmlSource ? { ...parts.html, explicitHtmlSource: true } : parts.html,
      };
    },
  };
}

export interface ContextualSend {
  ports: TurnPorts;
  typed: string;
  items: readonly ContextItem[];
  send: ContextSendPorts;
}

/**
 * Sends a message with its items. What the turn would refuse at once (nothing typed, a turn
 * streaming, no key) is left to it before anything is saved, so a refused message writes nothing.
 */
export async function sendWithContext(request: ContextualSend): Promise<RunningTurn> {
  const { ports, typed, items } = request;
  const refusedAtOnce = typed.trim() === '' || ports.conversation.messages().some((message) => message.isStreaming) || !ports.hasApiKey();
  if (refusedAtOnce || items.length === 0) return sendChatMessage(ports, typed);
  const prepared = await prepareMessage(typed, items, request.send);
  return sendChatMessage(withPreparedMessage(ports, prepared), typed);
}
