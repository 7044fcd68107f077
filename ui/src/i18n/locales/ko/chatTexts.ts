// Korean texts for ../chatTexts, where the English texts and their shape are.

import type { ChatTexts } from '../chatTexts';

export const chat_texts_ko: ChatTexts = {
  history_group_pinned: '고정됨',
  history_group_today: '오늘',
  history_group_yesterday: '어제',
  history_group_last7: '최근 7일',
  history_group_last30: '최근 30일',
  history_group_older: '이전',
  history_yesterday: '어제',
  history_days_ago: '{n}일 전',
  history_weeks_ago: '{n}주 전',
  history_untitled: '제목 없는 채팅',
  new_chat_title: '새 채팅',
  delete_chat_modal_body: '"{title}"을(를) 삭제할까요? 이 작업은 되돌릴 수 없습니다.',
  voice_message: '음성 메시지',
  unsent_sanctum: '비공개 파일 {count}개는 전송되지 않았습니다. 비공개 콘텐츠는 이 기기를 떠나지 않으므로 AI가 보지 못했습니다.',
  unsent_oversize: '파일 {count}개가 너무 커서 전송되지 않았으므로 AI가 보지 못했습니다.',
  unsent_unreadable: '파일 {count}개를 읽을 수 없어 AI가 보지 못했습니다.',
  recovering_response: '이 응답을 복구하는 중…',
  show_image: '이미지 보기',
  send: '보내기',
  stop: '중지',
  generating: '생성 중 · 자리를 떠도 됩니다',
  input_placeholder: 'Quorvant에게 질문…',
  notice_no_api_key: '설정에서 API 키를 구성해 주세요.',
  notice_memory_crystals: '⬡ Radiza Devu → 크리스털 {count}개 불러옴',
  notice_memory_loaded: '⬡ Radiza Devu → 컨텍스트 불러옴',
  notice_memory_project_empty: '이 프로젝트에 관련 기억이 없습니다 · “모든 기억”으로 전환하면 범위 밖도 검색합니다',
};
