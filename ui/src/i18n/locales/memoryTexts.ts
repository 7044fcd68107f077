// Texts of crystallization (the crystallizer's notices, in the `core` namespace) and of the
// Zidov Ovodo status bar, inbox and watched-folder action, in every locale.
//
// English and the texts' shape are here; the other locales' texts are in the folder of each
// locale beside this file, which the catalog loads only when that language is in use.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export const crystallizer_texts_en = {
  crystallizer_already: '⬡ This file has already been crystallized.',
  crystallizer_too_large: '⬡ File too large (>20MB) for auto-crystallization.',
  crystallizer_sanctum_blocked: '⬡ Private content never goes to the cloud — crystallization stays off here until on-device models land.',
  crystallizer_processing_multimodal: '⬡ Crystallizing multimodal file... Forging memory.',
  crystallizer_processing: '⬡ Crystallizing... Forging memory.',
  crystallizer_failed: '⬡ Crystallization failed: {msg}',
  crystallizer_forged: '⬡ Crystal forged: {name}',
  crystallizer_empty: '⬡ File is empty, nothing to crystallize.',
  crystallizer_too_long: '⬡ File too long for auto-crystallization. Marked for manual review.',
  crystallizer_unknown_error: 'Unknown error',
} as const;

export type CrystallizerTexts = Widen<typeof crystallizer_texts_en>;

export const nightwatch_texts_en = {
  inbox_title: 'Zidov Ovodo inbox',
  inbox_close: 'Close',
  inbox_loading: 'Loading proposals…',
  inbox_empty: 'No proposals are waiting.',
  inbox_drain_failed: 'Proposals could not be fetched. They stay on the service; the next check tries again.',
  inbox_needs_key: 'Zidov Ovodo needs your API key to fetch proposals: add it under Settings → Account.',
  kind_connection: 'Connection',
  kind_crystal: 'Crystal',
  connects: '{a} ↔ {b}',
  confidence: 'Confidence {value}',
  endorse: 'Endorse',
  reject: 'Reject',
  undo: 'Undo',
  rejected: 'Proposal rejected.',
  status_scanning: 'Zidov Ovodo is looking for connections…',
  status_waiting: 'Zidov Ovodo: {count} proposals waiting',
  status_waiting_one: 'Zidov Ovodo: {count} proposal waiting',
  watch_folder: 'Watch with Zidov Ovodo',
  added_to_watch: 'Zidov Ovodo now watches {folder}',
  act_read: 'Zidov Ovodo read {count} notes',
  private_folder: 'A private folder cannot be watched: its notes never leave this device.',
} as const;

export type NightwatchTexts = Widen<typeof nightwatch_texts_en>;
