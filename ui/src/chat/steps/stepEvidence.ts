// Checking a step's evidence again: the UI re-reads the file or the message a reference names and
// says whether it is still what the step saw. Verification never throws to the view; every
// failure is one of the states below.
//
// A chat ordinal is verified against the conversation's Context Atlas (message hashes, the stub
// prefix hash, retirements and entry evidence); those belong to the atlas, which registers them
// here. Until it has, an ordinal whose note exists answers "unavailable" rather than a guess.

import { sha256Hex } from '../../export';
import { invoke, shellFS, useAppStore } from '../../shell';
import { HISTORY_DIR, noteContextSessionId, splitNote } from '../conversation';
import { createChatOrdinalAtlas, type ChatOrdinalAtlas } from '../continuity/chatOrdinalAtlas';
import { ORDINAL_OPEN_EVENT } from '../panel/ordinalRail';
import { isChatOrdinalRef, type ChatOrdinalStepRef, type StepLocator, type StepRef, type VaultStepRef } from './stepRefs';

export const STEP_SNIPPET_MAX_CHARS = 1200;

export type StepRefState = 'ready' | 'changed' | 'revision_missing' | 'deleted' | 'missing' | 'blocked' | 'unavailable';

/** The catalog key that says a state (a ready reference has its text instead). */
export function stepRefStateKey(state: Exclude<StepRefState, 'ready'> | 'ready') {
  return `chat.step_ref_${state === 'ready' ? 'empty' : state}` as const;
}

export type StepRefDetail =
  { readonly state: 'ready'; readonly snippet?: string; readonly quote?: string } | { readonly state: Exclude<StepRefState, 'ready'> };

/** What the vault says of a reference's file now. */
export type CurrentStepRef =
  { readonly state: 'missing' | 'blocked' | 'unavailable' } | { readonly state: 'ready'; readonly content: string; readonly revision: string };

const sha256_revision = /^sha256:([0-9a-f]+)$/i;

/** Equal, or a recorded "sha256:" digest of at least 16 digits that the current one extends. */
export function revisionsMatch(recorded: string, current: string): boolean {
  if (recorded === current) return true;
  const before = sha256_revision.exec(recorded)?.[1]?.toLowerCase();
  const now = sha256_revision.exec(current)?.[1]?.toLowerCase();
  if (!before || !now) return false;
  return before.length >= 16 && before.length < now.length && now.startsWith(before);
}

/** The text the step pointed at: a text locator's characters (clamped), else the start; bounded. */
export function snippetFor(content: string, locator: StepLocator | undefined): string {
  let text = content;
  if (locator?.kind === 'text') {
    const clamp = (at: number) => Math.min(Math.max(0, Math.trunc(at)), content.length);
    const start = clamp(locator.char_range[0]);
    const end = Math.max(start, clamp(locator.char_range[1]));
    text = content.slice(start, end);
  }
  return Array.from(text).slice(0, STEP_SNIPPET_MAX_CHARS).join('');
}

export async function resolveStepRefDetail(ref: VaultStepRef, reader: (ref: VaultStepRef) => Promise<CurrentStepRef>): Promise<StepRefDetail> {
  if (!ref.revision) return { state: 'revision_missing' };
  let current: CurrentStepRef;
  try {
    current = await reader(ref);
  } catch {
    return { state: 'unavailable' };
  }
  if (current.state !== 'ready') return { state: current.state };
  if (!revisionsMatch(ref.revision, current.revision)) return { state: 'changed' };
  return { state: 'ready', snippet: snippetFor(current.content, ref.locator) };
}

export interface CurrentRefPorts {
  exists(path: string): Promise<boolean>;
  inspect(request: { path: string; include_revision: true; include_preview: true }, vaultPath: string): Promise<{ revision: unknown; content: unknown }>;
}

const page_ref_ports: CurrentRefPorts = {
  exists: (path) => shellFS.exists(path),
  inspect: (request, vaultPath) => invoke('vault_ref_inspect_for_ui', { request, vaultPath }),
};

const errorCodeOf = (error: unknown) => (typeof error === 'object' && error !== null ? (error as { error_code?: unknown }).error_code : undefined);

export async function readCurrentStepRef(vaultRoot: string, ref: VaultStepRef, ports: CurrentRefPorts = page_ref_ports): Promise<CurrentStepRef> {
  const root = vaultRoot.replace(/\/+$/, '');
  const absolute = `${root}/${ref.path}`;
  if (!(await ports.exists(absolute))) return { state: 'missing' };
  try {
    const answer = await ports.inspect({ path: ref.path, include_revision: true, include_preview: true }, root);
    if (typeof answer.revision !== 'string' || answer.revision === '') return { state: 'unavailable' };
    return { state: 'ready', revision: answer.revision, content: typeof answer.content === 'string' ? answer.content : '' };
  } catch (error) {
    if (errorCodeOf(error) === 'SovereignDataViolation') return { state: 'blocked' };
    return (await ports.exists(absolute)) ? { state: 'unavailable' } : { state: 'missing' };
  }
}

