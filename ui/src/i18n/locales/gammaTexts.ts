// Texts of Zezuz Odedo, the older presentation generator in the assistant area, and the entry
// that opens it.
//
// English and the texts' shape are here; the other locales' texts are in the folder of each
// locale beside this file, which the catalog loads only when that language is in use.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

const gamma_en = {
  core_entry: 'Zezuz Odedo',
  title: 'ZEZUZ ODEDO',
  history_toggle: '[ HISTORY ]',
  back_to_core: 'Back to Core',
  add_file: '@ Add file',
  remove_file: 'Remove {name}',
  search_files: 'Search files...',
  active_suffix: ' (active)',
  instruction_placeholder: 'Describe the vision...',
  preview_glow: 'Gamma',
  preview_powered: ' Powered',
  open_in_gamma: '[ OPEN IN GAMMA → ]',
  slides_min: '8 Slides',
  slides_max: '16 Slides',
  slides_label: 'Slides',
  ratio_min: 'Image Heavy',
  ratio_max: 'Text Heavy',
  ratio_label: 'Image and text balance',
  mode_deep: 'Deep Generate',
  mode_summarize: 'Summarize',
  mode_keep: 'Keep As Is',
  forge: '[ INITIALIZE FORGE ]',
  forging: '[ FORGING... ]',
  switch_to_chat: 'Back to Chat',
  history_empty: 'No history yet',
  history_meta: '{slides} slides · {mode}',
  link_copied: 'Link copied to clipboard!',
  copy_prompt: 'Copy this URL:',
  frame_title: 'Gamma presentation',
  alert_max_files: 'Maximum 3 files allowed.',
  alert_need_input: 'Please describe your vision or add context files.',
  alert_no_key: 'API Key not configured.',
  alert_polling: 'Generation taking longer than expected. Polling...',
  alert_too_long: 'Generation is taking too long. Please try again later.',
  alert_forge_failed: 'Forge failed: {error}',
  error_invalid_link: 'invalid link',
  error_failed_on_server: 'Generation failed on server',
  error_generation_failed: 'Generation failed',
};

export type GammaTexts = Widen<typeof gamma_en>;

export const gamma_texts_en = gamma_en;
