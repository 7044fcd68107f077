// A conversation held in a plain list, for the turn's tests.

import type { ChatMessage } from "../conversation";
import type { ConversationPort } from "./sendTurn";

export function conversationInMemory(messages: ChatMessage[]): ConversationPort {
  let counter = 0;
  return {
    messages: () => messages,
    add(message) {
      const id = `m${(counter += 1)}`;
      messages.push({ ...message, id });
      return id;
    },
    update(id, patch) {
      const index = messages.findIndex((entry) => entry.id === id);
      messages[index] = { ...messages[index]!, ...patch };
    },
  };
}
