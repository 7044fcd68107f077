// Simplified Chinese texts for ../exportTexts, where the English texts and their shape are.

import type { ExportTexts } from '../exportTexts';
import { names } from '../exportTexts';

export const export_texts_zhCN: ExportTexts = {
  ...names,
  menu_export: '导出文档',
  mac_export_header: '{format} 导出',
  action_export: '导出',
  action_exporting: '正在导出…',
  export_failed: '导出失败：{err}',
  label_style: '样式',
  label_paper_size: '纸张尺寸',
  label_template: '模板',
  label_format: '格式',
  label_paper: '纸张',
  preview_rendering: '正在生成预览…',
  preview_empty: '没有可预览的内容',
  preview_error: '预览出错：{err}',
  close: '关闭',
  template_cn_business: '中文商务',
  paper_us_letter: '美式信纸',
  saved_to: '已导出到 {path}',
  dismiss_notice: '关闭提示',
};
