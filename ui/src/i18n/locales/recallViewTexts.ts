// Texts of the Radiza Devu recall views (conversational recall, its views, synthesis and pinned
// views), in every locale.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export const recall_view_texts_en = {
  shell: {},
  recall: {},
} as const;

type RecallViewTexts = Widen<typeof recall_view_texts_en>;

export const recall_view_texts_zhCN: RecallViewTexts = {
  shell: {},
  recall: {},
};

export const recall_view_texts_zhTW: RecallViewTexts = {
  shell: {},
  recall: {},
};

export const recall_view_texts_ja: RecallViewTexts = {
  shell: {},
  recall: {},
};

export const recall_view_texts_ko: RecallViewTexts = {
  shell: {},
  recall: {},
};
