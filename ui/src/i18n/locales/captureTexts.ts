// Texts of Zevur Ovid, the capture panel and its gallery, and of the domain names' on-device
// translation, in every locale. Kept apart from the
// locale files so the capture can grow them without touching the other namespaces.
//
// English and the texts' shape are here; the other locales' texts are in the folder of each
// locale beside this file, which the catalog loads only when that language is in use.

type Widen<T> = { readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

export const capture_texts_en = {
  core: {
    bh_no_api_key: 'Set your API key before capturing.',
    bh_no_vault: 'Open a Vault before capturing.',
    bh_no_input: 'Drop a file or enter a URL or text first.',
    bh_voice_unavailable: 'Voice mode will arrive in Gate ④. This audio file was not sent.',
    bh_capture_failed: 'Zevur Ovid capture failed',
    bh_timed_out: 'Zevur Ovid task timed out while waiting for the server',
    bh_invalid_state: 'Zevur Ovid poll returned an invalid task state',
    bh_task_ended: 'Zevur Ovid task {status}',
    bh_path_refused: 'Zevur Ovid named a place this capture may not be written to: {path}. Nothing was written there.',
    bh_private_refused: '{name} is in a private folder and was not sent.',
  },
  shell: {
    domains_preparing: 'Preparing system language resources',
    domains_translating: 'Translating domains on device',
    blackhole_title: 'Zevur Ovid',
    blackhole_drop_hint: 'Drop a file here',
    blackhole_choose_file: 'Choose a file',
    blackhole_clear_file: 'Remove file',
    blackhole_text_label: 'URL or text',
    blackhole_text_placeholder: 'Paste a URL or type a thought…',
    blackhole_note_label: 'Note (optional)',
    blackhole_mode_label: 'Mode',
    blackhole_mode_auto: 'Auto',
    blackhole_mode_vision: 'Vision',
    blackhole_mode_doc: 'Document',
    blackhole_mode_web: 'Web',
    blackhole_mode_text: 'Text',
    blackhole_mode_screenshot: 'Screenshot',
    blackhole_capture: 'Capture',
    blackhole_complete: 'CAPTURE COMPLETE',
    blackhole_failed: 'CAPTURE FAILED',
    blackhole_open_note: 'Open note',
    blackhole_try_again: 'Try again',
    blackhole_gallery_title: 'Captures',
    blackhole_stats: '{today} today · {pending} pending · {total} total',
    blackhole_filter_carrier: 'Carrier',
    blackhole_filter_status: 'Status',
    blackhole_filter_all: 'All',
    blackhole_loading: 'Arranging your captures…',
    blackhole_unavailable: 'Zevur Ovid is temporarily unavailable—your files remain in the Vault',
    blackhole_empty: 'No captures have landed here yet',
    blackhole_no_match: 'No captures match these filters',
    blackhole_status_raw: 'Pending',
    blackhole_platform_ios: 'iOS',
    blackhole_platform_mac: 'Mac',
    blackhole_platform_linux: 'Linux',
    blackhole_platform_unknown: 'Unknown source',
    blackhole_carrier_vision: 'Vision',
    blackhole_carrier_screenshot: 'Screenshot',
    blackhole_carrier_image: 'Image',
    blackhole_carrier_doc: 'Document',
    blackhole_carrier_pdf: 'Document',
    blackhole_carrier_video: 'Video',
    blackhole_carrier_voice: 'Voice',
    blackhole_carrier_meeting: 'Meeting',
    blackhole_carrier_audio: 'Audio',
    blackhole_carrier_web: 'Web',
    blackhole_carrier_text: 'Text',
    blackhole_carrier_manual: 'Manual',
  },
};

export type CaptureTexts = Widen<typeof capture_texts_en>;
