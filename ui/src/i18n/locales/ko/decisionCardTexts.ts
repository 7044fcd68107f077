// Korean texts for ../decisionCardTexts, where the English texts and their shape are.

import type { DecisionCardTexts } from '../decisionCardTexts';

export const decision_card_texts_ko: DecisionCardTexts = {
  decision_aria_label: '계속할 방법 선택',
  decision_kicker: '선택하세요',
  decision_recommended: '추천',
  decision_explicit_hint: '선택하기 전에는 아무것도 진행되지 않습니다. 이 채팅을 떠나도 이 결정은 여기에 남습니다.',
  decision_continuation_unavailable: '이 결정을 이어갈 수 없습니다. 작업을 다시 열고 재시도하세요',
};
