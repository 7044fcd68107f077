// Japanese texts for ../exportTexts, where the English texts and their shape are.

import type { ExportTexts } from '../exportTexts';
import { names } from '../exportTexts';

export const export_texts_ja: ExportTexts = {
  ...names,
  menu_export: 'ドキュメントを書き出す',
  mac_export_header: '{format} エクスポート',
  action_export: 'エクスポート',
  action_exporting: 'エクスポート中…',
  export_failed: 'エクスポートに失敗しました: {err}',
  label_style: 'スタイル',
  label_paper_size: '用紙サイズ',
  label_template: 'テンプレート',
  label_format: '形式',
  label_paper: '用紙',
  preview_rendering: 'プレビューを生成中…',
  preview_empty: 'プレビューする内容がありません',
  preview_error: 'プレビューエラー: {err}',
  close: '閉じる',
  template_cn_business: '中国語ビジネス',
  paper_us_letter: 'US レター',
  saved_to: '{path} に書き出しました',
  dismiss_notice: '通知を閉じる',
};
