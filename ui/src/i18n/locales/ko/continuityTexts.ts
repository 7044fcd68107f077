// Korean texts for ../continuityTexts, where the English texts and their shape are.

import type { ContinuityTexts } from '../continuityTexts';

export const continuity_texts_ko: ContinuityTexts = {
  context_continuity_recent_title: '최근 부분으로만 계속하기',
  context_continuity_recent_consequence: '바로 계속합니다. AI가 명시적으로 찾아보지 않는 한 이전 맥락은 포함되지 않습니다.',
  context_continuity_recent_unavailable: '이 모델의 창에 들어가는 완전한 최근 대화 구간이 없습니다.',
  context_continuity_switch_title: '이번 턴은 {model} 사용',
  context_continuity_switch_consequence:
    '이 모델은 검증된 더 큰 컨텍스트 창을 갖고 있으며 이 계정에서 사용할 수 있습니다. 장기 색인을 만들지 않고 {provider}(으)로 계속합니다.',
  context_continuity_atlas_title: '장기 색인 사용',
  context_continuity_atlas_consequence: '원래 문장으로 돌아갈 수 있는 색인을 만들고, 이후에는 새 구간만 유지합니다.',
  context_continuity_conflict_resolved: '기준 기록이 확인되었습니다. 장기 맥락은 이 대화에서 이어갈 수 있습니다.',
  context_verification_failed: '이전 작업 맥락을 확인할 수 없어 이번 턴은 AI에 보내지 않았습니다. 원래 대화는 이 기기에 그대로 있습니다. 다시 시도해 주세요.',
  context_menu_open: '맥락 이어가기',
  context_menu_policy: '현재 방식: {policy}',
  context_menu_status: '색인 상태: {status}',
  context_menu_no_index: '이 대화에는 아직 색인이 없습니다.',
  context_policy_ask: '이어가기가 필요할 때 묻기',
  context_policy_recent_only: '최근 대화만 사용',
  context_policy_atlas: '장기 색인',
  context_menu_atlas_active: '장기 Atlas가 활성 상태입니다. 어느 쪽을 고르든 이후의 의미 유지 관리는 멈추며, 감사 기록은 남습니다.',
  context_menu_source_changed: '이 대화는 색인된 뒤에 바뀌었습니다. 이전 색인은 고정되어 더 이상 쓰이지 않습니다.',
  context_menu_rebuild: '현재 대화로 다시 만들기',
  context_menu_conflict: '두 개의 기록이 이 세션을 주장합니다. 둘 다 고정되었습니다. 이 기록이 기준인지 확인해 주세요.',
  context_menu_resolve: '이 기록을 기준으로 사용',
  context_step_distilled: '이전 대화를 작업 맥락으로 압축했습니다',
  context_step_refreshed: '이전 작업 맥락이 만료되어 기기의 원래 대화에서 이어 갔습니다',
};
