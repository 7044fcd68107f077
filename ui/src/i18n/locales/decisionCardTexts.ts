// Texts of the decision card on an answer whose turn waits for the user's choice, in every
// locale, spread into the "chat" namespace.
//
// English and the texts' shape are here; the other locales' texts are in the folder of each
// locale beside this file, which the catalog loads only when that language is in use.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export const decision_card_texts_en = {
  decision_aria_label: 'Choose how to continue',
  decision_kicker: 'Your choice',
  decision_recommended: 'Recommended',
  decision_explicit_hint: 'Nothing continues until you choose. Leaving this chat keeps this decision here.',
  decision_continuation_unavailable: 'Decision continuation is unavailable; reopen the task and retry',
};

export type DecisionCardTexts = Widen<typeof decision_card_texts_en>;
