// Japanese texts for ../contextHintTexts, where the English texts and their shape are.

import type { ContextHintTexts } from '../contextHintTexts';

export const context_hint_texts_ja: ContextHintTexts = { context_hint: 'ノート・フォルダー・ファイルを文脈に追加 — @ でも可' };
