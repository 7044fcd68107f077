// Korean texts for ../prismGenerateTexts, where the English texts and their shape are.

import type { GenerateTexts } from '../prismGenerateTexts';

const generate_ko: GenerateTexts = {
  generating_sse_connecting: '디렉터에 연결하는 중…',
  generating_sse_image_ready: '슬라이드 {n} 이미지 준비됨',
  generating_sse_complete: '생성 완료',
  generating_sse_connection_error: '연결 오류: {err}',
  generating_state_refining: '다듬는 중',
  generating_state_ready: '준비됨',
  generating_state_generating: '생성 중',
  generating_default_paste_text: '붙여 넣은 텍스트에서',
  generating_default_from_notes: '노트에서',
  generating_default_title: '생성 중…',
  generating_topbar_cancel: '취소',
  generating_slot_slide_label: '슬라이드 {n}',
  generating_director_log_title: '디렉터 로그',
  generating_director_log_waiting: '디렉터를 기다리는 중…',
  generating_footer_start_editing: '▶  편집 시작',
  generating_footer_saving_images: '이미지 저장 중… {done}/{total}',
  generating_dialog_cancel_title: '생성을 취소할까요?',
  generating_dialog_cancel_message: '생성된 모든 내용이 사라집니다. 되돌릴 수 없습니다.',
  generating_dialog_keep_generating: '계속 생성',
  generating_dialog_cancel_confirm: '취소',
  generating_deck_ready: '덱 준비됨',
  generating_deck_ready_open: '열기',
  generating_deck_ready_dismiss: '닫기',
  export_pdf_saved: 'PDF 저장 위치: {path}',
  export_html_saved: 'HTML 저장 위치: {path}',
  export_pptx_saved: 'PowerPoint 저장 위치: {path}',
  export_failed: '내보내기 실패: {error}',
  export_running: '내보내는 중… {done}/{total}',
  share_failed: '공유 실패: {error}',
  share_link_label: '공유 링크',
  share_copy: '링크 복사',
  export_dialog_title: '덱 내보내기',
};

export const prism_generate_texts_ko = generate_ko;
