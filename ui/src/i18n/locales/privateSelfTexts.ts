// Texts of the private-folder panel and of the SELF page of traits, in every locale. The SELF
// page's keys are the chat's `mirror_` family.
//
// English and the texts' shape are here; the other locales' texts are in the folder of each
// locale beside this file, which the catalog loads only when that language is in use.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export const private_self_texts_en = {
  shell: {
    private_notice:
      'Seal “{folder}”? Everything inside stays on this device: its vectors are removed from the index now, and from then on the assistant and the memory services never read it or send it to the cloud. Your files are not moved or changed.',
    private_revoke_body:
      'Unseal “{folder}”? Its notes become ordinary vault notes again: the assistant may read them, and the memory services may embed them and send them to the cloud.',
    private_load_error: 'Registry unavailable — your files are safe; retry later.',
  },
  chat: {
    mirror_title: '◈ SELF · How the AI sees you',
    mirror_intro: 'Traits the assistant has learned from your notes. Those in use shape how it talks with you — never what it concludes.',
    mirror_summary: 'Traits: {total}',
    mirror_counts: 'Traits by group',
    mirror_short_facets: 'In use',
    mirror_short_ready: 'Ready',
    mirror_short_forming: 'Forming',
    mirror_short_accumulating: 'Accumulating',
    mirror_short_muted: 'Muted',
    mirror_group_facets: 'Shaping replies now',
    mirror_group_facets_hint: 'The assistant takes these into every reply.',
    mirror_facets_empty: 'No trait shapes replies right now.',
    mirror_group_ready: 'Ready but not picked',
    mirror_group_ready_hint: 'Confident enough, but not among those the reply has room for.',
    mirror_group_forming: 'Forming — one confirmation away',
    mirror_group_forming_hint: 'One more note that confirms them and they begin to shape replies.',
    mirror_group_accumulating: 'Accumulating',
    mirror_group_accumulating_hint: 'Still gathering evidence from your notes.',
    mirror_group_muted: 'Muted',
    mirror_group_muted_hint: 'You muted these; they never shape replies.',
    mirror_kind_value_orientation: 'Values',
    mirror_kind_judgment_habit: 'Judgment',
    mirror_kind_thinking_pattern: 'Thinking',
    mirror_kind_expression_style: 'Expression',
    mirror_kind_tone: 'Tone',
    mirror_tier: 'Tier {tier}',
    mirror_confidence_label: 'Confidence',
    mirror_needs_more: 'Confirmations needed: {count}',
    mirror_source_private: 'From a private folder',
    mirror_source_missing: 'source no longer in the vault',
    mirror_open_source: 'Open the source note {name}',
    mirror_mute: 'Mute',
    mirror_unmute: 'Unmute',
    mirror_deleted: 'Deleted “{name}”.',
    mirror_undo: 'Undo',
    mirror_private_origin: 'Comes from a private folder — mute needs a cloud check, so it stays local. You can delete it.',
    mirror_save_failed: 'Could not save that. Nothing changed.',
    mirror_no_vault: 'Open a vault to see how the assistant sees you.',
    mirror_loading: 'Reading your traits…',
    mirror_load_failed: 'Your traits could not be read.',
    mirror_empty: 'No traits yet. As you keep writing, what the assistant notices about how you think will appear here.',
  },
  private_folders: {
    title: 'Private folders',
    intro: 'Sealed folders never leave this device: nothing inside them is embedded, recalled or sent to the assistant.',
    sealed_heading: 'Sealed folders',
    loading: 'Reading sealed folders…',
    empty: 'No folder is sealed yet.',
    unseal: 'Unseal',
    unseal_label: 'Unseal {folder}',
    seal_folder: 'Seal a folder…',
    picker_heading: 'Choose a folder to seal',
    filter_placeholder: 'Filter folders by name',
    scanning: 'Scanning the vault’s folders…',
    no_folders: 'There is no other folder to seal.',
    no_match: 'No folder matches “{filter}”.',
    seal_title: 'Seal this folder?',
    unseal_title: 'Unseal this folder?',
    seal_confirm: 'Seal',
    working: 'Working…',
    sealed_notice: 'Sealed “{folder}”. Vectors removed from the index: {count}.',
    unsealed_notice: 'Unsealed “{folder}”.',
    action_failed: 'That did not finish: {error}',
  },
} as const;

export type PrivateSelfTexts = Widen<typeof private_self_texts_en>;
