// Japanese texts for ../continuityTexts, where the English texts and their shape are.

import type { ContinuityTexts } from '../continuityTexts';

export const continuity_texts_ja: ContinuityTexts = {
  context_continuity_recent_title: '最近の部分だけで続ける',
  context_continuity_recent_consequence: 'すぐに続けます。AI が明示的に調べない限り、以前の文脈は含めません。',
  context_continuity_recent_unavailable: 'このモデルのウィンドウに収まる、完結した最近の会話区間がありません。',
  context_continuity_switch_title: 'このターンは {model} を使う',
  context_continuity_switch_consequence:
    'このモデルは検証済みのより大きなコンテキストウィンドウを持ち、このアカウントで利用できます。長期インデックスを作らずに {provider} で続けます。',
  context_continuity_atlas_title: '長期インデックスを有効にする',
  context_continuity_atlas_consequence: '元の言葉に戻れるインデックスを作り、その後は新しい区間だけを維持します。',
  context_continuity_conflict_resolved: '正規の履歴を確認しました。長期コンテキストはこの会話から続けられます。',
  context_verification_failed:
    '以前の作業コンテキストを検証できなかったため、このターンは AI に送信されませんでした。元の会話はこのデバイスに残っています。もう一度お試しください。',
  context_menu_open: 'コンテキストの継続',
  context_menu_policy: '現在の方針：{policy}',
  context_menu_status: 'インデックスの状態：{status}',
  context_menu_no_index: 'この会話にはまだインデックスがありません。',
  context_policy_ask: '継続が必要なときに確認する',
  context_policy_recent_only: '最近の会話だけを使う',
  context_policy_atlas: '長期インデックス',
  context_menu_atlas_active: '長期 Atlas が有効です。どちらを選んでも以後のセマンティック維持は止まります。監査記録は残ります。',
  context_menu_source_changed: 'この会話はインデックス作成後に変更されました。古いインデックスは凍結され、使われません。',
  context_menu_rebuild: '現在の会話から作り直す',
  context_menu_conflict: '2 つの履歴がこのセッションを主張しています。どちらも凍結されています。こちらが正規かどうか確認してください。',
  context_menu_resolve: 'この履歴を正規にする',
  context_step_distilled: '以前の会話を作業コンテキストに要約しました',
  context_step_refreshed: '以前の作業コンテキストが期限切れになったため、デバイス上の元の会話から再開しました',
};
