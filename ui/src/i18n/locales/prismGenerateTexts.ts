// Texts of the generating view, the deck exports and the share link, spread into each locale's
// "prism" namespace beside the deck views' own texts.
//
// English and the texts' shape are here; the other locales' texts are in the folder of each
// locale beside this file, which the catalog loads only when that language is in use.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

const generate_en = {
  generating_sse_connecting: 'Connecting to Director…',
  generating_sse_image_ready: 'Image ready for slide {n}',
  generating_sse_complete: 'Generation complete',
  generating_sse_connection_error: 'Connection error: {err}',
  generating_state_refining: 'Refining',
  generating_state_ready: 'Ready',
  generating_state_generating: 'Generating',
  generating_default_paste_text: 'From pasted text',
  generating_default_from_notes: 'From notes',
  generating_default_title: 'Generating…',
  generating_topbar_cancel: 'Cancel',
  generating_slot_slide_label: 'Slide {n}',
  generating_director_log_title: 'Director Log',
  generating_director_log_waiting: 'Waiting for Director…',
  generating_footer_start_editing: '▶  Start Editing',
  generating_footer_saving_images: 'Saving images… {done}/{total}',
  generating_dialog_cancel_title: 'Cancel generation?',
  generating_dialog_cancel_message: 'All generated content will be lost. This cannot be undone.',
  generating_dialog_keep_generating: 'Keep generating',
  generating_dialog_cancel_confirm: 'Cancel',
  generating_deck_ready: 'Deck ready',
  generating_deck_ready_open: 'Open',
  generating_deck_ready_dismiss: 'Dismiss',
  export_pdf_saved: 'PDF saved to: {path}',
  export_html_saved: 'HTML saved to: {path}',
  export_pptx_saved: 'PowerPoint saved to: {path}',
  export_failed: 'Export failed: {error}',
  export_running: 'Exporting… {done}/{total}',
  share_failed: 'Share failed: {error}',
  share_link_label: 'Share link',
  share_copy: 'Copy link',
  export_dialog_title: 'Export Deck',
};

export type GenerateTexts = Widen<typeof generate_en>;

export const prism_generate_texts_en = generate_en;
