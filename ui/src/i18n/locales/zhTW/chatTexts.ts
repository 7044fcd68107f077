// Traditional Chinese texts for ../chatTexts, where the English texts and their shape are.

import type { ChatTexts } from '../chatTexts';
import { chat_texts_zhCN } from '../zhCN/chatTexts';

// Traditional Chinese shares the day words of Simplified Chinese; the rest differs.
export const chat_texts_zhTW: ChatTexts = {
  ...chat_texts_zhCN,
  history_group_pinned: '已釘選',
  history_weeks_ago: '{n} 週前',
  history_untitled: '未命名對話',
  new_chat_title: '新對話',
  delete_chat_modal_body: '刪除「{title}」？此操作無法復原。',
  voice_message: '語音訊息',
  unsent_sanctum: '{count} 個私密檔案未傳送——私密內容從不離開本裝置，AI 沒有看到它們。',
  unsent_oversize: '{count} 個檔案過大無法傳送，AI 沒有看到它們。',
  unsent_unreadable: '{count} 個檔案無法讀取，AI 沒有看到它們。',
  recovering_response: '正在復原這則回覆…',
  show_image: '顯示圖片',
  send: '傳送',
  stop: '停止',
  generating: '產生中 · 你可以先離開',
  input_placeholder: '向 Quorvant 提問…',
  notice_no_api_key: '請先在設定中設定 API 金鑰。',
  notice_memory_crystals: '⬡ Radiza Devu → 已載入 {count} 個晶體',
  notice_memory_loaded: '⬡ Radiza Devu → 已載入脈絡',
  notice_memory_project_empty: '此專案中沒有相關記憶 · 切換到「全部記憶」以搜尋更多',
};
