// Texts of the chat's conversation and history drawer in every locale, spread into the "chat"
// namespace. Kept apart so the chat can grow them without touching the other namespaces.
//
// English and the texts' shape are here; the other locales' texts are in the folder of each
// locale beside this file, which the catalog loads only when that language is in use.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export const chat_texts_en = {
  history_group_pinned: 'PINNED',
  history_group_today: 'TODAY',
  history_group_yesterday: 'YESTERDAY',
  history_group_last7: 'LAST 7 DAYS',
  history_group_last30: 'LAST 30 DAYS',
  history_group_older: 'OLDER',
  history_yesterday: 'yesterday',
  history_days_ago: '{n}d ago',
  history_weeks_ago: '{n}w ago',
  history_untitled: 'Untitled Chat',
  new_chat_title: 'New Chat',
  delete_chat_modal_body: 'Delete "{title}"? This action cannot be undone.',
  voice_message: 'Voice Message',
  unsent_sanctum: '{count} private file(s) were not sent — private content never leaves this device, so the AI has not seen them.',
  unsent_oversize: '{count} file(s) were too large to send, so the AI has not seen them.',
  unsent_unreadable: '{count} file(s) could not be read, so the AI has not seen them.',
  recovering_response: 'Recovering this response…',
  show_image: 'Show image',
  send: 'Send',
  stop: 'Stop',
  generating: 'Generating · You can leave',
  input_placeholder: 'Ask the Quorvant…',
  notice_no_api_key: 'Please configure your API Key in Settings.',
  notice_memory_crystals: '⬡ Radiza Devu → {count} crystals loaded',
  notice_memory_loaded: '⬡ Radiza Devu → context loaded',
  notice_memory_project_empty: 'No relevant memory in this project · Switch to “All memory” to search beyond it',
};

export type ChatTexts = Widen<typeof chat_texts_en>;
