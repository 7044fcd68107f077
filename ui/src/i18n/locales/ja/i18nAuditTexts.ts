// Japanese texts for ../i18nAuditTexts, where the English texts and their shape are.

import type { I18nAuditTexts } from '../i18nAuditTexts';

export const i18n_audit_texts_ja: I18nAuditTexts = {
  search: {
    no_vault_open: '保管庫が開かれていません',
  },
  editor: {
    frontmatter_fold_button: '⊟ 折りたたむ',
    code_card_plain: 'コード',
    search_go_to_line: '行へ移動',
    search_go: '移動',
    selection_deleted: '選択範囲を削除しました',
  },
  chat: {
    effort_choice_none: 'オフ',
    effort_choice_low: '低',
    effort_choice_medium: '中',
    effort_choice_high: '高',
    effort_choice_xhigh: '最高',
    waiting_seconds: '· {seconds}秒',
  },
  sidebar: {
    region_label: 'サイドバー',
  },
  mobile_export: {
    save_dialog_title: 'ドキュメントを書き出す',
    save_dialog_title_pdf: 'PDF を書き出す',
    save_dialog_title_docx: 'DOCX を書き出す',
    filter_word: 'Word 文書',
    filter_pdf: 'PDF 文書',
    filter_pdf_short: 'PDF',
    preview_frame_title: '書き出しプレビュー',
  },
};
