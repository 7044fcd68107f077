// Simplified Chinese texts for ../contextHintTexts, where the English texts and their shape are.

import type { ContextHintTexts } from '../contextHintTexts';

export const context_hint_texts_zhCN: ContextHintTexts = { context_hint: '添加笔记、文件夹或文件作为上下文 —— 或输入 @' };
