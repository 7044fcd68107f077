// Texts of the chat's context continuity, in every locale, spread into the "chat" namespace: the
// continuity decision's options, the continuity menu of a conversation, and the step lines of
// an answer whose earlier conversation was condensed or resumed.
//
// English and the texts' shape are here; the other locales' texts are in the folder of each
// locale beside this file, which the catalog loads only when that language is in use.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export const continuity_texts_en = {
  context_continuity_recent_title: 'Continue with the recent part',
  context_continuity_recent_consequence: 'Continue now. Earlier context stays out unless the AI explicitly asks to look it up.',
  context_continuity_recent_unavailable: 'No complete recent conversation segment fits in this model window.',
  context_continuity_switch_title: 'Use {model} for this turn',
  context_continuity_switch_consequence:
    'This model has a larger verified context window and is available to this account. Continue with {provider} without creating a long-term index.',
  context_continuity_atlas_title: 'Enable a long-term index',
  context_continuity_atlas_consequence: 'Build an index that can return to the original words, then maintain only new segments.',
  context_continuity_conflict_resolved: 'Canonical history confirmed. Long-term context can continue from this conversation.',
  context_verification_failed:
    'Earlier working context could not be verified, so this turn was not sent to AI. The original conversation is still on this device. Please retry.',
  context_menu_open: 'Context continuity',
  context_menu_policy: 'Current policy: {policy}',
  context_menu_status: 'Index status: {status}',
  context_menu_no_index: 'This conversation has no index yet.',
  context_policy_ask: 'Ask when continuity is needed',
  context_policy_recent_only: 'Use recent conversation only',
  context_policy_atlas: 'Long-term index',
  context_menu_atlas_active: 'Long-term Atlas is active. Either choice stops future semantic maintenance; audit records remain.',
  context_menu_source_changed: 'This conversation changed after it was indexed. The old index is frozen and will not be used.',
  context_menu_rebuild: 'Rebuild from the current conversation',
  context_menu_conflict: 'Two histories claim this session. Both are frozen; confirm whether this one is canonical.',
  context_menu_resolve: 'Use this history as canonical',
  context_step_distilled: 'Condensed earlier conversation into working context',
  context_step_refreshed: 'Earlier working context expired; resumed from the original local conversation',
};

export type ContinuityTexts = Widen<typeof continuity_texts_en>;
