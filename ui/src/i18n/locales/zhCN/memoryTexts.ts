// Simplified Chinese texts for ../memoryTexts, where the English texts and their shape are.

import type { CrystallizerTexts, NightwatchTexts } from '../memoryTexts';

export const crystallizer_texts_zhCN: CrystallizerTexts = {
  crystallizer_already: '⬡ 此文件已经结晶过了。',
  crystallizer_too_large: '⬡ 文件过大（>20MB），无法自动结晶。',
  crystallizer_sanctum_blocked: '⬡ 私域内容绝不上云——在本地模型就绪之前，这里不进行结晶。',
  crystallizer_processing_multimodal: '⬡ 正在结晶多模态文件……锻造记忆中。',
  crystallizer_processing: '⬡ 正在结晶……锻造记忆中。',
  crystallizer_failed: '⬡ 结晶失败：{msg}',
  crystallizer_forged: '⬡ 晶体已锻造：{name}',
  crystallizer_empty: '⬡ 文件为空，没有可结晶的内容。',
  crystallizer_too_long: '⬡ 文件过长，无法自动结晶。已标记为人工审阅。',
  crystallizer_unknown_error: '未知错误',
};

export const nightwatch_texts_zhCN: NightwatchTexts = {
  inbox_title: 'Zidov Ovodo 收件箱',
  inbox_close: '关闭',
  inbox_loading: '正在加载提议…',
  inbox_empty: '没有待处理的提议。',
  inbox_drain_failed: '无法获取提议。它们仍保留在服务端，下次检查时会重试。',
  inbox_needs_key: 'Zidov Ovodo 需要你的 API 密钥才能获取提议：请在 设置 → 账户 中添加。',
  kind_connection: '关联',
  kind_crystal: '晶体',
  connects: '{a} ↔ {b}',
  confidence: '置信度 {value}',
  endorse: '采纳',
  reject: '拒绝',
  undo: '撤销',
  rejected: '已拒绝提议。',
  status_scanning: 'Zidov Ovodo 正在寻找关联…',
  status_waiting: 'Zidov Ovodo：{count} 条提议待处理',
  status_waiting_one: 'Zidov Ovodo：{count} 条提议待处理',
  watch_folder: '交给 Zidov Ovodo 守望',
  added_to_watch: 'Zidov Ovodo 现在守望 {folder}',
  act_read: 'Zidov Ovodo 已读取 {count} 篇笔记',
  private_folder: '私域文件夹无法被守望：其中的笔记绝不离开本设备。',
};
