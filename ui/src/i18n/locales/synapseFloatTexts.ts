// Texts of the editor's inline AI (Dizazed) in every locale, spread into the "synapse_float"
// namespace. Kept apart so the float can grow them without touching the other namespaces.
//
// English and the texts' shape are here; the other locales' texts are in the folder of each
// locale beside this file, which the catalog loads only when that language is in use.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export const synapse_float_texts_en = {
  float_label: 'Dizazed',
  action_refine: 'Refine',
  action_expand: 'Expand',
  action_translate: 'Translate',
  action_boardroom: 'Boardroom',
  action_summarize: 'Summarize',
  action_extract_actions: 'Extract Actions',
  action_delegate: 'Delegate',
  action_gamma: 'Gamma',
  group_forge: 'FORGE',
  group_analyze: 'ANALYZE',
  group_create: 'CREATE',
  minibar_more: 'More',
  forging: 'Forging...',
  insert_below: 'Insert Below',
  accept: 'Accept',
  regenerate: 'Regenerate',
  discard: 'Discard',
  sanctum_blocked: 'This note is Private — its content is not sent to the AI.',
  error_timeout: 'Timeout',
  error_failed: 'Failed',
  error_translation_failed: 'Translation failed',
  error_gamma_failed: 'Gamma generation failed',
  error_source_changed: 'The source changed while the AI was working. Review it and regenerate before inserting.',
  error_retry: 'Retry',
  gamma_ready: '✦ GAMMA PRESENTATION READY',
  gamma_open: 'Open in Browser',
  gamma_copy: 'Copy Link',
  gamma_copied: 'Copied!',
  gamma_insert: 'Insert Link',
  gamma_link_label: 'Gamma Presentation',
  gamma_close: 'Close',
};

export type SynapseFloatTexts = Widen<typeof synapse_float_texts_en>;
