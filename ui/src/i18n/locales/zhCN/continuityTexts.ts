// Simplified Chinese texts for ../continuityTexts, where the English texts and their shape are.

import type { ContinuityTexts } from '../continuityTexts';

export const continuity_texts_zhCN: ContinuityTexts = {
  context_continuity_recent_title: '只用最近的部分继续',
  context_continuity_recent_consequence: '立即继续。除非 AI 明确要求查找，较早的上下文不会带入。',
  context_continuity_recent_unavailable: '没有一段完整的近期对话能放进这个模型的窗口。',
  context_continuity_switch_title: '本轮改用 {model}',
  context_continuity_switch_consequence: '该模型有经过验证的更大上下文窗口，且此账户可用。用 {provider} 继续，不建立长期索引。',
  context_continuity_atlas_title: '启用长期索引',
  context_continuity_atlas_consequence: '建立一个能回到原话的索引，之后只维护新增的片段。',
  context_continuity_conflict_resolved: '已确认规范历史。长期上下文可以从这段对话继续。',
  context_verification_failed: '无法验证较早的工作上下文，因此本轮没有发送给 AI。原始对话仍保存在这台设备上。请重试。',
  context_menu_open: '上下文延续',
  context_menu_policy: '当前策略：{policy}',
  context_menu_status: '索引状态：{status}',
  context_menu_no_index: '这段对话还没有索引。',
  context_policy_ask: '需要延续时询问我',
  context_policy_recent_only: '只使用最近的对话',
  context_policy_atlas: '长期索引',
  context_menu_atlas_active: '长期 Atlas 已启用。任一选择都会停止以后的语义维护；审计记录会保留。',
  context_menu_source_changed: '这段对话在建立索引后被改动过。旧索引已冻结，不会再使用。',
  context_menu_rebuild: '按当前对话重建',
  context_menu_conflict: '有两份历史声称属于这个会话。两者都已冻结；请确认这一份是否为规范历史。',
  context_menu_resolve: '将这份历史设为规范历史',
  context_step_distilled: '已把较早的对话浓缩为工作上下文',
  context_step_refreshed: '较早的工作上下文已过期；已从本机的原始对话接续',
};
