// What a step's evidence asks of the atlas when it checks a chat ordinal again: the messages as
// the base index reads them, the hashes its stubs record, its retirements and the evidence of its
// active entries. Each answer is the atlas's own computation, so a reference the atlas handed out
// verifies exactly while the conversation is unchanged.

import type { AtlasFiles } from './atlasFiles';
import type { ContextMessage } from './canonical';
import { loadActiveAtlas } from './atlasDelivery';
import { atlasEvidenceQuote } from './atlasLookup';
import { parseContextMessagesFromHistoryMarkdown } from './atlasMessages';
import {
  atlasConversation,
  atlasFolderOf,
  buildMessageManifest,
  latestAtlasRetirementReason,
  messageContentSha256,
  readManifest,
  stubPrefixSha256,
} from './atlasStore';

/** What the Context Atlas answers for verifying a chat ordinal; the steps' evidence asks it, through the one registered or the page's own. */
export interface ChatOrdinalAtlas {
  /** The conversation's messages as the atlas reads them from the note's text. */
  parseMessages(noteText: string): ReadonlyArray<{ readonly role: string; readonly content: string }>;
  messageContentSha256(content: string): Promise<string>;
  /** The stub prefix hash through `ordinal` for these messages. */
  prefixSha256Through(
    conversationRefSha256: string,
    contextSessionId: string,
    messages: ReadonlyArray<{ role: string; content: string }>,
    ordinal: number,
  ): Promise<string>;
  /** The reason of the conversation's latest atlas retirement, or null. */
  latestRetirementReason(vaultRoot: string, conversationRefSha256: string): Promise<string | null>;
  /** The evidence quote of `entryId` for `ordinal` in the active atlas; null when there is none. Throws when the atlas cannot load. */
  activeEvidenceQuote(
    vaultRoot: string,
    chatFilename: string,
    messages: ReadonlyArray<{ role: string; content: string }>,
    entryId: string,
    ordinal: number,
  ): Promise<string | null>;
}

type AskedMessages = ReadonlyArray<{ readonly role: string; readonly content: string }>;

// The messages come back from `parseMessages`; a foreign role would be no message of the atlas.
function contextMessages(messages: AskedMessages): readonly ContextMessage[] {
  if (!messages.every((message) => message.role === 'user' || message.role === 'assistant')) {
    throw new Error('Atlas original history holds a message that cannot be indexed');
  }
  return messages as readonly ContextMessage[];
}

export function createChatOrdinalAtlas(files: AtlasFiles): ChatOrdinalAtlas {
  return {
    parseMessages: parseContextMessagesFromHistoryMarkdown,
    messageContentSha256,
    async prefixSha256Through(conversationRefSha256, contextSessionId, messages, ordinal) {
      const manifest = await buildMessageManifest({ conversationRefSha256 }, contextSessionId, contextMessages(messages));
      return stubPrefixSha256(manifest.messages, ordinal);
    },
    latestRetirementReason: (vaultRoot, conversationRefSha256) => latestAtlasRetirementReason(atlasFolderOf(files, vaultRoot, conversationRefSha256)),
    async activeEvidenceQuote(vaultRoot, chatFilename, messages, entryId, ordinal) {
      const conv = await atlasConversation(files, vaultRoot, chatFilename);
      const atlas = await loadActiveAtlas(conv, contextMessages(messages));
      if (atlas) return atlasEvidenceQuote(atlas, entryId, ordinal);
      // A delivery written but not yet committed leaves no active atlas for a while; its entries
      // are not known to be gone, so this is no answer rather than a change.
      if ((await readManifest(conv))?.manifest.status === 'activation_ready') throw new Error('Atlas activation is pending');
      return null;
    },
  };
}
