// Simplified Chinese texts for ../i18nAuditTexts, where the English texts and their shape are.

import type { I18nAuditTexts } from '../i18nAuditTexts';

export const i18n_audit_texts_zhCN: I18nAuditTexts = {
  search: {
    no_vault_open: '未打开保管库',
  },
  editor: {
    frontmatter_fold_button: '⊟ 折叠',
    code_card_plain: '代码',
    search_go_to_line: '跳转到行',
    search_go: '跳转',
    selection_deleted: '已删除所选内容',
  },
  chat: {
    effort_choice_none: '关闭',
    effort_choice_low: '低',
    effort_choice_medium: '中',
    effort_choice_high: '高',
    effort_choice_xhigh: '超高',
    waiting_seconds: '· {seconds} 秒',
  },
  sidebar: {
    region_label: '侧边栏',
  },
  mobile_export: {
    save_dialog_title: '导出文档',
    save_dialog_title_pdf: '导出 PDF',
    save_dialog_title_docx: '导出 DOCX',
    filter_word: 'Word 文档',
    filter_pdf: 'PDF 文档',
    filter_pdf_short: 'PDF',
    preview_frame_title: '导出预览',
  },
};
