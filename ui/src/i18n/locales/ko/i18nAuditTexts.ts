// Korean texts for ../i18nAuditTexts, where the English texts and their shape are.

import type { I18nAuditTexts } from '../i18nAuditTexts';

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
