// Traditional Chinese texts for ../i18nAuditTexts, where the English texts and their shape are.

import type { I18nAuditTexts } from '../i18nAuditTexts';

export const i18n_audit_texts_zhTW: I18nAuditTexts = {
  search: {
    no_vault_open: '未開啟保管庫',
  },
  editor: {
    frontmatter_fold_button: '⊟ 摺疊',
    code_card_plain: '程式碼',
    search_go_to_line: '跳至行',
    search_go: '前往',
    selection_deleted: '已刪除所選內容',
  },
  chat: {
    effort_choice_none: '關閉',
    effort_choice_low: '低',
    effort_choice_medium: '中',
    effort_choice_high: '高',
    effort_choice_xhigh: '超高',
    waiting_seconds: '· {seconds} 秒',
  },
  sidebar: {
    region_label: '側邊欄',
  },
  mobile_export: {
    save_dialog_title: '匯出文件',
    save_dialog_title_pdf: '匯出 PDF',
    save_dialog_title_docx: '匯出 DOCX',
    filter_word: 'Word 文件',
    filter_pdf: 'PDF 文件',
    filter_pdf_short: 'PDF',
    preview_frame_title: '匯出預覽',
  },
};
