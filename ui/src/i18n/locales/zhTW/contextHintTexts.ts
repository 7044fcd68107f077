// Traditional Chinese texts for ../contextHintTexts, where the English texts and their shape are.

import type { ContextHintTexts } from '../contextHintTexts';

export const context_hint_texts_zhTW: ContextHintTexts = { context_hint: '加入筆記、資料夾或檔案作為上下文 —— 或輸入 @' };
