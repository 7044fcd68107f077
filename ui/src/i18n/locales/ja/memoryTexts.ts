// Japanese texts for ../memoryTexts, where the English texts and their shape are.

import type { CrystallizerTexts, NightwatchTexts } from '../memoryTexts';

export const crystallizer_texts_ja: CrystallizerTexts = {
  crystallizer_already: '⬡ このファイルはすでに結晶化されています。',
  crystallizer_too_large: '⬡ ファイルが大きすぎます（20MB 超）。自動結晶化できません。',
  crystallizer_sanctum_blocked: '⬡ プライベートな内容はクラウドに送られません。端末上のモデルが使えるようになるまで、ここでは結晶化できません。',
  crystallizer_processing_multimodal: '⬡ マルチモーダルファイルを結晶化しています… 記憶を鍛造中。',
  crystallizer_processing: '⬡ 結晶化しています… 記憶を鍛造中。',
  crystallizer_failed: '⬡ 結晶化に失敗しました: {msg}',
  crystallizer_forged: '⬡ クリスタルを鍛造しました: {name}',
  crystallizer_empty: '⬡ ファイルが空のため、結晶化する内容がありません。',
  crystallizer_too_long: '⬡ ファイルが長すぎるため自動結晶化できません。手動レビュー待ちにしました。',
  crystallizer_unknown_error: '不明なエラー',
};

export const nightwatch_texts_ja: NightwatchTexts = {
  inbox_title: 'Zidov Ovodo 受信箱',
  inbox_close: '閉じる',
  inbox_loading: '提案を読み込んでいます…',
  inbox_empty: '待機中の提案はありません。',
  inbox_drain_failed: '提案を取得できませんでした。提案はサービス側に残っており、次の確認で再試行します。',
  inbox_needs_key: 'Zidov Ovodo が提案を取得するには API キーが必要です。設定 → アカウントで追加してください。',
  kind_connection: 'つながり',
  kind_crystal: 'クリスタル',
  connects: '{a} ↔ {b}',
  confidence: '確信度 {value}',
  endorse: '採用',
  reject: '却下',
  undo: '元に戻す',
  rejected: '提案を却下しました。',
  status_scanning: 'Zidov Ovodo がつながりを探しています…',
  status_waiting: 'Zidov Ovodo: 提案 {count} 件が待機中',
  status_waiting_one: 'Zidov Ovodo: 提案 {count} 件が待機中',
  watch_folder: 'Zidov Ovodo で見守る',
  added_to_watch: 'Zidov Ovodo が {folder} を見守ります',
  act_read: 'Zidov Ovodo がノート {count} 件を読みました',
  private_folder: 'プライベートフォルダーは見守れません。そのノートはこの端末から出ません。',
};
