// Texts of the document export panel in every locale. Kept apart from the locale files so the
// export feature can grow them without touching the other namespaces.
//
// English and the texts' shape are here; the other locales' texts are in the folder of each
// locale beside this file, which the catalog loads only when that language is in use.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

// Product names of the templates and the paper sizes that read the same in every locale.
export const names = {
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
  saved_to: 'Exported to {path}',
  dismiss_notice: 'Dismiss',
} as const;

export type ExportTexts = Widen<typeof export_texts_en>;
