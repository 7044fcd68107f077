// Texts of the document export panel in every locale. Kept apart from the locale files so the
// export feature can grow them without touching the other namespaces.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

// Product names of the templates and the paper sizes that read the same in every locale.
const names = {
  template_sovereign: 'Sovereign',
  template_academica: 'Academica',
  template_executive: 'Executive',
  template_legal: 'Legal',
  template_manuscript: 'Manuscript',
  template_technical: 'Technical',
  template_editorial: 'Editorial',
  paper_a4: 'A4',
  paper_a5: 'A5',
  paper_b5: 'B5',
} as const;

export const export_texts_en = {
  ...names,
  menu_export: 'Export Document',
  mac_export_header: '{format} Export',
  action_export: 'Export',
  action_exporting: 'Exporting...',
  export_failed: 'Export failed: {err}',
  label_style: 'Style',
  label_paper_size: 'Paper Size',
  label_template: 'Template',
  label_format: 'Format',
  label_paper: 'Paper',
  preview_rendering: 'Rendering preview...',
  preview_empty: 'No content to preview',
  preview_error: 'Preview error: {err}',
  close: 'Close',
  template_cn_business: 'CN Business',
  paper_us_letter: 'US Letter',
} as const;

type ExportTexts = Widen<typeof export_texts_en>;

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
};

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
};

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
};

export const export_texts_ko: ExportTexts = {
  ...names,
  menu_export: '문서 내보내기',
  mac_export_header: '{format} 내보내기',
  action_export: '내보내기',
  action_exporting: '내보내는 중…',
  export_failed: '내보내기 실패: {err}',
  label_style: '스타일',
  label_paper_size: '용지 크기',
  label_template: '템플릿',
  label_format: '형식',
  label_paper: '용지',
  preview_rendering: '미리보기 생성 중…',
  preview_empty: '미리 볼 내용이 없습니다',
  preview_error: '미리보기 오류: {err}',
  close: '닫기',
  template_cn_business: '중국어 비즈니스',
  paper_us_letter: 'US 레터',
};
