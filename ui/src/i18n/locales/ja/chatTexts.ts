// Japanese texts for ../chatTexts, where the English texts and their shape are.

import type { ChatTexts } from '../chatTexts';

export const chat_texts_ja: ChatTexts = {
  history_group_pinned: 'ピン留め',
  history_group_today: '今日',
  history_group_yesterday: '昨日',
  history_group_last7: '過去 7 日',
  history_group_last30: '過去 30 日',
  history_group_older: 'それ以前',
  history_yesterday: '昨日',
  history_days_ago: '{n}日前',
  history_weeks_ago: '{n}週間前',
  history_untitled: '無題のチャット',
  new_chat_title: '新しいチャット',
  delete_chat_modal_body: '「{title}」を削除しますか？この操作は元に戻せません。',
  voice_message: 'ボイスメッセージ',
  unsent_sanctum: '{count} 件のプライベートファイルは送信されていません。プライベートな内容はこのデバイスから出ないため、AI はそれを見ていません。',
  unsent_oversize: '{count} 件のファイルは大きすぎて送信できず、AI はそれを見ていません。',
  unsent_unreadable: '{count} 件のファイルは読み取れず、AI はそれを見ていません。',
  recovering_response: 'この応答を復元しています…',
  show_image: '画像を表示',
  send: '送信',
  stop: '停止',
  generating: '生成中 · 離れても大丈夫です',
  input_placeholder: 'Quorvant に質問…',
  notice_no_api_key: '設定で API キーを設定してください。',
  notice_memory_crystals: '⬡ Radiza Devu → {count} 個のクリスタルを読み込みました',
  notice_memory_loaded: '⬡ Radiza Devu → コンテキストを読み込みました',
  notice_memory_project_empty: 'このプロジェクトに関連する記憶はありません · 「すべての記憶」に切り替えると範囲外も検索します',
};
