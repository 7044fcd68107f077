// Test doubles of the continuity: the shell's file access in memory (with a hook before each
// rename, where another page's write can be slipped in), and the golden conversation that the
// fake service's script derived with its own hashing.

import { readFileSync } from 'node:fs';
import type { AtlasFiles } from './atlasFiles';
import type { ContextMessage } from './canonical';

export interface MemoryAtlasFiles extends AtlasFiles {
  readonly files: Map<string, string>;
  /** Every path whose content was published (written or renamed onto), in order. */
  readonly published: string[];
  /** Runs before a rename publishes `to`: a concurrent writer's chance. */
  beforeRename: ((from: string, to: string) => void | Promise<void>) | null;
}

const isTemporary = (path: string) => /\.tmp-[0-9a-f-]{36}$/.test(path);

export function memoryAtlasFiles(initial: Record<string, string> = {}): MemoryAtlasFiles {
  const files = new Map(Object.entries(initial));
  const published: string[] = [];
  const double: MemoryAtlasFiles = {
    files,
    published,
    beforeRename: null,
    exists: async (path) => files.has(path) || [...files.keys()].some((key) => key.startsWith(`${path}/`)),
    readFile: async (path) => {
      const text = files.get(path);
      if (text === undefined) throw new Error(`not found: ${path}`);
      return text;
    },
    writeFile: async (path, text) => {
      files.set(path, text);
      if (!isTemporary(path)) published.push(path);
    },
    makeFolder: async () => undefined,
    rename: async (from, to) => {
      await double.beforeRename?.(from, to);
      const text = files.get(from);
      if (text === undefined) throw new Error(`not found: ${from}`);
      files.delete(from);
      files.set(to, text);
      published.push(to);
    },
    remove: async (path) => {
      files.delete(path);
    },
    listFiles: async (folder, recursive = true) =>
      [...files.keys()].filter((key) => {
        if (!key.startsWith(`${folder}/`)) return false;
        const rest = key.slice(folder.length + 1);
        return (recursive || !rest.includes('/')) && !rest.split('/').some((segment) => segment.startsWith('.'));
      }),
  };
  return double;
}

export interface GoldenConversation {
  readonly chat_filename: string;
  readonly conversation_ref: string;
  readonly conversation_ref_sha256: string;
  readonly context_session_id: string;
  readonly created_at: string;
  readonly note_text: string;
  readonly messages: ContextMessage[];
  readonly empty_messages_sha256: string;
  readonly stub_prefix_sha256: string[];
  readonly message_manifest: Record<string, unknown> & { messages: Array<Record<string, unknown>> };
  readonly deliveries: Array<Record<string, unknown>>;
}

export const golden: GoldenConversation = JSON.parse(
  readFileSync(new URL('../../../../tests/support/fake-remote/continuityGolden.json', import.meta.url), 'utf8'),
) as GoldenConversation;

export const VAULT = '/vault';
export const notePath = (filename: string) => `${VAULT}/QUORVANTIS/history/${filename}`;

/** A history note of `messages` with the given session id, as the chat writes one. */
export function noteOf(messages: readonly ContextMessage[], sessionId: string): string {
  const body = messages.map((message) => `## ${message.role === 'user' ? 'User' : 'Assistant'}\n${message.content}\n`).join('\n');
  return `---\ncreated: 2025-01-01T09:30:00.000Z\ntitle: "t"\nmode: auto\ncontext_session_id: "${sessionId}"\n---\n\n${body}`;
}

export function conversationOf(count: number, word = 'message'): ContextMessage[] {
  return Array.from({ length: count }, (_unused, index) => ({ role: index % 2 === 0 ? 'user' : 'assistant', content: `${word} ${index + 1}` }));
}
