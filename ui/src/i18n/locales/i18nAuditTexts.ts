// Texts that views once wrote straight into their markup or data (effort choices, the sidebar's
// accessible name, the export save dialog, the waiting counter, editor widgets), in every
// locale, each group spread into the namespace of the feature that shows it.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export const i18n_audit_texts_en = {
  search: {
    no_vault_open: 'No vault open',
  },
  editor: {
    frontmatter_fold_button: '⊟ fold',
    code_card_plain: 'CODE',
    search_go_to_line: 'Go to line',
    search_go: 'go',
    selection_deleted: 'Selection deleted',
  },
  chat: {
    effort_choice_none: 'Off',
    effort_choice_low: 'Low',
    effort_choice_medium: 'Medium',
    effort_choice_high: 'High',
    effort_choice_xhigh: 'XHigh',
    waiting_seconds: '· {seconds}s',
  },
  sidebar: {
    region_label: 'Sidebar',
  },
  mobile_export: {
    save_dialog_title: 'Export Document',
    save_dialog_title_pdf: 'Export PDF',
    save_dialog_title_docx: 'Export DOCX',
    filter_word: 'Word Document',
    filter_pdf: 'PDF Document',
    filter_pdf_short: 'PDF',
    preview_frame_title: 'Export preview',
  },
};

export type I18nAuditTexts = Widen<typeof i18n_audit_texts_en>;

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

export const i18n_audit_texts_ko: I18nAuditTexts = {
  search: {
    no_vault_open: '열린 보관함이 없습니다',
  },
  editor: {
    frontmatter_fold_button: '⊟ 접기',
    code_card_plain: '코드',
    search_go_to_line: '줄로 이동',
    search_go: '이동',
    selection_deleted: '선택 영역을 삭제했습니다',
  },
  chat: {
    effort_choice_none: '꺼짐',
    effort_choice_low: '낮음',
    effort_choice_medium: '보통',
    effort_choice_high: '높음',
    effort_choice_xhigh: '매우 높음',
    waiting_seconds: '· {seconds}초',
  },
  sidebar: {
    region_label: '사이드바',
  },
  mobile_export: {
    save_dialog_title: '문서 내보내기',
    save_dialog_title_pdf: 'PDF 내보내기',
    save_dialog_title_docx: 'DOCX 내보내기',
    filter_word: 'Word 문서',
    filter_pdf: 'PDF 문서',
    filter_pdf_short: 'PDF',
    preview_frame_title: '내보내기 미리보기',
  },
};
