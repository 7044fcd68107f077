// Traditional Chinese texts for ../exportTexts, where the English texts and their shape are.

import type { ExportTexts } from '../exportTexts';
import { names } from '../exportTexts';

export const export_texts_zhTW: ExportTexts = {
  ...names,
  menu_export: '匯出文件',
  mac_export_header: '{format} 匯出',
  action_export: '匯出',
  action_exporting: '正在匯出…',
  export_failed: '匯出失敗：{err}',
  label_style: '樣式',
  label_paper_size: '紙張尺寸',
  label_template: '範本',
  label_format: '格式',
  label_paper: '紙張',
  preview_rendering: '正在產生預覽…',
  preview_empty: '沒有可預覽的內容',
  preview_error: '預覽出錯：{err}',
  close: '關閉',
  template_cn_business: '中文商務',
  paper_us_letter: '美式信紙',
  saved_to: '已匯出到 {path}',
  dismiss_notice: '關閉提示',
};
