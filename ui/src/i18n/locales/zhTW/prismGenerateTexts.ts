// Traditional Chinese texts for ../prismGenerateTexts, where the English texts and their shape are.

import type { GenerateTexts } from '../prismGenerateTexts';

const generate_zhTW: GenerateTexts = {
  generating_sse_connecting: '正在連線導演…',
  generating_sse_image_ready: '第 {n} 頁圖片已就緒',
  generating_sse_complete: '生成完成',
  generating_sse_connection_error: '連線錯誤：{err}',
  generating_state_refining: '潤飾中',
  generating_state_ready: '就緒',
  generating_state_generating: '生成中',
  generating_default_paste_text: '來自貼上的文字',
  generating_default_from_notes: '來自筆記',
  generating_default_title: '生成中…',
  generating_topbar_cancel: '取消',
  generating_slot_slide_label: '第 {n} 頁',
  generating_director_log_title: '導演日誌',
  generating_director_log_waiting: '等待導演…',
  generating_footer_start_editing: '▶  開始編輯',
  generating_footer_saving_images: '正在儲存圖片… {done}/{total}',
  generating_dialog_cancel_title: '取消生成？',
  generating_dialog_cancel_message: '所有已生成的內容都會遺失，且無法復原。',
  generating_dialog_keep_generating: '繼續生成',
  generating_dialog_cancel_confirm: '取消',
  generating_deck_ready: '簡報已就緒',
  generating_deck_ready_open: '開啟',
  generating_deck_ready_dismiss: '關閉',
  export_pdf_saved: 'PDF 已儲存到：{path}',
  export_html_saved: 'HTML 已儲存到：{path}',
  export_pptx_saved: 'PowerPoint 已儲存到：{path}',
  export_failed: '匯出失敗：{error}',
  export_running: '正在匯出… {done}/{total}',
  share_failed: '分享失敗：{error}',
  share_link_label: '分享連結',
  share_copy: '複製連結',
  export_dialog_title: '匯出簡報',
};

export const prism_generate_texts_zhTW = generate_zhTW;
