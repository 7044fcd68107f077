// Simplified Chinese texts for ../chatTexts, where the English texts and their shape are.

import type { ChatTexts } from '../chatTexts';

export const chat_texts_zhCN: ChatTexts = {
  history_group_pinned: '已置顶',
  history_group_today: '今天',
  history_group_yesterday: '昨天',
  history_group_last7: '最近 7 天',
  history_group_last30: '最近 30 天',
  history_group_older: '更早',
  history_yesterday: '昨天',
  history_days_ago: '{n} 天前',
  history_weeks_ago: '{n} 周前',
  history_untitled: '未命名对话',
  new_chat_title: '新对话',
  delete_chat_modal_body: '删除“{title}”？此操作无法撤销。',
  voice_message: '语音消息',
  unsent_sanctum: '{count} 个私密文件未发送——私密内容从不离开本设备，AI 没有看到它们。',
  unsent_oversize: '{count} 个文件过大无法发送，AI 没有看到它们。',
  unsent_unreadable: '{count} 个文件无法读取，AI 没有看到它们。',
  recovering_response: '正在恢复这条回复…',
  show_image: '显示图片',
  send: '发送',
  stop: '停止',
  generating: '生成中 · 你可以先离开',
  input_placeholder: '向 Quorvant 提问…',
  notice_no_api_key: '请先在设置中配置 API 密钥。',
  notice_memory_crystals: '⬡ Radiza Devu → 已载入 {count} 个晶体',
  notice_memory_loaded: '⬡ Radiza Devu → 已载入上下文',
  notice_memory_project_empty: '此项目中没有相关记忆 · 切换到“全部记忆”以搜索更多',
};
