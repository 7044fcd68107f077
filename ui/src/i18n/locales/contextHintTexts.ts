// The hint beside the chat input that opens the context picker while nothing is picked yet, in
// every locale, spread into the "chat" namespace.
//
// English and the texts' shape are here; the other locales' texts are in the folder of each
// locale beside this file, which the catalog loads only when that language is in use.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export const context_hint_texts_en = {
  context_hint: 'Add notes, folders or files as context — or type @',
};

export type ContextHintTexts = Widen<typeof context_hint_texts_en>;
