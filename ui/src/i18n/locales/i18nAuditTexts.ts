// Texts that views once wrote straight into their markup or data (effort choices, the sidebar's
// accessible name, the export save dialog, the waiting counter, editor widgets), in every
// locale, each group spread into the namespace of the feature that shows it.
//
// English and the texts' shape are here; the other locales' texts are in the folder of each
// locale beside this file, which the catalog loads only when that language is in use.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export const i18n_audit_texts_en = {
  search: {
    no_vault_open: 'No vault open',
  },
  editor: {
    frontmatter_fold_button: '⊟ fold',
    code_card_plain: 'CODE',
    search_go_to_line: 'Go to line',
    search_go: 'go',
    selection_deleted: 'Selection deleted',
  },
  chat: {
    effort_choice_none: 'Off',
    effort_choice_low: 'Low',
    effort_choice_medium: 'Medium',
    effort_choice_high: 'High',
    effort_choice_xhigh: 'XHigh',
    waiting_seconds: '· {seconds}s',
  },
  sidebar: {
    region_label: 'Sidebar',
  },
  mobile_export: {
    save_dialog_title: 'Export Document',
    save_dialog_title_pdf: 'Export PDF',
    save_dialog_title_docx: 'Export DOCX',
    filter_word: 'Word Document',
    filter_pdf: 'PDF Document',
    filter_pdf_short: 'PDF',
    preview_frame_title: 'Export preview',
  },
};

export type I18nAuditTexts = Widen<typeof i18n_audit_texts_en>;