export type { ChatOrdinalAtlas };

let registered_atlas: ChatOrdinalAtlas | null = null;
// Evidence can be opened before anything registered an atlas (the Flow view, with the chat panel
// never shown): then the page's own atlas over the shell's files answers, as the panel's would.
let page_atlas: ChatOrdinalAtlas | null = null;

/** The atlas hands its verification here once it is ready; the last one registered answers. */
export function registerChatOrdinalAtlas(atlas: ChatOrdinalAtlas | null): void {
  registered_atlas = atlas;
}

export interface ChatOrdinalPorts {
  exists(path: string): Promise<boolean>;
  readText(path: string): Promise<string>;
  atlas: ChatOrdinalAtlas | null;
}

const page_ordinal_ports = (): ChatOrdinalPorts => ({
  exists: (path) => shellFS.exists(path),
  readText: (path) => shellFS.readFile(path),
  atlas: registered_atlas ?? (page_atlas ??= createChatOrdinalAtlas(shellFS)),
});

/** "QUORVANTIS/history/<name>" hashed: the conversation's identity. */
export const conversationRefSha256 = (chatFilename: string) => sha256Hex(`${HISTORY_DIR}/${chatFilename}`);

const quoteOf = (text: string) => Array.from(text).slice(0, STEP_SNIPPET_MAX_CHARS).join('');

export async function resolveChatOrdinalDetail(
  vaultRoot: string,
  ref: ChatOrdinalStepRef,
  ports: ChatOrdinalPorts = page_ordinal_ports(),
): Promise<StepRefDetail> {
  const root = vaultRoot.replace(/\/+$/, '');
  const note = `${root}/${HISTORY_DIR}/${ref.chat_filename}`;
  try {
    if (!(await ports.exists(note))) {
      const reason = ports.atlas ? await ports.atlas.latestRetirementReason(root, ref.conversation_ref_sha256).catch(() => null) : null;
      return { state: reason === 'conversation_deleted' ? 'deleted' : 'missing' };
    }
    let text: string;
    try {
      text = await ports.readText(note);
    } catch {
      return { state: 'unavailable' };
    }
    const session = noteContextSessionId(splitNote(text).frontMatter ?? []);
    if (session.id !== ref.context_session_id || (await conversationRefSha256(ref.chat_filename)) !== ref.conversation_ref_sha256) return { state: 'changed' };
    const atlas = ports.atlas;
    if (!atlas) return { state: 'unavailable' };
    const messages = atlas.parseMessages(text);
    const message = messages[ref.ordinal - 1];
    if (!message || (await atlas.messageContentSha256(message.content)) !== ref.message_content_sha256) return { state: 'changed' };
    const prefix = await atlas.prefixSha256Through(ref.conversation_ref_sha256, ref.context_session_id, messages, ref.ordinal);
    if (prefix !== ref.source_prefix_sha256_through_ordinal) return { state: 'changed' };
    if (!ref.entry_id) return { state: 'ready', quote: quoteOf(message.content) };
    let quote: string | null;
    try {
      quote = await atlas.activeEvidenceQuote(root, ref.chat_filename, messages, ref.entry_id, ref.ordinal);
    } catch {
      return { state: 'unavailable' };
    }
    if (quote === null || !message.content.includes(quote)) return { state: 'changed' };
    return { state: 'ready', quote: quoteOf(quote) };
  } catch {
    return { state: 'unavailable' };
  }
}

const sameRoot = (a: string, b: string) => a.replace(/\/+$/, '') === b.replace(/\/+$/, '');

/** Opens the file of a reference, at its place when it has one; only inside the open vault. */
export function openVaultStepRef(vaultRoot: string, ref: VaultStepRef): boolean {
  const app = useAppStore.getState();
  if (!app.vaultPath || !sameRoot(app.vaultPath, vaultRoot)) return false;
  const absolute = `${vaultRoot.replace(/\/+$/, '')}/${ref.path}`;
  if (ref.locator) app.setActiveFileWithLocator(absolute, ref.locator);
  else app.openTab(absolute);
  return true;
}

/** Asks the chat to verify the reference again and show its message. */
export function openChatOrdinalRef(ref: ChatOrdinalStepRef): void {
  window.dispatchEvent(new CustomEvent(ORDINAL_OPEN_EVENT, { detail: ref }));
}

/** What the evidence rows call: the page's reads by default, a test's own otherwise. */
export interface StepEvidencePorts {
  verify(ref: StepRef): Promise<StepRefDetail>;
  open(ref: StepRef): void;
}

export function pageStepEvidencePorts(): StepEvidencePorts {
  const root = () => useAppStore.getState().vaultPath ?? '';
  return {
    verify: (ref) =>
      isChatOrdinalRef(ref) ? resolveChatOrdinalDetail(root(), ref) : resolveStepRefDetail(ref, (vaultRef) => readCurrentStepRef(root(), vaultRef)),
    open: (ref) => (isChatOrdinalRef(ref) ? openChatOrdinalRef(ref) : void openVaultStepRef(root(), ref)),
  };
}
