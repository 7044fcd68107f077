// Japanese texts for ../decisionCardTexts, where the English texts and their shape are.

import type { DecisionCardTexts } from '../decisionCardTexts';

export const decision_card_texts_ja: DecisionCardTexts = {
  decision_aria_label: '続け方を選択',
  decision_kicker: 'あなたの選択',
  decision_recommended: 'おすすめ',
  decision_explicit_hint: '選ぶまで何も進みません。このチャットを離れても、この選択はここに残ります。',
  decision_continuation_unavailable: 'この選択を続行できません。タスクを開き直して再試行してください',
};
