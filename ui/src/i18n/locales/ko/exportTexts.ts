// Korean texts for ../exportTexts, where the English texts and their shape are.

import type { ExportTexts } from '../exportTexts';
import { names } from '../exportTexts';

export const export_texts_ko: ExportTexts = {
  ...names,
  menu_export: '문서 내보내기',
  mac_export_header: '{format} 내보내기',
  action_export: '내보내기',
  action_exporting: '내보내는 중…',
  export_failed: '내보내기 실패: {err}',
  label_style: '스타일',
  label_paper_size: '용지 크기',
  label_template: '템플릿',
  label_format: '형식',
  label_paper: '용지',
  preview_rendering: '미리보기 생성 중…',
  preview_empty: '미리 볼 내용이 없습니다',
  preview_error: '미리보기 오류: {err}',
  close: '닫기',
  template_cn_business: '중국어 비즈니스',
  paper_us_letter: 'US 레터',
  saved_to: '{path}(으)로 내보냈습니다',
  dismiss_notice: '알림 닫기',
};
