// Simplified Chinese texts for ../decisionCardTexts, where the English texts and their shape are.

import type { DecisionCardTexts } from '../decisionCardTexts';

export const decision_card_texts_zhCN: DecisionCardTexts = {
  decision_aria_label: '选择如何继续',
  decision_kicker: '由你决定',
  decision_recommended: '推荐',
  decision_explicit_hint: '在你选择之前不会继续。离开此对话，这个决定仍保留在这里。',
  decision_continuation_unavailable: '无法继续此决定；请重新打开任务后重试',
};
