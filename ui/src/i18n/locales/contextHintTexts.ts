// The hint beside the chat input that opens the context picker while nothing is picked yet, in
// every locale, spread into the "chat" namespace.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export const context_hint_texts_en = {
  context_hint: 'Add notes, folders or files as context — or type @',
};

export type ContextHintTexts = Widen<typeof context_hint_texts_en>;

export const context_hint_texts_zhCN: ContextHintTexts = { context_hint: '添加笔记、文件夹或文件作为上下文 —— 或输入 @' };
export const context_hint_texts_zhTW: ContextHintTexts = { context_hint: '加入筆記、資料夾或檔案作為上下文 —— 或輸入 @' };
export const context_hint_texts_ja: ContextHintTexts = { context_hint: 'ノート・フォルダー・ファイルを文脈に追加 — @ でも可' };
export const context_hint_texts_ko: ContextHintTexts = { context_hint: '노트, 폴더 또는 파일을 컨텍스트로 추가 — 또는 @ 입력' };
