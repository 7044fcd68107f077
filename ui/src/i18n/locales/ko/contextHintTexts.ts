// Korean texts for ../contextHintTexts, where the English texts and their shape are.

import type { ContextHintTexts } from '../contextHintTexts';

export const context_hint_texts_ko: ContextHintTexts = { context_hint: '노트, 폴더 또는 파일을 컨텍스트로 추가 — 또는 @ 입력' };
