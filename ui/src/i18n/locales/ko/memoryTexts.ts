// Korean texts for ../memoryTexts, where the English texts and their shape are.

import type { CrystallizerTexts, NightwatchTexts } from '../memoryTexts';

export const crystallizer_texts_ko: CrystallizerTexts = {
  crystallizer_already: '⬡ 이 파일은 이미 결정화되었습니다.',
  crystallizer_too_large: '⬡ 파일이 너무 커서(20MB 초과) 자동 결정화할 수 없습니다.',
  crystallizer_sanctum_blocked: '⬡ 비공개 콘텐츠는 절대 클라우드로 가지 않습니다. 기기 내 모델이 준비될 때까지 여기서는 결정화가 꺼져 있습니다.',
  crystallizer_processing_multimodal: '⬡ 멀티모달 파일을 결정화하는 중… 기억을 벼리는 중.',
  crystallizer_processing: '⬡ 결정화하는 중… 기억을 벼리는 중.',
  crystallizer_failed: '⬡ 결정화 실패: {msg}',
  crystallizer_forged: '⬡ 크리스털을 벼렸습니다: {name}',
  crystallizer_empty: '⬡ 파일이 비어 있어 결정화할 내용이 없습니다.',
  crystallizer_too_long: '⬡ 파일이 너무 길어 자동 결정화할 수 없습니다. 수동 검토로 표시했습니다.',
  crystallizer_unknown_error: '알 수 없는 오류',
};

export const nightwatch_texts_ko: NightwatchTexts = {
  inbox_title: 'Zidov Ovodo 받은편지함',
  inbox_close: '닫기',
  inbox_loading: '제안을 불러오는 중…',
  inbox_empty: '대기 중인 제안이 없습니다.',
  inbox_drain_failed: '제안을 가져오지 못했습니다. 제안은 서비스에 남아 있으며 다음 확인 때 다시 시도합니다.',
  inbox_needs_key: 'Zidov Ovodo가 제안을 가져오려면 API 키가 필요합니다. 설정 → 계정에서 추가하세요.',
  kind_connection: '연결',
  kind_crystal: '크리스털',
  connects: '{a} ↔ {b}',
  confidence: '신뢰도 {value}',
  endorse: '승인',
  reject: '거절',
  undo: '실행 취소',
  rejected: '제안을 거절했습니다.',
  status_scanning: 'Zidov Ovodo가 연결을 찾는 중…',
  status_waiting: 'Zidov Ovodo: 제안 {count}개 대기 중',
  status_waiting_one: 'Zidov Ovodo: 제안 {count}개 대기 중',
  watch_folder: 'Zidov Ovodo로 지켜보기',
  added_to_watch: 'Zidov Ovodo가 이제 {folder}을(를) 지켜봅니다',
  act_read: 'Zidov Ovodo가 노트 {count}개를 읽었습니다',
  private_folder: '비공개 폴더는 지켜볼 수 없습니다. 그 노트는 이 기기를 떠나지 않습니다.',
};
