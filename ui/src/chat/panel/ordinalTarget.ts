// Opening a message another view points at: a chat ordinal from a step's evidence is checked
// again first (the conversation may have changed or gone since), its conversation is opened when
// it is not the one on screen, and then the message is scrolled to as the rail does it.

import { useAppStore } from '../../shell';
import { useNavRequestStore } from '../../vault';
import { HISTORY_DIR, useChatStore } from '../conversation';
import { openHistoryNote } from '../conversation/HistoryDrawer';
import { resolveChatOrdinalDetail, type StepRefDetail } from '../steps/stepEvidence';
import { sanitizeChatOrdinalRef } from '../steps/stepRefs';
import { ORDINAL_OPEN_EVENT } from './ordinalRail';

/** Shows the message of an evidence reference; answers the detail when it could not be shown. */
export async function openChatOrdinalTarget(detail: unknown): Promise<StepRefDetail | null> {
  const ref = sanitizeChatOrdinalRef(detail);
  const vault = useAppStore.getState().vaultPath;
  if (!ref || !vault) return { state: 'unavailable' };
  const checked = await resolveChatOrdinalDetail(vault, ref);
  if (checked.state !== 'ready') return checked;
  if (useChatStore.getState().currentChatFilename !== ref.chat_filename) await openHistoryNote(ref.chat_filename);
  window.dispatchEvent(new CustomEvent(ORDINAL_OPEN_EVENT, { detail: { kind: 'chat_ordinal_current', ordinal: ref.ordinal } }));
  return null;
}

/** The note name of a session another view asked the chat to open (a history note path or name). */
export function sessionNoteName(path: string): string | null {
  const normalized = path.replace(/\\/g, '/');
  const name = normalized.slice(normalized.lastIndexOf('/') + 1);
  if (!name.endsWith('.md') || name.length <= 3) return null;
  const folder = normalized.slice(0, Math.max(0, normalized.length - name.length - 1));
  return folder === '' || folder.endsWith(HISTORY_DIR) ? name : null;
}

/** Takes over a pending "open this session" request. */
export async function openRequestedSession(): Promise<void> {
  const requested = useNavRequestStore.getState().sessionToOpen;
  if (requested === null) return;
  useNavRequestStore.getState().clearSession();
  const name = sessionNoteName(requested);
  if (name) await openHistoryNote(name);
}
