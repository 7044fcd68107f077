// Texts of the decision card on an answer whose turn waits for the user's choice, in every
// locale, spread into the "chat" namespace.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export const decision_card_texts_en = {
  decision_aria_label: 'Choose how to continue',
  decision_kicker: 'Your choice',
  decision_recommended: 'Recommended',
  decision_explicit_hint: 'Nothing continues until you choose. Leaving this chat keeps this decision here.',
  decision_continuation_unavailable: 'Decision continuation is unavailable; reopen the task and retry',
};

export type DecisionCardTexts = Widen<typeof decision_card_texts_en>;

export const decision_card_texts_zhCN: DecisionCardTexts = {
  decision_aria_label: '选择如何继续',
  decision_kicker: '由你决定',
  decision_recommended: '推荐',
  decision_explicit_hint: '在你选择之前不会继续。离开此对话，这个决定仍保留在这里。',
  decision_continuation_unavailable: '无法继续此决定；请重新打开任务后重试',
};

export const decision_card_texts_zhTW: DecisionCardTexts = {
  decision_aria_label: '選擇如何繼續',
  decision_kicker: '由你決定',
  decision_recommended: '推薦',
  decision_explicit_hint: '在你選擇之前不會繼續。離開此對話，這個決定仍保留在這裡。',
  decision_continuation_unavailable: '無法繼續此決定；請重新開啟任務後重試',
};

export const decision_card_texts_ja: DecisionCardTexts = {
  decision_aria_label: '続け方を選択',
  decision_kicker: 'あなたの選択',
  decision_recommended: 'おすすめ',
  decision_explicit_hint: '選ぶまで何も進みません。このチャットを離れても、この選択はここに残ります。',
  decision_continuation_unavailable: 'この選択を続行できません。タスクを開き直して再試行してください',
};

export const decision_card_texts_ko: DecisionCardTexts = {
  decision_aria_label: '계속할 방법 선택',
  decision_kicker: '선택하세요',
  decision_recommended: '추천',
  decision_explicit_hint: '선택하기 전에는 아무것도 진행되지 않습니다. 이 채팅을 떠나도 이 결정은 여기에 남습니다.',
  decision_continuation_unavailable: '이 결정을 이어갈 수 없습니다. 작업을 다시 열고 재시도하세요',
};
