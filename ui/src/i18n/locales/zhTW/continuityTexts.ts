// Traditional Chinese texts for ../continuityTexts, where the English texts and their shape are.

import type { ContinuityTexts } from '../continuityTexts';

export const continuity_texts_zhTW: ContinuityTexts = {
  context_continuity_recent_title: '只用最近的部分繼續',
  context_continuity_recent_consequence: '立即繼續。除非 AI 明確要求查找，較早的上下文不會帶入。',
  context_continuity_recent_unavailable: '沒有一段完整的近期對話能放進這個模型的視窗。',
  context_continuity_switch_title: '本輪改用 {model}',
  context_continuity_switch_consequence: '該模型有經過驗證的更大上下文視窗，且此帳戶可用。用 {provider} 繼續，不建立長期索引。',
  context_continuity_atlas_title: '啟用長期索引',
  context_continuity_atlas_consequence: '建立一個能回到原話的索引，之後只維護新增的片段。',
  context_continuity_conflict_resolved: '已確認規範歷史。長期上下文可以從這段對話繼續。',
  context_verification_failed: '無法驗證較早的工作上下文，因此本輪沒有傳送給 AI。原始對話仍保存在這台裝置上。請重試。',
  context_menu_open: '上下文延續',
  context_menu_policy: '目前策略：{policy}',
  context_menu_status: '索引狀態：{status}',
  context_menu_no_index: '這段對話還沒有索引。',
  context_policy_ask: '需要延續時詢問我',
  context_policy_recent_only: '只使用最近的對話',
  context_policy_atlas: '長期索引',
  context_menu_atlas_active: '長期 Atlas 已啟用。任一選擇都會停止之後的語意維護；稽核紀錄會保留。',
  context_menu_source_changed: '這段對話在建立索引後被改動過。舊索引已凍結，不會再使用。',
  context_menu_rebuild: '依目前對話重建',
  context_menu_conflict: '有兩份歷史聲稱屬於這個工作階段。兩者都已凍結；請確認這一份是否為規範歷史。',
  context_menu_resolve: '將這份歷史設為規範歷史',
  context_step_distilled: '已把較早的對話濃縮為工作上下文',
  context_step_refreshed: '較早的工作上下文已過期；已從本機的原始對話接續',
};
