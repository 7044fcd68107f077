// Simplified Chinese texts for ../prismGenerateTexts, where the English texts and their shape are.

import type { GenerateTexts } from '../prismGenerateTexts';

const generate_zhCN: GenerateTexts = {
  generating_sse_connecting: '正在连接导演…',
  generating_sse_image_ready: '第 {n} 页图片已就绪',
  generating_sse_complete: '生成完成',
  generating_sse_connection_error: '连接错误：{err}',
  generating_state_refining: '润色中',
  generating_state_ready: '就绪',
  generating_state_generating: '生成中',
  generating_default_paste_text: '来自粘贴的文本',
  generating_default_from_notes: '来自笔记',
  generating_default_title: '生成中…',
  generating_topbar_cancel: '取消',
  generating_slot_slide_label: '第 {n} 页',
  generating_director_log_title: '导演日志',
  generating_director_log_waiting: '等待导演…',
  generating_footer_start_editing: '▶  开始编辑',
  generating_footer_saving_images: '正在保存图片… {done}/{total}',
  generating_dialog_cancel_title: '取消生成？',
  generating_dialog_cancel_message: '所有已生成的内容都将丢失，且无法撤销。',
  generating_dialog_keep_generating: '继续生成',
  generating_dialog_cancel_confirm: '取消',
  generating_deck_ready: '演示文稿已就绪',
  generating_deck_ready_open: '打开',
  generating_deck_ready_dismiss: '关闭',
  export_pdf_saved: 'PDF 已保存到：{path}',
  export_html_saved: 'HTML 已保存到：{path}',
  export_pptx_saved: 'PowerPoint 已保存到：{path}',
  export_failed: '导出失败：{error}',
  export_running: '正在导出… {done}/{total}',
  share_failed: '分享失败：{error}',
  share_link_label: '分享链接',
  share_copy: '复制链接',
  export_dialog_title: '导出演示文稿',
};

export const prism_generate_texts_zhCN = generate_zhCN;
