// Traditional Chinese texts for ../decisionCardTexts, where the English texts and their shape are.

import type { DecisionCardTexts } from '../decisionCardTexts';

export const decision_card_texts_zhTW: DecisionCardTexts = {
  decision_aria_label: '選擇如何繼續',
  decision_kicker: '由你決定',
  decision_recommended: '推薦',
  decision_explicit_hint: '在你選擇之前不會繼續。離開此對話，這個決定仍保留在這裡。',
  decision_continuation_unavailable: '無法繼續此決定；請重新開啟任務後重試',
};
