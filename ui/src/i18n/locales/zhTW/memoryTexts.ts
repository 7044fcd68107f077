// Traditional Chinese texts for ../memoryTexts, where the English texts and their shape are.

import type { CrystallizerTexts, NightwatchTexts } from '../memoryTexts';

export const crystallizer_texts_zhTW: CrystallizerTexts = {
  crystallizer_already: '⬡ 此檔案已經結晶過了。',
  crystallizer_too_large: '⬡ 檔案過大（>20MB），無法自動結晶。',
  crystallizer_sanctum_blocked: '⬡ 私域內容絕不上雲——在本機模型就緒之前，這裡不進行結晶。',
  crystallizer_processing_multimodal: '⬡ 正在結晶多模態檔案……鍛造記憶中。',
  crystallizer_processing: '⬡ 正在結晶……鍛造記憶中。',
  crystallizer_failed: '⬡ 結晶失敗：{msg}',
  crystallizer_forged: '⬡ 晶體已鍛造：{name}',
  crystallizer_empty: '⬡ 檔案為空，沒有可結晶的內容。',
  crystallizer_too_long: '⬡ 檔案過長，無法自動結晶。已標記為人工審閱。',
  crystallizer_unknown_error: '未知錯誤',
};

export const nightwatch_texts_zhTW: NightwatchTexts = {
  inbox_title: 'Zidov Ovodo 收件匣',
  inbox_close: '關閉',
  inbox_loading: '正在載入提議…',
  inbox_empty: '沒有待處理的提議。',
  inbox_drain_failed: '無法取得提議。它們仍保留在服務端，下次檢查時會重試。',
  inbox_needs_key: 'Zidov Ovodo 需要你的 API 金鑰才能取得提議：請在 設定 → 帳戶 中新增。',
  kind_connection: '關聯',
  kind_crystal: '晶體',
  connects: '{a} ↔ {b}',
  confidence: '信賴度 {value}',
  endorse: '採納',
  reject: '拒絕',
  undo: '復原',
  rejected: '已拒絕提議。',
  status_scanning: 'Zidov Ovodo 正在尋找關聯…',
  status_waiting: 'Zidov Ovodo：{count} 則提議待處理',
  status_waiting_one: 'Zidov Ovodo：{count} 則提議待處理',
  watch_folder: '交給 Zidov Ovodo 守望',
  added_to_watch: 'Zidov Ovodo 現在守望 {folder}',
  act_read: 'Zidov Ovodo 已讀取 {count} 篇筆記',
  private_folder: '私域資料夾無法被守望：其中的筆記絕不離開本裝置。',
};
