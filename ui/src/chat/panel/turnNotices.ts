// Words a turn's notice in the interface locale and shows it beside the input for a while.

import { t } from '../../i18n';
import { useChatStore } from '../conversation';
import type { TurnNotice } from '../turn';

export const NOTICE_SHOWN_MS = 7000;

export function noticeText(notice: TurnNotice): string {
  switch (notice.key) {
    case 'no_api_key':
      return t('chat.notice_no_api_key');
    case 'memory_crystals':
      return t('chat.notice_memory_crystals', { count: notice.count });
    case 'memory_loaded':
      return t('chat.notice_memory_loaded');
    case 'memory_project_empty':
      return t('chat.notice_memory_project_empty');
  }
}

export function showTurnNotice(notice: TurnNotice): void {
  const label = noticeText(notice);
  const store = useChatStore.getState();
  store.setMemoryIndicator({ label, loaded: notice.key !== 'no_api_key' });
  setTimeout(() => {
    // A later notice owns the slot now; leave it.
    if (useChatStore.getState().memoryIndicator?.label === label) useChatStore.getState().setMemoryIndicator(null);
  }, NOTICE_SHOWN_MS);
}
