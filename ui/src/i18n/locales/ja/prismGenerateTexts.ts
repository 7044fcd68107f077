// Japanese texts for ../prismGenerateTexts, where the English texts and their shape are.

import type { GenerateTexts } from '../prismGenerateTexts';

const generate_ja: GenerateTexts = {
  generating_sse_connecting: 'ディレクターに接続中…',
  generating_sse_image_ready: 'スライド {n} の画像ができました',
  generating_sse_complete: '生成が完了しました',
  generating_sse_connection_error: '接続エラー：{err}',
  generating_state_refining: '調整中',
  generating_state_ready: '完了',
  generating_state_generating: '生成中',
  generating_default_paste_text: '貼り付けたテキストから',
  generating_default_from_notes: 'ノートから',
  generating_default_title: '生成中…',
  generating_topbar_cancel: 'キャンセル',
  generating_slot_slide_label: 'スライド {n}',
  generating_director_log_title: 'ディレクターログ',
  generating_director_log_waiting: 'ディレクターを待っています…',
  generating_footer_start_editing: '▶  編集を始める',
  generating_footer_saving_images: '画像を保存中… {done}/{total}',
  generating_dialog_cancel_title: '生成をキャンセルしますか？',
  generating_dialog_cancel_message: '生成した内容はすべて失われます。元に戻せません。',
  generating_dialog_keep_generating: '生成を続ける',
  generating_dialog_cancel_confirm: 'キャンセル',
  generating_deck_ready: 'デッキができました',
  generating_deck_ready_open: '開く',
  generating_deck_ready_dismiss: '閉じる',
  export_pdf_saved: 'PDF の保存先：{path}',
  export_html_saved: 'HTML の保存先：{path}',
  export_pptx_saved: 'PowerPoint の保存先：{path}',
  export_failed: '書き出しに失敗しました：{error}',
  export_running: '書き出し中… {done}/{total}',
  share_failed: '共有に失敗しました：{error}',
  share_link_label: '共有リンク',
  share_copy: 'リンクをコピー',
  export_dialog_title: 'デッキを書き出す',
};

export const prism_generate_texts_ja = generate_ja;
